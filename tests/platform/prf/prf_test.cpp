#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/prf/prf.h"
#include "tests/support/killloop.h"
#include "tests/support/testenv.h"

namespace {

class PrfTest : public ZorvikTest {
 protected:
  std::string query(HINI h, const char *app, const char *key) {
    char buf[300];
    ULONG n = PrfQueryProfileString(h, app, key, "<none>", buf, sizeof buf);
    return n ? std::string(buf) : "<nothing>";
  }
};

TEST_F(PrfTest, StringsRoundTripInTheUserProfile) {
  EXPECT_EQ(query(HINI_USERPROFILE, "NET1197X", "ATTACH1"), "<none>");
  const char *values[] = {"12345", "", "with = and [brackets] and \\ backslash", "tab\there\r\nnewline",
                          "\x01\x7f\xff high bytes"};
  for (const char *v : values) {
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", v));
    EXPECT_EQ(query(HINI_USERPROFILE, "NET1197X", "ATTACH1"), v);
  }
  ULONG size = 0;
  ASSERT_TRUE(PrfQueryProfileSize(HINI_USERPROFILE, "NET1197X", "ATTACH1", &size));
  EXPECT_EQ(size, strlen(values[4]) + 1);  // a string entry holds its NUL
  // The file is readable text, one line per entry.
  std::string text = readFile(root + "/os2.ini");
  EXPECT_NE(text.find("[NET1197X]\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(PrfTest, OrderIsKeptAndNamesAreListed) {
  HINI h = PrfOpenProfile(0, "C:\\mmos2\\mmpm.ini");
  ASSERT_NE(h, 0u);
  PrfWriteProfileString(h, "MMPM2_AlarmSounds", "5", "a#b#70");
  PrfWriteProfileString(h, "MMPM2_AlarmSounds", "1", "c#d#70");
  PrfWriteProfileString(h, "Other", "k", "v");
  PrfWriteProfileString(h, "MMPM2_AlarmSounds", "5", "e#f#70");  // replaced in place
  char names[100];
  ULONG cb = sizeof names;
  ASSERT_TRUE(PrfQueryProfileData(h, "MMPM2_AlarmSounds", nullptr, names, &cb));
  EXPECT_EQ(std::string(names, cb), std::string("5\0" "1\0\0", 5));
  cb = sizeof names;
  ASSERT_TRUE(PrfQueryProfileData(h, nullptr, nullptr, names, &cb));
  EXPECT_EQ(std::string(names, cb), std::string("MMPM2_AlarmSounds\0Other\0\0", 25));
  EXPECT_EQ(query(h, "MMPM2_AlarmSounds", "5"), "e#f#70");
  // Data is cut to the caller's room.
  char small[3];
  cb = sizeof small;
  ASSERT_TRUE(PrfQueryProfileData(h, "MMPM2_AlarmSounds", "1", small, &cb));
  EXPECT_EQ(cb, 3u);
  EXPECT_EQ(std::string(small, 3), "c#d");
  // Deleting a key, then an application.
  PrfWriteProfileString(h, "MMPM2_AlarmSounds", "5", nullptr);
  EXPECT_EQ(query(h, "MMPM2_AlarmSounds", "5"), "<none>");
  PrfWriteProfileString(h, "Other", nullptr, nullptr);
  EXPECT_EQ(query(h, "Other", "k"), "<none>");
  EXPECT_TRUE(PrfCloseProfile(h));
  EXPECT_FALSE(PrfCloseProfile(h));
  EXPECT_TRUE(fileExists(driveC + "/mmos2/mmpm.ini"));
}

TEST_F(PrfTest, StringsAreCutToTheRoom) {
  PrfWriteProfileString(HINI_USERPROFILE, "A", "K", "1234567890");
  char buf[5];
  EXPECT_EQ(PrfQueryProfileString(HINI_USERPROFILE, "A", "K", "", buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "1234");
}

TEST_F(PrfTest, DamagedFileKeepsWhatItHas) {
  std::string garbage = std::string("\x89PNG garbage\0\x01\n", 15) + "[NET1197X]\nATTACH1=12345\\x00\nbroken \\q line\n"
                        "=novalue\n[unterminated\n";
  writeFile(root + "/os2.ini", garbage);
  EXPECT_EQ(query(HINI_USERPROFILE, "NET1197X", "ATTACH1"), "12345");
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "NET1197X", "NEW", "x"));
  std::string after = readFile(root + "/os2.ini");
  // Every line that could not be read is still there, and the entries still read.
  EXPECT_NE(after.find(std::string("\x89PNG garbage\0\x01", 14)), std::string::npos);
  EXPECT_NE(after.find("broken \\q line"), std::string::npos);
  EXPECT_NE(after.find("[unterminated"), std::string::npos);
  EXPECT_EQ(query(HINI_USERPROFILE, "NET1197X", "ATTACH1"), "12345");
  EXPECT_EQ(query(HINI_USERPROFILE, "NET1197X", "NEW"), "x");

  // A line with two CRs is no application head, and a write does not make it one.
  writeFile(root + "/os2.ini", "[D]\r\r\nlk\n");
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", "1"));
  char apps[64] = {};
  ULONG got = sizeof apps;
  ASSERT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, nullptr, nullptr, apps, &got));
  EXPECT_EQ(std::string(apps, got), std::string("NET1197X\0\0", 10));
  EXPECT_EQ(readFile(root + "/os2.ini").rfind("[D]\r\r\nlk\n", 0), 0u);

  // Escapes written by hand, in either case, are read; a cut one makes the line no entry.
  writeFile(root + "/os2.ini", "[A\\x5bb]\nk\\x3dx=a\\x3db\\x5C\nshort=ab\\x4\n");
  EXPECT_EQ(query(HINI_USERPROFILE, "A[b", "k=x"), "a=b\\");
  EXPECT_EQ(query(HINI_USERPROFILE, "A[b", "short"), "<none>");
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "A[b", "short", "1"));
  EXPECT_NE(readFile(root + "/os2.ini").find("short=ab\\x4\n"), std::string::npos);
}

// A writer of the user profile killed at any moment (SIGKILL, 80 times) never leaves a
// torn file: every line is a whole application or entry line, the identity written
// before stays, and each value is the one of the last write that returned, or of the
// write under way when the kill came.
TEST_F(PrfTest, KilledWriterNeverLosesEntries) {
  KillFolder folder;
  ASSERT_FALSE(folder.path.empty());
  std::string path = folder.path + "/os2.ini";
  setenv("USER_INI", path.c_str(), 1);
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", "2328372"));
  const int keys = 30;
  auto appOf = [](long k) { return "App" + std::to_string(k % 3); };
  auto keyOf = [](long k) { return "Key" + std::to_string(k); };
  std::vector<std::string> stored(keys);
  for (int k = 0; k < keys; k++) {
    stored[k] = "first value " + std::to_string(k);
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, appOf(k).c_str(), keyOf(k).c_str(), stored[k].c_str()));
  }
  std::mt19937 gen = killRandom();
  std::uniform_real_distribution<double> later(0, 2);
  long next = 0;
  for (int round = 0; round < 80; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    KillRound r = killDuringWrites(next, later(gen), [&](long n) {
      long k = n % keys;
      return PrfWriteProfileString(HINI_USERPROFILE, appOf(k).c_str(), keyOf(k).c_str(),
                                   ("value " + std::to_string(n)).c_str()) == TRUE;
    });
    ASSERT_TRUE(r.killed) << "status " << r.status;
    for (long n : r.done) stored[n % keys] = "value " + std::to_string(n);
    long inflight = r.done.empty() ? next : r.done.back() + 1;
    // Whole lines only: application heads and entries, each ended by its line end.
    std::string text = readFile(path);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    int entries = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.front() == '[') {
        ASSERT_EQ(line.back(), ']') << text;
      } else {
        ASSERT_NE(line.find('='), std::string::npos) << text;
        entries++;
      }
    }
    EXPECT_EQ(entries, keys + 1);
    EXPECT_EQ(query(HINI_USERPROFILE, "NET1197X", "ATTACH1"), "2328372");
    for (int k = 0; k < keys; k++) {
      std::string v = query(HINI_USERPROFILE, appOf(k).c_str(), keyOf(k).c_str());
      if (inflight % keys == k && v == "value " + std::to_string(inflight)) stored[k] = v;  // it had landed
      ASSERT_EQ(v, stored[k]) << keyOf(k);
    }
    next = inflight + 1;
  }
}

}  // namespace
