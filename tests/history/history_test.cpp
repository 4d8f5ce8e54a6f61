// The items' history: its bounds, its index after a kill at any moment, and the hook.
#include "history/history.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/shell.h"
#include "history/hook.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "platform/wps/asynccommand.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"
#include "tests/support/actlog_double.h"
#include "tests/history/killrounds.h"
#include "tests/support/killloop.h"
#include "tests/support/testenv.h"

namespace {

// Records texts and pictures into per-item history folders and runs configured hook commands, then
// judges both by what lies on disk and what was logged. The history tests write mostly through
// historyrecord and read back through a fresh ItemHistory, so they check the stored index and not
// state left in memory. The hook tests set a Hook key in the configuration, call runhook and look
// at what the command wrote. The fixtures share the drive folder, DIRECTORY, CONFIGFILE and the
// global actlogLines, which must be empty before a test counts lines.
const LONG kQuote = 0, kBackground = 1;

class HistoryTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    std::filesystem::create_directories(driveC + "/Zorvik");
    // The code under test gets the DOS form of the folder created just above; both must name the
    // same place, or the history lands where the assertions do not look.
    strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
    actlogLines.clear();
  }
  // Sorted because a directory iterator gives no fixed order, and the callers compare whole lists.
  std::vector<std::string> names(const std::string &folder) {
    std::vector<std::string> out;
    for (const auto &d : std::filesystem::directory_iterator(folder)) out.push_back(d.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string folder(LONG item) { return historyfolder(item); }
};

TEST_F(HistoryTest, KeepsTheLastHistorySizeEntries) {
  Write_Config("HistorySize", "3", CONFIGFILE);
  for (int i = 1; i <= 5; i++) historyrecord(kQuote, nullptr, ("quote " + std::to_string(i)).c_str(), "Wisdom");
  EXPECT_EQ(folder(kQuote), driveC + "/Zorvik/history/Quote");
  ItemHistory h(folder(kQuote));
  ASSERT_TRUE(h.load(false));
  ASSERT_EQ(h.entries().size(), 3u);
  // Entries run from oldest to newest: after five records with room for three, index 0 holds
  // "quote 3" and index 2 "quote 5".
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(readFile(h.path(h.entries()[i])), "quote " + std::to_string(i + 3));
    EXPECT_EQ(h.entries()[i].category, "Wisdom");
  }
  EXPECT_EQ(h.currentIndex(), 2);
  // Nothing but the three copies, the index and the lock.
  EXPECT_EQ(names(folder(kQuote)), (std::vector<std::string>{"3.txt", "4.txt", "5.txt", "index", "lock"}));
  EXPECT_TRUE(actlogLines.empty());
}

TEST_F(HistoryTest, SizeSettings) {
  struct Case {
    const char *value;
    size_t size;
  };
  // The missing key has to come first, since each later case leaves its value in the
  // configuration. Zero is a valid size, blanks around a number are ignored, text and negative
  // numbers give the default 20, and 5000 is cut to 1000.
  for (Case c : {Case{nullptr, 20}, Case{"0", 0}, Case{"7", 7}, Case{" 12 ", 12}, Case{"abc", 20}, Case{"-3", 20},
                 Case{"5000", 1000}}) {
    SCOPED_TRACE(c.value ? c.value : "missing");
    if (c.value) Write_Config("HistorySize", c.value, CONFIGFILE);
    EXPECT_EQ(historysize(), c.size);
  }
}

TEST_F(HistoryTest, SizeZeroKeepsNothing) {
  Write_Config("HistorySize", "0", CONFIGFILE);
  writeFile(driveC + "/Zorvik/Backgrou.bmp", "BMpicture");
  // An empty result means no copy was kept; with size 0 not even the item's folder may appear.
  EXPECT_EQ(historyrecord(kBackground, (driveC + "/Zorvik/Backgrou.bmp").c_str(), nullptr, "Nature"), "");
  EXPECT_FALSE(std::filesystem::exists(folder(kBackground)));
}

TEST_F(HistoryTest, KeepsAFileCopyWithItsExtension) {
  std::string picture = driveC + "/Zorvik/Backgrou.bmp";
  writeFile(picture, "BM first");
  std::string copy = historyrecord(kBackground, picture.c_str(), nullptr, "Nature");
  replaceFile(picture, "BM second");  // the installer's next picture
  EXPECT_EQ(copy, folder(kBackground) + "/1.bmp");
  EXPECT_EQ(readFile(copy), "BM first");
  // The installer's next name, and the first picture's removal.
  std::string other = driveC + "/Zorvik/Aackgrou.bmp";
  writeFile(other, "BM third");
  std::string second = historyrecord(kBackground, picture.c_str(), nullptr, "Nature");
  std::string third = historyrecord(kBackground, other.c_str(), nullptr, "Nature");
  std::remove(picture.c_str());
  EXPECT_EQ(readFile(copy), "BM first");
  EXPECT_EQ(readFile(second), "BM second");
  EXPECT_EQ(readFile(third), "BM third");
}

// A picture named through a symbolic link: the entry holds its bytes, not the link.
TEST_F(HistoryTest, APictureThroughALinkKeepsItsBytes) {
  std::string real = driveC + "/Zorvik/real.jpg", named = driveC + "/Zorvik/Backgrou.jpg";
  writeFile(real, "JPEG first");
  ASSERT_EQ(symlink(real.c_str(), named.c_str()), 0);
  std::string copy = historyrecord(kBackground, named.c_str(), nullptr, "Nature");
  replaceFile(real, "JPEG second");
  std::remove(named.c_str());
  EXPECT_EQ(readFile(copy), "JPEG first");
}

// A picture on another file system than the history's is copied.
TEST_F(HistoryTest, APictureElsewhereIsCopied) {
  char dir[] = "/dev/shm/zorvik-historyXXXXXX";
  if (mkdtemp(dir) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  std::string picture = std::string(dir) + "/elsewhere.jpg";
  writeFile(picture, "JPEG elsewhere");
  std::string copy = historyrecord(kBackground, picture.c_str(), nullptr, "Nature");
  replaceFile(picture, "JPEG next");
  std::remove(picture.c_str());
  rmdir(dir);
  EXPECT_EQ(copy, folder(kBackground) + "/1.jpg");
  EXPECT_EQ(readFile(copy), "JPEG elsewhere");
  EXPECT_TRUE(actlogLines.empty());
}

TEST_F(HistoryTest, BoundedInBytesTheNewestAlwaysStays) {
  ItemHistory h(hostPath("h"));
  ASSERT_TRUE(h.load(true));
  // Ten bytes each of a, b, c and d: the oldest go first, so c and d remain.
  for (int i = 0; i < 4; i++) ASSERT_TRUE(h.add(std::string(10, 'a' + i), ".bin", 1000 + i, "", 20, 25));
  ASSERT_EQ(h.entries().size(), 2u);  // 20 bytes; a third would make 30
  EXPECT_EQ(readFile(h.path(h.entries()[0])), std::string(10, 'c'));
  // At 40 bytes this entry is over the limit by itself. It pushes out both older ones but is kept,
  // so the history never ends up empty after an add.
  ASSERT_TRUE(h.add(std::string(40, 'z'), ".bin", 2000, "", 20, 25));
  ASSERT_EQ(h.entries().size(), 1u);
  EXPECT_EQ(h.entries()[0].time, 2000);
}

TEST_F(HistoryTest, AForeignOrDamagedIndexIsNotFollowed) {
  std::string f = hostPath("h");
  std::filesystem::create_directories(f);
  writeFile(f + "/1.txt", "one");
  // Tabs separate the fields of an entry, the third being its file name. Current refers to an
  // entry's number, and 9 matches none; the last line has no fields and must be skipped without
  // losing entry 1.
  writeFile(f + "/index", "zorvik history 1\ncurrent 9\n1\t5\t1.txt\tA\n2\t6\t../../secret\tB\n3\t7\t3.txt\tC\nnoise\n");
  ItemHistory h(f);
  ASSERT_TRUE(h.load(false));
  ASSERT_EQ(h.entries().size(), 1u);  // 2 leaves the folder, 3's copy is gone
  EXPECT_EQ(h.entries()[0].file, "1.txt");
  EXPECT_EQ(h.currentIndex(), 0);  // an unknown current is the newest
}

// An entry of a picture per monitor keeps each monitor's copy, named in the index below
// it; a monitor that kept its picture keeps its category; bounds and clearing count all
// of an entry's copies.
TEST_F(HistoryTest, AnEntryKeepsEachMonitorsPicture) {
  std::string f = hostPath("h");
  // The installed pictures: an installer replaces a file, never rewrites it.
  auto picture = [&](const std::string &text) {
    std::string path = hostPath(text);
    writeFile(path, text);
    return path;
  };
  std::string left1 = picture("left 1"), right1 = picture("right 1");
  {
    ItemHistory h(f);
    ASSERT_TRUE(h.load(true));
    ASSERT_TRUE(h.addFiles({HistoryCopy{"DP-1", left1, ".bmp", "Nature"}, HistoryCopy{"HDMI-1", right1, ".bmp", "Sea"}},
                           1000, 20, 1000));
    ASSERT_TRUE(h.addFiles(
        {HistoryCopy{"DP-1", picture("left 2"), ".bmp", "Towns"}, HistoryCopy{"HDMI-1", right1, ".bmp", ""}}, 2000, 20,
        1000));
  }
  {
    ItemHistory h(f);
    ASSERT_TRUE(h.load(false));
    ASSERT_EQ(h.entries().size(), 2u);
    for (size_t i = 0; i < 2; i++) {
      const HistoryEntry &e = h.entries()[i];
      SCOPED_TRACE(i);
      ASSERT_EQ(e.monitors.size(), 2u);
      EXPECT_EQ(e.file, e.monitors[0].file);
      EXPECT_EQ(e.monitors[0].monitor, "DP-1");
      EXPECT_EQ(e.monitors[1].monitor, "HDMI-1");
      EXPECT_EQ(e.monitors[1].file, std::to_string(i + 1) + "m1.bmp");
      EXPECT_EQ(readFile(h.path(e.monitors[0])), "left " + std::to_string(i + 1));
      EXPECT_EQ(readFile(h.path(e.monitors[1])), "right 1");
      EXPECT_EQ(e.monitors[1].category, "Sea");  // kept its picture, and its category
    }
    EXPECT_EQ(h.entries()[1].category, "Towns");
    // 26 bytes in two entries: a third of 13 leaves the newest alone, its copies all there.
    ASSERT_TRUE(h.addFiles(
        {HistoryCopy{"DP-1", picture("left 3"), ".bmp", "A"}, HistoryCopy{"HDMI-1", picture("right 3"), ".bmp", "B"}},
        3000, 20, 13));
    EXPECT_EQ(names(f), (std::vector<std::string>{"3.bmp", "3m1.bmp", "index", "lock"}));
  }
  // A monitor line whose copy is gone or that leaves the folder is not followed; one
  // after a line that was not taken belongs to no entry.
  writeFile(f + "/index",
            "zorvik history 1\ncurrent 3\n3\t3000\t3.bmp\tA\nmonitor\tDP-1\t3.bmp\tA\nmonitor\tX\t9m1.bmp\tB\n"
            "monitor\tY\t../../etc\tC\n4\t4000\tgone.bmp\tD\nmonitor\tZ\t3m1.bmp\tE\n");
  ItemHistory again(f);
  ASSERT_TRUE(again.load(false));
  ASSERT_EQ(again.entries().size(), 1u);
  ASSERT_EQ(again.entries()[0].monitors.size(), 1u);
  EXPECT_EQ(again.entries()[0].monitors[0].monitor, "DP-1");
}

TEST_F(HistoryTest, AnUnwritableFolderIsOneLine) {
  std::filesystem::create_directories(driveC + "/Zorvik/history");
  withReadOnlyFolder(driveC + "/Zorvik/history", [&] { historyrecord(kQuote, nullptr, "text", "A"); });
  ASSERT_EQ(actlogLines.size(), 1u);
  EXPECT_NE(actlogLines[0].find("The history of Quote could not be written in "), std::string::npos) << actlogLines[0];
}

// A kill at any moment of a history write leaves an index that names only whole copies,
// among them the last one recorded, and no more than HistorySize of them.
TEST_F(HistoryTest, AKillDuringAWriteLosesNothingStored) {
  KillFolder kf;
  ASSERT_FALSE(kf.path.empty());
  driveC = kf.path + "/drive_c";
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
  // An index written in place loses the newest entry in about one round of fifty
  // (history_unsafe_tests): 300 rounds find such a writer all but surely.
  HistoryKillResult r =
      historykillrounds(kBackground, driveC, 300, [](const std::string &what) { ADD_FAILURE() << what; });
  EXPECT_EQ(r.lost, 0);
  EXPECT_GE(r.last, 300);
  // The next change clears what a kill left beside the index.
  std::string picture = driveC + "/Zorvik/Backgrou.bmp";
  replaceFile(picture, "picture");
  historyrecord(kBackground, picture.c_str(), nullptr, "Nature");
  EXPECT_EQ(names(folder(kBackground)).size(), 4u + 2u);
}

TEST(HookWords, SplitAsADesktopEntry) {
  struct Case {
    const char *line;
    std::vector<std::string> words;
  };
  // Double quotes group words and may open in the middle of one, and a backslash inside them keeps
  // the next quote. Single quotes, $, ~ and * stay literal, as no shell is involved. A quoted
  // empty string is one empty word, an empty line is no word.
  for (const Case &c : {
           Case{"wal -i", {"wal", "-i"}},
           Case{"  a   b\tc ", {"a", "b", "c"}},
           Case{"\"/my tools/run\" \"two words\"", {"/my tools/run", "two words"}},
           Case{"sh -c \"wal -i \\\"$ZORVIK_FILE\\\"\"", {"sh", "-c", "wal -i \"$ZORVIK_FILE\""}},
           Case{"echo 'single quotes' $HOME ~ *", {"echo", "'single", "quotes'", "$HOME", "~", "*"}},
           Case{"a\"b c\"d", {"ab cd"}},
           Case{"\"\"", {""}},
           Case{"", {}},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(hookwords(c.line), c.words);
  }
}

class HookTest : public HistoryTest {
 protected:
  // A script that writes its argument and the hook's environment into out.
  void SetUp() override {
    HistoryTest::SetUp();
    // The space in the name makes the tests quote the path in the configuration.
    script = hostPath("my hook.sh");
    // ${ZORVIK_TEXT-unset} prints "unset" only when the variable is absent, which tells a missing
    // text from an empty one.
    writeFile(script,
              "#!/bin/sh\n"
              "printf '%s|%s|%s|%s|' \"$1\" \"$ZORVIK_ITEM\" \"$ZORVIK_FILE\" \"${ZORVIK_TEXT-unset}\" > \"$OUT\"\n"
              "cut -d' ' -f5 /proc/$$/stat >> \"$OUT\"\n");
    chmod(script.c_str(), 0755);
    // The hook sees OUT only if it inherits the caller's environment beside its own variables.
    setenv("OUT", hostPath("out").c_str(), 1);
  }
  std::string script;
};

TEST_F(HookTest, RunsWithTheItemsEnvironmentInAGroupOfItsOwn) {
  Write_Config("HookQuote", ("\"" + script + "\" \"an argument\"").c_str(), CONFIGFILE);
  // The output is read right after this call, so runhook has to wait for the command to end.
  runhook(kQuote, "/q/1.txt", "To be or not");
  std::string pgid = std::to_string(getpgrp()) + "\n";
  std::string out = readFile(hostPath("out"));
  EXPECT_EQ(out.substr(0, out.rfind('|') + 1), "an argument|Quote|/q/1.txt|To be or not|");
  EXPECT_NE(out.substr(out.rfind('|') + 1), pgid);
  EXPECT_TRUE(actlogLines.empty());

  Write_Config("HookBackground", ("\"" + script + "\"").c_str(), CONFIGFILE);
  // No argument and a null text: the first field is empty and ZORVIK_TEXT must not be set at all.
  runhook(kBackground, "/d/Backgrou.bmp", nullptr);
  out = readFile(hostPath("out"));
  EXPECT_EQ(out.substr(0, out.rfind('|') + 1), "|Background|/d/Backgrou.bmp|unset|");
}

TEST_F(HookTest, NoHookNoRun) {
  // A missing key, an empty value and a blank one all mean no hook, which is not worth a log line.
  for (const char *value : {(const char *)nullptr, "", "   "}) {
    if (value) Write_Config("HookQuote", value, CONFIGFILE);
    runhook(kQuote, "/q/1.txt", "text");
  }
  EXPECT_FALSE(fileExists(hostPath("out")));
  EXPECT_TRUE(actlogLines.empty());
}

TEST_F(HookTest, FailuresAreOneLineEach) {
  struct Case {
    const char *command;
    const char *line;
  };
  // A failed start names just the program, without its "--now"; a command that ran reports its
  // exit status.
  for (const Case &c : {Case{"/nonexistent/hook --now", "The hook of Quote could not be started: /nonexistent/hook"},
                        Case{"sh -c \"exit 3\"", "The hook of Quote failed with exit status 3."}}) {
    SCOPED_TRACE(c.command);
    actlogLines.clear();
    Write_Config("HookQuote", c.command, CONFIGFILE);
    runhook(kQuote, "/q/1.txt", "text");
    EXPECT_EQ(actlogLines, std::vector<std::string>{c.line});
  }
}

TEST_F(HookTest, AHangingHookIsEndedWithAllItStarted) {
  std::string pidfile = hostPath("pid");
  Write_Config("HookSound", "x", CONFIGFILE);  // another item's hook is not run
  // The shell stores the sleep's process id and then waits for it, so the hook is still running
  // when its time is up.
  Write_Config("HookRandomsound", ("sh -c \"sleep 60 & echo $! > " + pidfile + "; wait\"").c_str(), CONFIGFILE);
  // The limit is in milliseconds: 1000 here is logged as 1 seconds.
  runhook(2, "/s/Randomso.wav", nullptr, 1000);
  EXPECT_EQ(actlogLines, std::vector<std::string>{"The hook of Randomsound ran longer than 1 seconds and was ended."});
  long pid = atol(readFile(pidfile).c_str());
  ASSERT_GT(pid, 0);
  // The sleep was in the hook's group and got the kill too: it ends (reaped by init, or a
  // zombie until then) as soon as the kernel has delivered the signal.
  std::string stat;
  // Polls for at most 500 times 10 ms, about 5 seconds. An empty stat means the process is gone;
  // the state letter follows the closing bracket of the program name, so ") Z" is a zombie.
  for (int i = 0; i < 500; i++) {
    stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z") != std::string::npos) break;
    usleep(10000);
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

// A process of ours that has been reaped: no zombie of it is left.
bool reaped(long pid) {
  errno = 0;
  return waitpid((pid_t)pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// True while the process runs (not ended, not a zombie).
bool alive(long pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z") == std::string::npos;
}

// Hooks in the running client: the window system is there, the hook runs beside it.
class AsyncHookTest : public HookTest {
 protected:
  void SetUp() override {
    HookTest::SetUp();
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_TRUE(WinRegisterClass(hab, "Counter", counterProc, 0, 0));
    window = WinCreateWindow(HWND_OBJECT, "Counter", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(window, NULLHANDLE);
    posted = 0;
  }
  void TearDown() override {
    waitforhooks();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    hab = NULLHANDLE;
    DosFakeClockOff();
    HookTest::TearDown();
  }
  static MRESULT counterProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_USER) posted++;
    return WinDefWindowProc(h, msg, mp1, mp2);
  }
  // Dispatches what the queue holds now.
  void dispatch() {
    QMSG q;
    while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
  }
  // The window system's waits until no hook runs (the end of one is seen in them).
  void untilHooksEnd() {
    while (hooksrunning() > 0) {
      WinWaitMsgFds(hab, nullptr, 0, DosQuerySysMsec() + 1000);
      dispatch();
    }
  }
  // A hook command that runs first (sh), writes its process id into pidfile, then runs
  // script.
  std::string shellhook(const std::string &pidfile, const std::string &script, const std::string &first = "") {
    return "sh -c \"" + first + "echo $$ > " + pidfile + "; " + script + "\"";
  }
  HMQ hmq = NULLHANDLE;
  HWND window = NULLHANDLE;
  static int posted;
};

int AsyncHookTest::posted = 0;

TEST_F(AsyncHookTest, TheWindowAnswersWhileAHookRuns) {
  std::string fifo = hostPath("go"), pidfile = hostPath("pid");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Write_Config("HookQuote", shellhook(pidfile, "read x < " + fifo + "; echo ended > " + hostPath("out")).c_str(),
               CONFIGFILE);
  runhook(kQuote, "/q/1.txt", "text");
  ASSERT_EQ(hooksrunning(), 1u) << "runhook waited for the hook";
  // The queue goes on: a posted message is dispatched while the hook waits for its go.
  WinPostMsg(window, WM_USER, MPVOID, MPVOID);
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  WinDispatchMsg(hab, &q);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(hooksrunning(), 1u);
  // The go: the hook ends, its end is seen in the window system's wait, and it is reaped.
  int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, "go\n", 3), 3);
  close(w);
  untilHooksEnd();
  EXPECT_EQ(readFile(hostPath("out")), "ended\n");
  long pid = atol(readFile(pidfile).c_str());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(actlogLines.empty());
}

// A hook past its limit on the platform clock: its group gets SIGTERM (a hook that
// traps it says so), and SIGKILL after the grace (a hook that ignores it is ended so).
TEST_F(AsyncHookTest, AHangingHookIsEndedAtItsLimitOnTheFakeClock) {
  struct Case {
    const char *name;
    bool trapsTerm;
  };
  for (Case c : {Case{"SIGTERM taken", true}, Case{"SIGTERM ignored", false}}) {
    SCOPED_TRACE(c.name);
    actlogLines.clear();
    DosFakeClockSet(utcTime(2027, 1, 4, 9, 0, 0));
    std::string fifo = hostPath("term"), pidfile = hostPath("pid");
    for (const std::string &f : {fifo, pidfile}) {
      std::filesystem::remove(f);
      ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
    }
    Write_Config("HookBackground",
                 shellhook(pidfile, c.trapsTerm ? "sleep 60 & wait" : "sleep 60",
                           c.trapsTerm ? "trap 'echo term > " + fifo + "; exit 0' TERM; " : "trap '' TERM; ")
                     .c_str(),
                 CONFIGFILE);
    runhook(kBackground, "/d/Backgrou.bmp", nullptr);
    ASSERT_EQ(hooksrunning(), 1u);
    long pid = atol(readFile(pidfile).c_str());  // the hook has begun once it wrote its number
    ASSERT_GT(pid, 0);
    DosFakeClockAdvanceMs(HOOK_LIMIT_MS - 1);
    dispatch();
    EXPECT_TRUE(alive(pid)) << "ended before its limit";
    EXPECT_TRUE(actlogLines.empty());
    DosFakeClockAdvanceMs(1);
    dispatch();  // the limit: SIGTERM to the group
    if (c.trapsTerm) {
      int r = open(fifo.c_str(), O_RDONLY);
      ASSERT_GE(r, 0);
      char buf[8] = "";
      EXPECT_EQ(read(r, buf, sizeof buf), 5);
      close(r);
      EXPECT_EQ(std::string(buf, 5), "term\n");
    }
    EXPECT_EQ(hooksrunning(), 1u) << "done before the grace";
    DosFakeClockAdvanceMs(WPS_COMMAND_GRACE_MS);
    dispatch();  // the grace's end: SIGKILL
    untilHooksEnd();
    EXPECT_EQ(actlogLines, std::vector<std::string>{"The hook of Background ran longer than 10 seconds and was ended."});
    EXPECT_TRUE(reaped(pid));
  }
}

// A run about to end waits for its hooks: one that ends by itself is not cut short, one
// that hangs is ended at its limit, and none is left.
TEST_F(AsyncHookTest, TheEndOfARunWaitsForItsHooks) {
  std::string pidfile = hostPath("pid"), hang = hostPath("hang");
  Write_Config("HookQuote", shellhook(pidfile, "sleep 0.3; echo whole > " + hostPath("out")).c_str(), CONFIGFILE);
  Write_Config("HookRandomsound", shellhook(hang, "sleep 60").c_str(), CONFIGFILE);
  runhook(kQuote, "/q/1.txt", "text");
  runhook(2, "/s/Randomso.wav", nullptr, 300);
  EXPECT_EQ(hooksrunning(), 2u);
  waitforhooks();
  EXPECT_EQ(hooksrunning(), 0u);
  EXPECT_EQ(readFile(hostPath("out")), "whole\n");
  EXPECT_EQ(actlogLines, std::vector<std::string>{"The hook of Randomsound ran longer than 0 seconds and was ended."});
  for (const std::string &f : {pidfile, hang}) {
    long pid = atol(readFile(f).c_str());
    ASSERT_GT(pid, 0) << f;
    EXPECT_TRUE(reaped(pid)) << f;
  }
}

}  // namespace
