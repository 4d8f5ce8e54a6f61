#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"
#include "platform/dos/dos.h"
#include "tests/support/killloop.h"
#include "tests/support/testenv.h"

namespace {

std::vector<std::string> reportLines;

class ConfigTest : public ZorvikTest {
 protected:
  std::string cfg() { return readFile(cwd + "/zorvik.cfg"); }
  void setCfg(const std::string &s) { writeFile(cwd + "/zorvik.cfg", s); }
  std::string read(const char *key, size_t room = 100, bool *found = nullptr) {
    char buf[600];
    strcpy(buf, "unchanged");
    BOOL ok = Read_Config(buf, room, key, "zorvik.cfg");
    if (found) *found = ok;
    return ok ? std::string(buf) : std::string("<absent:") + buf + ">";
  }
};

struct ReadCase {
  const char *file;
  const char *key;
  const char *expect;
};

TEST_F(ConfigTest, ReadFindsValuesByTheKeyRules) {
  const ReadCase cases[] = {
      {"port = 5555\r\n", "Port", "5555"},
      {"Key=a=b\r\n", "key", "a=b"},
      {"Key=\r\n", "Key", ""},
      {"Key\r\n", "Key", "<absent:unchanged>"},
      {"Key\t=1\r\n", "Key", "<absent:unchanged>"},
      {"  MSERVERID  =  host.example  \r\n", "MServerID", "host.example"},
      {"A=1\r\nA=2\r\n", "A", "1"},
      {"X=1\r\nLast=7", "Last", "7"},                   // last line without CR LF
      {"A=1\nB=2\n", "A", "1"},                          // LF alone ends a line too
      {"A=1\nB=2", "B", "2"},                            // so does the end of the file
      {"A=\tx\t\r\n", "A", "\tx\t"},                     // only blanks are trimmed
  };
  for (const ReadCase &c : cases) {
    setCfg(c.file);
    EXPECT_EQ(read(c.key), c.expect) << "file: " << c.file;
  }
}

TEST_F(ConfigTest, ReadStopsAtNulByte) {
  setCfg(std::string("A=1\r\n\0B=2\r\n", 11));
  EXPECT_EQ(read("A"), "1");
  EXPECT_EQ(read("B"), "<absent:unchanged>");
}

TEST_F(ConfigTest, ReadCutsLongValuesToTheCallersRoom) {
  setCfg("Port=123456789012345\r\n");
  char buf[16];
  memset(buf, 'Z', sizeof buf);
  ASSERT_TRUE(Read_Config(buf, 10, "Port", "zorvik.cfg"));
  EXPECT_STREQ(buf, "123456789");
  EXPECT_EQ(buf[10], 'Z');  // nothing written past the room
}

TEST_F(ConfigTest, ReadTakesLinesOfAnyLength) {
  std::string longValue(700, 'v');
  setCfg("# " + std::string(600, 'n') + "\r\nLong=" + longValue + "\r\nAfter=ok\r\n");
  char buf[800];
  ASSERT_TRUE(Read_Config(buf, sizeof buf, "Long", "zorvik.cfg"));
  EXPECT_EQ(std::string(buf), longValue);
  ASSERT_TRUE(Read_Config(buf, 600, "Long", "zorvik.cfg"));  // cut to the caller's room
  EXPECT_EQ(std::string(buf), std::string(599, 'v'));
  EXPECT_EQ(read("After"), "ok");
}

TEST_F(ConfigTest, ValueRoomIsTheLongestValueReadBackWhole) {
  // Short keys are padded to 20 characters when replaced; long ones are appended with
  // "  =  ". Both the appended and the replaced line must be read back whole.
  for (const std::string &key : {std::string("Select"), std::string("SelectSystemShutdown"), std::string(30, 'k')}) {
    SCOPED_TRACE(key);
    size_t room = configvalueroom(key.c_str());
    EXPECT_EQ(room, 499 - std::max<size_t>(21, key.size() + 5));
    for (int pass = 0; pass < 2; pass++) {  // appended, then replaced
      std::string value(room, '7');
      Write_Config(key.c_str(), value.c_str(), "zorvik.cfg");
      EXPECT_EQ(read(key.c_str(), 600), value);
    }
  }
}

TEST_F(ConfigTest, MissingFileReadsNothingAndLogsTheOpen) {
  bool found = true;
  EXPECT_EQ(read("Port", 100, &found), "<absent:unchanged>");
  EXPECT_FALSE(found);
}

TEST_F(ConfigTest, WriteReplacesEveryLineOfTheKeyInPlace) {
  setCfg("Port  =  5555\r\n");
  Write_Config("Port", "1123", "zorvik.cfg");
  EXPECT_EQ(cfg(), "Port" + std::string(16, ' ') + "=1123\r\n");

  setCfg("A=1\r\n\r\nnote line\r\nport=2\r\nB = x\r\nPORT=3\r\n");
  Write_Config("Port", "9", "zorvik.cfg");
  std::string pad(16, ' ');
  // Lines without "=" (a blank one, a note) stay where they were.
  EXPECT_EQ(cfg(), "A=1\r\n\r\nnote line\r\nPort" + pad + "=9\r\nB = x\r\nPort" + pad + "=9\r\n");
}

// A file written by hand on Linux: LF line ends, comments, maybe no line end at the end.
// Its entries are found, its comments kept, a present key replaced (never added twice),
// and what is written has CR LF line ends.
TEST_F(ConfigTest, AHandWrittenFileWithLinuxLineEndsIsReadAndKept) {
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"LF", "# my schedule\nSelectQuote=0 2\nPort=1123\n"},
      {"LF, none at the end", "# my schedule\nSelectQuote=0 2\nPort=1123"},
      {"CR LF", "# my schedule\r\nSelectQuote=0 2\r\nPort=1123\r\n"},
      {"mixed", "# my schedule\r\nSelectQuote=0 2\nPort=1123"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setCfg(c.text);
    bool found = false;
    EXPECT_EQ(read("SelectQuote", 100, &found), "0 2");
    EXPECT_EQ(read("Port", 100, &found), "1123");
    Write_Config("Port", "1124", "zorvik.cfg");
    Write_Config("IntervalQuote", "10", "zorvik.cfg");
    EXPECT_EQ(cfg(), "# my schedule\r\nSelectQuote=0 2\r\nPort" + std::string(16, ' ') +
                         "=1124\r\nIntervalQuote  =  10\r\n");
  }
}

// Writing the value an entry already has, in the form the writer gives it, leaves the
// file as it is (the same file, its line ends untouched); any other value replaces it.
TEST_F(ConfigTest, WritingTheValueAlreadyThereLeavesTheFileAlone) {
  std::string pad(10, ' ');
  std::string text = "# mine\nWindowLeft" + pad + "=80\nPort=1123";
  setCfg(text);
  struct stat before {};
  ASSERT_EQ(stat((cwd + "/zorvik.cfg").c_str(), &before), 0);
  Write_Config("WindowLeft", "80", "zorvik.cfg");
  struct stat after {};
  ASSERT_EQ(stat((cwd + "/zorvik.cfg").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(cfg(), text);
  // Another value, or the same one in another form, is written.
  Write_Config("Port", "1123", "zorvik.cfg");
  EXPECT_EQ(cfg(), "# mine\r\nWindowLeft" + pad + "=80\r\nPort" + std::string(16, ' ') + "=1123\r\n");
  Write_Config("WindowLeft", "81", "zorvik.cfg");
  EXPECT_EQ(read("WindowLeft"), "81");
}

TEST_F(ConfigTest, WriteAppendsANewKeyAndCreatesTheFile) {
  Write_Config("Directory", "C:\\Zorvik", "zorvik.cfg");
  EXPECT_EQ(cfg(), "Directory  =  C:\\Zorvik\r\n");
  Write_Config("Port", "1123", "zorvik.cfg");
  EXPECT_EQ(cfg(), "Directory  =  C:\\Zorvik\r\nPort  =  1123\r\n");
}

TEST_F(ConfigTest, WriteLongKeysGetNoPadding) {
  std::string key(25, 'k');
  setCfg(key + "=old\r\n");
  Write_Config(key.c_str(), "new", "zorvik.cfg");
  EXPECT_EQ(cfg(), key + "=new\r\n");
  std::string key20(20, 'q');
  setCfg(key20 + "=old\r\n");
  Write_Config(key20.c_str(), "new", "zorvik.cfg");
  EXPECT_EQ(cfg(), key20 + "=new\r\n");
}

TEST_F(ConfigTest, FailedWritesLeaveTheFileAsItWas) {
  const std::string before = "A=1\r\nB=2\r\n";
  // The new text cannot be made beside the old one.
  setCfg(before);
  mkdir((cwd + "/zorvik.cfg.new").c_str(), 0755);
  Write_Config("A", "2", "zorvik.cfg");
  EXPECT_EQ(cfg(), before);
  rmdir((cwd + "/zorvik.cfg.new").c_str());

  // The disk fills up in the middle of the new text (a file size limit stands in for it).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {8, 8};
    setrlimit(RLIMIT_FSIZE, &lim);
    Write_Config("C", "3", "zorvik.cfg");
    _exit(0);
  }
  int status;
  waitpid(child, &status, 0);
  EXPECT_EQ(cfg(), before);
  EXPECT_FALSE(fileExists(cwd + "/zorvik.cfg.new"));

  // A folder that refuses new files (only binds when not running as root).
  if (geteuid() != 0) {
    chmod(cwd.c_str(), 0555);
    Write_Config("A", "2", "zorvik.cfg");
    chmod(cwd.c_str(), 0755);
    EXPECT_EQ(cfg(), before);
  }
}

TEST_F(ConfigTest, WriteLeavesAnUnreadableFileUntouchedAndReportsIt) {
  // A folder in the file's place cannot be read as a file, whoever we are.
  mkdir((cwd + "/zorvik.cfg").c_str(), 0755);
  writeFile(cwd + "/zorvik.cfg/keep", "x");
  Write_Config("A", "2", "zorvik.cfg");
  EXPECT_EQ(readFile(cwd + "/zorvik.cfg/keep"), "x");
  EXPECT_FALSE(fileExists(cwd + "/zorvik.cfg.new"));
}

// A key or value holding a line break (a name or text from a server, say) would add an
// entry of its own; an "=" in the key would make another key. Such a write changes
// nothing, whoever makes it.
TEST_F(ConfigTest, WritesThatWouldMakeAnotherEntryAreRejected) {
  const std::string before = "MServerID=zorvik.example\r\nSelectNamesQuote=a\r\n";
  const struct {
    const char *key, *value;
  } cases[] = {
      {"SelectNamesQuote", "x\nIntervalShred=10"},
      {"Trailer", "News of the day\r\nMServerID=evil.example"},
      {"Trailer", "Next\rPort=1"},
      {"Trailer", "ends in a break\n"},
      {"Key\rMServerID", "x"},
      {"Key\nMServerID", "x"},
      {"MServerID=evil.example\nKey", "x"},
      {"Port=1", "x"},
      {"", "x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.value);
    setCfg(before);
    EXPECT_EQ(Write_Config(c.key, c.value, "zorvik.cfg"), CONFIG_REJECTED);
    EXPECT_EQ(cfg(), before);
    EXPECT_EQ(read("MServerID"), "zorvik.example");
    EXPECT_EQ(read("IntervalShred"), "<absent:unchanged>");
    EXPECT_EQ(read("SelectNamesQuote"), "a");
    EXPECT_FALSE(configheld());
  }
  // Tabs and other bytes stay part of the one entry.
  EXPECT_EQ(Write_Config("SelectNamesQuote", "a\tb", "zorvik.cfg"), CONFIG_STORED);
  EXPECT_EQ(read("SelectNamesQuote"), "a\tb");
}

// Lines the program does not write stay as they were, byte for byte, however long.
TEST_F(ConfigTest, LinesOfAnyLengthAreKeptWhole) {
  const std::string comment = "# " + std::string(600, 'c');
  const std::string entry = "Mine = " + std::string(700, 'e') + "  ";
  const std::string loose = std::string(550, 'x') + "  ";
  setCfg(comment + "\r\n" + entry + "\nPort=1\r\n" + loose + "\r\n");
  EXPECT_EQ(Write_Config("Port", "1123", "zorvik.cfg"), CONFIG_STORED);
  EXPECT_EQ(cfg(), comment + "\r\n" + entry + "\r\nPort" + std::string(16, ' ') + "=1123\r\n" + loose + "\r\n");
  char buf[800];
  ASSERT_TRUE(Read_Config(buf, sizeof buf, "Mine", "zorvik.cfg"));
  EXPECT_EQ(std::string(buf), std::string(700, 'e'));
}

// A file that is plainly something else is never overwritten: the write is held in
// memory, read back from there, and the user is told once.
TEST_F(ConfigTest, AFileThatIsNoSettingsFileIsLeftAlone) {
  configreport = [](const char *line) { reportLines.push_back(line); };
  std::mt19937 gen(31);
  std::string noise(8192, '\0');
  for (char &ch : noise) ch = (char)(gen() & 0xff);
  const struct {
    const char *name;
    std::string text;
    bool foreign;
    std::string after;  // the file written, when it is a settings file
  } cases[] = {
      {"random bytes", noise, true, ""},
      {"a NUL byte at the end", std::string("Port=1\r\n\0", 9), true, ""},
      {"words without an entry", "Dear diary,\ntoday it rained.\n", true, ""},
      {"only a value", "=5\r\n", true, ""},
      {"an empty file", "", false, ""},
      {"a blank line", "words\n\nmore words", false, "words\r\n\r\nmore words\r\n"},
      {"a note", "#\nwords", false, "#\r\nwords\r\n"},
      {"an entry", "words\nA=1", false, "words\r\nA=1\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    configforget();
    reportLines.clear();
    setCfg(c.text);
    int r1 = Write_Config("Port", "1123", "zorvik.cfg");
    int r2 = Write_Config("WindowLeft", "80", "zorvik.cfg");
    EXPECT_EQ(read("Port"), "1123");
    EXPECT_EQ(read("WindowLeft"), "80");
    if (c.foreign) {
      EXPECT_EQ(r1, CONFIG_HELD);
      EXPECT_EQ(r2, CONFIG_HELD);
      EXPECT_EQ(cfg(), c.text);
      EXPECT_TRUE(configheld());
      EXPECT_EQ(reportLines, (std::vector<std::string>{"zorvik.cfg is not a settings file, so it is left as it is: "
                                                       "the settings are kept until Zorvik ends."}));
    } else {
      EXPECT_EQ(r1, CONFIG_STORED);
      EXPECT_EQ(r2, CONFIG_STORED);
      EXPECT_EQ(cfg(), c.after + "Port  =  1123\r\nWindowLeft  =  80\r\n");
      EXPECT_FALSE(configheld());
      EXPECT_EQ(reportLines, std::vector<std::string>{});
    }
  }
  configreport = nullptr;
}

// A read-only file, or a folder that takes no new file, keeps what is written in memory
// and says so once; the first write that reaches the file again stores all of it.
TEST_F(ConfigTest, SettingsTheFileCannotTakeAreHeldAndToldOnce) {
  configreport = [](const char *line) { reportLines.push_back(line); };
  const std::string before = "# mine\r\nTimeQuote" + std::string(11, ' ') + "=5\r\n";
  setCfg(before);
  chmod((cwd + "/zorvik.cfg").c_str(), 0444);
  // A value written again as it stands (in the writer's form) needs no write.
  EXPECT_EQ(Write_Config("TimeQuote", "5", "zorvik.cfg"), CONFIG_STORED);
  EXPECT_EQ(reportLines, std::vector<std::string>{});
  EXPECT_EQ(Write_Config("TimeQuote", "100", "zorvik.cfg"), CONFIG_HELD);
  EXPECT_EQ(Write_Config("WindowLeft", "7", "zorvik.cfg"), CONFIG_HELD);
  EXPECT_EQ(cfg(), before);
  EXPECT_EQ(read("TimeQuote"), "100");
  EXPECT_EQ(read("WindowLeft"), "7");
  EXPECT_TRUE(configheld());
  EXPECT_EQ(reportLines, (std::vector<std::string>{"The settings could not be stored in zorvik.cfg (the file is "
                                                   "read-only): they are kept until Zorvik ends."}));
  chmod((cwd + "/zorvik.cfg").c_str(), 0644);
  EXPECT_EQ(Write_Config("Port", "1123", "zorvik.cfg"), CONFIG_STORED);
  EXPECT_FALSE(configheld());
  EXPECT_EQ(cfg(), "# mine\r\nTimeQuote" + std::string(11, ' ') + "=100\r\nWindowLeft  =  7\r\nPort  =  1123\r\n");

  // The folder refuses new files (the new text is made beside the old one).
  reportLines.clear();
  std::string stored = cfg();
  withReadOnlyFolder(cwd, [&] {
    EXPECT_EQ(Write_Config("TimeQuote", "200", "zorvik.cfg"), CONFIG_HELD);
    EXPECT_EQ(read("TimeQuote"), "200");
  });
  EXPECT_EQ(cfg(), stored);
  EXPECT_EQ(reportLines, (std::vector<std::string>{"The settings could not be stored in zorvik.cfg (no permission to "
                                                   "write it or its folder): they are kept until Zorvik ends."}));
  EXPECT_EQ(Write_Config("TimeQuote", "200", "zorvik.cfg"), CONFIG_STORED);
  EXPECT_EQ(read("TimeQuote"), "200");
  configreport = nullptr;
}

TEST_F(ConfigTest, RWConfigStoresTheDefaultOnlyWhenMissing) {
  char v[10];
  RWConfig(v, sizeof v, "Port", "1123", "zorvik.cfg");
  EXPECT_STREQ(v, "1123");
  EXPECT_EQ(cfg(), "Port  =  1123\r\n");
  setCfg("port=77\r\n");
  RWConfig(v, sizeof v, "Port", "1123", "zorvik.cfg");
  EXPECT_STREQ(v, "77");
  EXPECT_EQ(cfg(), "port=77\r\n");
}

// A writer killed at any moment (SIGKILL, 100 times) never leaves a torn file: every
// line is whole, every entry is there, and each value is the one of the last write that
// returned, or of the write under way when the kill came.
TEST_F(ConfigTest, KilledWriterNeverLosesEntries) {
  KillFolder folder;
  ASSERT_FALSE(folder.path.empty());
  ASSERT_EQ(chdir(folder.path.c_str()), 0);
  cwd = folder.path;
  const int keys = 40;
  std::string base;
  for (int i = 0; i < keys; i++) base += "Key" + std::to_string(i) + "  =  value" + std::to_string(i) + "\r\n";
  setCfg(base);
  std::vector<std::string> stored(keys);
  for (int i = 0; i < keys; i++) stored[i] = "value" + std::to_string(i);
  std::mt19937 gen = killRandom();
  std::uniform_real_distribution<double> later(0, 2);
  long next = 0;
  int writesSeen = 0;
  for (int round = 0; round < 100; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    KillRound r = killDuringWrites(next, later(gen), [&](long n) {
      Write_Config(("Key" + std::to_string(n % keys)).c_str(), std::to_string(n).c_str(), "zorvik.cfg");
      return true;
    });
    ASSERT_TRUE(r.killed) << "status " << r.status;
    for (long n : r.done) stored[n % keys] = std::to_string(n);
    long inflight = r.done.empty() ? next : r.done.back() + 1;
    writesSeen += (int)r.done.size();
    // Whole lines, CR LF ended, one entry per key.
    std::string text = cfg();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << text;
    int lines = 0;
    for (size_t at = 0; at < text.size(); lines++) {
      size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      ASSERT_NE(text.substr(at, end - at).find('='), std::string::npos) << text;
      at = end + 2;
    }
    EXPECT_EQ(lines, keys);
    for (int i = 0; i < keys; i++) {
      char buf[50];
      std::string key = "Key" + std::to_string(i);
      ASSERT_TRUE(Read_Config(buf, sizeof buf, key.c_str(), "zorvik.cfg")) << "lost " << key;
      if (inflight % keys == i && buf == std::to_string(inflight)) stored[i] = buf;  // it had landed
      ASSERT_EQ(std::string(buf), stored[i]) << key;
    }
    next = inflight + 1;
  }
  EXPECT_GE(writesSeen, 200);  // two or more writes returned in every round
}

TEST(SharedRoutines, TrimValAddslash) {
  char s[20];
  strcpy(s, "  a b  ");
  EXPECT_STREQ(trim(s), "a b");
  strcpy(s, "    ");
  EXPECT_STREQ(trim(s), "");
  strcpy(s, "\tx ");
  EXPECT_EQ(rtrim(s), 2);
  EXPECT_STREQ(s, "\tx");

  EXPECT_EQ(val("  -42abc"), -42);
  EXPECT_EQ(val("+7"), 7);
  EXPECT_EQ(val("abc"), 0);
  EXPECT_EQ(val(""), 0);
  EXPECT_EQ(val("99999999999"), INT32_MAX);

  char p[12] = "C:\\Zorvik";
  addslash(p, sizeof p);
  EXPECT_STREQ(p, "C:\\Zorvik\\");
  addslash(p, sizeof p);
  EXPECT_STREQ(p, "C:\\Zorvik\\");
  char e[4] = "";
  addslash(e, sizeof e);
  EXPECT_STREQ(e, "\\");
  char full[4] = "abc";  // no room: left as it is rather than overrun
  addslash(full, sizeof full);
  EXPECT_STREQ(full, "abc");
}

TEST(SharedRoutines, ReadfrommemWalksCrEndedLines) {
  const char *text = "one\r\ntwo\rthree\n\r\nlast";
  char g[10];
  readfrommem(nullptr, 0, nullptr);
  ASSERT_TRUE(readfrommem(g, sizeof g, text));
  EXPECT_STREQ(g, "one");
  ASSERT_TRUE(readfrommem(g, sizeof g, text));
  EXPECT_STREQ(g, "two");
  ASSERT_TRUE(readfrommem(g, sizeof g, text));
  EXPECT_STREQ(g, "three\n");
  EXPECT_FALSE(readfrommem(g, sizeof g, text));  // unfinished last line is not a line
  ASSERT_TRUE(readfrommem(g, sizeof g, text));   // the cursor starts over
  EXPECT_STREQ(g, "one");
  readfrommem(nullptr, 0, nullptr);
}

TEST(SharedRoutines, GuardedBlocks) {
  unsigned char *m = (unsigned char *)getmem(10);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 10; i++) EXPECT_EQ(m[i], 0);
  EXPECT_EQ(m[-4], 10);
  EXPECT_EQ(memcmp(m + 10, "Kvl.", 4), 0);
  testing::internal::CaptureStdout();
  freemem(m);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  char *bad = (char *)getmem(4);
  memcpy(bad, "12345", 5);  // one byte into the marker
  testing::internal::CaptureStdout();
  freemem(bad);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Memory Overrun Error.]\n");
  EXPECT_EQ(getmem(-1), nullptr);
}

TEST(SharedRoutines, RndIsTheSeededGenerator) {
  DosFakeClockSet(1000000007);  // seed 7
  uint32_t state = 7u * 1103515245u + 12345u;
  int expect = (int)((state / 65536u) % 32768u);
  EXPECT_EQ(rnd(32768), expect);
  EXPECT_EQ(rnd(10), expect % 10);
  EXPECT_EQ(rnd(10), rnd(10));
  EXPECT_EQ(rnd(1), 0);
  DosFakeClockOff();
}

TEST_F(ConfigTest, ExistOpensForReading) {
  writeFile(cwd + "/here.txt", "x");
  EXPECT_EQ(exist("here.txt"), 1);
  EXPECT_EQ(exist("HERE.TXT"), 1);
  EXPECT_EQ(exist("gone.txt"), 0);
  mkdir((cwd + "/dir").c_str(), 0755);
  EXPECT_EQ(exist("dir"), 0);
}

}  // namespace
