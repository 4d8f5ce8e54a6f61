/*
 * Checks the diagnostic log by writing lines through its entry points and reading the whole log
 * file back. The fixture points DIRECTORY at a folder on the test's C: drive, and most tests that
 * compare complete lines first set the fake clock, because every line begins with the time. The
 * same file then shows which failures of os2, Read_Config and the mutex slots are reported and
 * which stay silent.
 */
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "log/diaglog.h"
#include "platform/dos/dos.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "tests/support/testenv.h"

namespace {

class DiagLogTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    strcpy(DIRECTORY, "C:\\Zorvik\\");
    // The folder has to be there before the first line: MissingDirectoryLosesTheLineQuietly shows
    // that the log does not create it.
    writeFile(driveC + "/Zorvik/.keep", "");
  }
  std::string log() { return readFile(driveC + "/Zorvik/Zorvik.log"); }
  static int64_t at(int y, int mo, int d, int h, int mi, int s) { return utcTime(y, mo, d, h, mi, s); }
};

TEST_F(DiagLogTest, HeadingsUseTheTwelveHourDial) {
  struct {
    int64_t t;
    const char *heading;
  } cases[] = {
      {at(1998, 5, 7, 15, 4, 5), " 5/07/1998  3:04:05p"},
      {at(1998, 5, 7, 0, 30, 0), " 5/07/1998 12:30:00a"},
      {at(1998, 5, 7, 12, 30, 0), " 5/07/1998 12:30:00a"},
      {at(1998, 5, 7, 13, 5, 9), " 5/07/1998  1:05:09p"},
      {at(2026, 1, 9, 23, 59, 59), " 1/09/2026 11:59:59p"},
      {at(2026, 12, 31, 1, 0, 0), "12/31/2026  1:00:00a"},
  };
  for (auto &c : cases) {
    DosFakeClockSet(c.t);
    // A heading is always 20 characters, with month and hour padded by a space, plus the closing
    // zero. Hour 15 is shown as 3 with a p.
    char h[21];
    logheading(h);
    EXPECT_STREQ(h, c.heading);
  }
}

TEST_F(DiagLogTest, LinesNameProgramThreadAndWorkers) {
  DosFakeClockSet(at(1998, 5, 7, 15, 4, 5));
  strcpy(SAVELOGTODISK, "No");  // the diagnostic log does not depend on it
  notelog("Connection timeout.");
  notelogn("Socket error", -5);
  notelog2("Error on ", "recieve");
  // notelogn puts a colon and a space before its number, while notelog2 joins its two texts as
  // they are.
  EXPECT_EQ(log(),
            " 5/07/1998  3:04:05p-Zorvik(1/0)-Connection timeout.\n"
            " 5/07/1998  3:04:05p-Zorvik(1/0)-Socket error: -5\n"
            " 5/07/1998  3:04:05p-Zorvik(1/0)-Error on recieve\n");
  // The pair in brackets depends on the calling thread, so this line must not carry (1/0). The
  // join makes sure it is written before the log is read.
  std::thread([] { notelog("from another thread"); }).join();
  EXPECT_EQ(log().find("Zorvik(1/0)-from another thread"), std::string::npos);
  EXPECT_NE(log().find("-from another thread"), std::string::npos);
}

// A text from elsewhere with line breaks in it stays one line of the log file.
TEST_F(DiagLogTest, ALineBreakInAMessageStaysInItsLine) {
  DosFakeClockSet(at(1998, 5, 7, 15, 4, 5));
  notelog2("Setting not written: ", "x\r\n 5/07/1998  3:04:05p-Zorvik(1/0)-made up");
  // Carriage return and line feed each become one space; with the space already in the text, three
  // follow the x.
  EXPECT_EQ(log(), " 5/07/1998  3:04:05p-Zorvik(1/0)-Setting not written: x   5/07/1998  3:04:05p-Zorvik(1/0)-made up\n");
}

TEST_F(DiagLogTest, Os2LogsOnlyFailuresAndKeepsTheCode) {
  DosFakeClockSet(at(2000, 1, 1, 0, 0, 0));
  EXPECT_EQ(os2(0, "nothing"), 0u);
  EXPECT_EQ(log(), "");
  // The code comes back unchanged, so a call can be wrapped in os2 and its result still tested.
  EXPECT_EQ(os2(87, "DosOpen config file"), 87u);
  EXPECT_EQ(log(), " 1/01/2000 12:00:00a-Zorvik(1/0)-Error 87 while performing DosOpen config file\n");
}

TEST_F(DiagLogTest, SettingsFileFailuresAreReported) {
  char v[10];
  // The settings file does not exist here, and error 2 is the system's code for a file not found.
  EXPECT_FALSE(Read_Config(v, sizeof v, "Port", "zorvik.cfg"));
  EXPECT_NE(log().find("Error 2 while performing DosOpen config file"), std::string::npos);
}

TEST_F(DiagLogTest, MissingDirectoryLosesTheLineQuietly) {
  strcpy(DIRECTORY, "C:\\nowhere\\");
  notelog("lost");
  EXPECT_FALSE(fileExists(driveC + "/nowhere"));
}

// The first argument selects the action and the second the slot: 1 fills a slot, 2 closes it, 3
// takes it and 4 releases it. Taking or releasing an empty slot succeeds without guarding
// anything.
TEST_F(DiagLogTest, MutexSlots) {
  EXPECT_EQ(sem(0, 3), 0u);
  EXPECT_EQ(sem(5, 3), 5u);
  EXPECT_EQ(sem(2, 7), 0u);  // empty slot: nothing to close
  EXPECT_EQ(sem(3, 4), 0u);
  EXPECT_EQ(sem(4, 4), 0u);
  EXPECT_NE(sem(1, 10), 0u);  // outside the table: refused
  EXPECT_NE(sem(3, -1), 0u);
  // Covers all the calls above: even the refused slot numbers leave no line.
  EXPECT_EQ(log(), "");
  // A filled slot really guards, and its failures are reported.
  EXPECT_EQ(sem(1, 6), 0u);
  EXPECT_EQ(sem(3, 6), 0u);
  EXPECT_EQ(sem(4, 6), 0u);
  EXPECT_NE(sem(4, 6), 0u);  // not the owner any more
  EXPECT_NE(log().find("while performing Release Mutex on number: 6"), std::string::npos);
  EXPECT_EQ(sem(2, 6), 0u);
  // The log file's own slot reports its failures without waiting on itself.
  EXPECT_EQ(sem(1, 3), 0u);
  // Reporting this failure writes a log line, and slot 3 belongs to the log file, so the report
  // must not wait for the slot.
  EXPECT_NE(sem(4, 3), 0u);
  EXPECT_NE(log().find("while performing Release Mutex on number: 3"), std::string::npos);
  notelog("still writes");
  EXPECT_NE(log().find("still writes"), std::string::npos);
  EXPECT_EQ(sem(2, 3), 0u);
}

}  // namespace

namespace {
TEST_F(DiagLogTest, LogFileStaysInsideADirectoryWithoutBackslash) {
  strcpy(DIRECTORY, "C:\\Zorvik");
  notelog("inside");
  EXPECT_NE(log().find("inside"), std::string::npos);
  // Simply joining folder and file name would give this path beside the folder.
  EXPECT_FALSE(fileExists(driveC + "/ZorvikZorvik.log"));
}
}  // namespace
