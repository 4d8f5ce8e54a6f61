// Activity log: the list of the main window, the 500-line limit, the texts of the three
// entry points, the log file and the copy on standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/shell.h"
#include "log/actlog.h"
#include "log/diaglog.h"
#include "platform/dos/dos.h"
#include "platform/pm/headless.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/testenv.h"

namespace {

class ActlogTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    std::filesystem::create_directories(driveC + "/Zorvik");
    DosFakeClockSet(1765871558);  // a fixed moment, so both headings of a file line agree
    hab = WinInitialize(0);
    WinRegisterClass(hab, "Client", WinDefWindowProc, 0, 0);
    hwndMain = WinCreateWindow(HWND_DESKTOP, "Client", "", WS_VISIBLE, 0, 0, 400, 300, 0, HWND_TOP, 0, nullptr,
                               nullptr);
    list = WinCreateWindow(hwndMain, WC_LISTBOX, "", WS_VISIBLE, 5, 20, 390, 100, hwndMain, HWND_TOP, IDW_LOG, nullptr,
                           nullptr);
    strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
    strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, "No");
    mclogecho = 0;
  }
  void TearDown() override {
    WinTerminate(hab);
    hwndMain = NULLHANDLE;
    ZorvikTest::TearDown();
  }
  LONG count() { return LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID)); }
  std::string item(LONG i) {
    char buf[300];
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    return buf;
  }
  std::string heading() {
    char h[21];
    logheading(h);
    return h;
  }
  std::string logFile() { return driveC + "/Zorvik/Zorvik.log"; }
  HAB hab = 0;
  HWND list = 0;
};

TEST_F(ActlogTest, LineIsHeadingHyphenTabMessage) {
  mclog("New background picture has been loaded.");
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(item(0), heading() + "-\tNew background picture has been loaded.");
  mclog("");
  EXPECT_EQ(item(1), heading() + "-\t");  // an empty message still makes a line
}

TEST_F(ActlogTest, TextsOfTheThreeEntryPoints) {
  struct Case {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[] { mclog2("Error opening socket", -2); }, "Error opening socket error: -2"},
      {[] { mclog2("Error from server ", 5); }, "Error from server  error: 5"},
      {[] { mclog2("Error on Connect", -3); }, "Error on Connect error: -3"},
      {[] { mclogs("Can't resolve address: ", "zorvik.example"); }, "Can't resolve address:  zorvik.example"},
      {[] { mclogs("a", ""); }, "a "},
  };
  for (auto &c : cases) {
    c.call();
    EXPECT_EQ(item(count() - 1), heading() + "-\t" + c.message);
  }
}

TEST_F(ActlogTest, LongMessagesAreCutToTheLineBuffer) {
  mclog(std::string(400, 'm').c_str());
  EXPECT_EQ(item(0).size(), 199u);
}

TEST_F(ActlogTest, TheFiveHundredAndFirstLineRemovesTheOldest) {
  for (int i = 1; i <= 501; i++) mclog(std::to_string(i).c_str());
  EXPECT_EQ(count(), 500);
  EXPECT_EQ(item(0), heading() + "-\t2");
  EXPECT_EQ(item(499), heading() + "-\t501");
  // the newest line is in view: the list shows its last lines
  LONG top = LONGFROMMR(WinSendMsg(list, LM_QUERYTOPINDEX, MPVOID, MPVOID));
  pm::WindowInfo info;
  pm::pmQueryWindow(list, &info);
  EXPECT_EQ(top, 500 - 100 / info.itemHeight);
}

TEST_F(ActlogTest, LogFileOnlyWhenTheSettingStartsWithY) {
  struct Case {
    const char *setting;
    bool writes;
  } cases[] = {{"Yes", true}, {"yes", true}, {"Y", true}, {"Yellow", true},
               {"No", false}, {"", false},   {" Yes", false}, {"nY", false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.setting);
    crt_remove("C:\\Zorvik\\Zorvik.log");
    strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, c.setting);
    mclog("Event triggered: Quote");
    EXPECT_EQ(fileExists(logFile()), c.writes);
  }
}

TEST_F(ActlogTest, FileLineCarriesTwoHeadings) {
  strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, "Yes");
  mclog("one");
  mclog2("two", 2);
  std::string h = heading();
  EXPECT_EQ(readFile(logFile()), h + " - " + h + "-\tone\n" + h + " - " + h + "-\ttwo error: 2\n");
}

// A message holding a name from a server can hold line breaks: it stays one line in the
// list, on standard output and in the file, so no line of its own can be made up there.
TEST_F(ActlogTest, AMessageStaysOneLine) {
  strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, "Yes");
  const std::string h = heading();
  const struct {
    const char *message, *shown;
  } cases[] = {
      {"Category \"x\n12/16/2025  7:52:38a-\tNew Quote Available.\" is gone.",
       "Category \"x 12/16/2025  7:52:38a-\tNew Quote Available.\" is gone."},
      {"a\rb\r\nc", "a b  c"},
      {"bell\a escape\x1b delete\x7f", "bell  escape  delete "},
      {"tab\tstays", "tab\tstays"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    crt_remove("C:\\Zorvik\\Zorvik.log");
    WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
    mclogecho = 1;
    testing::internal::CaptureStdout();
    mclog(c.message);
    std::string out = testing::internal::GetCapturedStdout();
    mclogecho = 0;
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(item(0), h + "-\t" + c.shown);
    EXPECT_EQ(out, h + "-\t" + c.shown + "\n");
    EXPECT_EQ(readFile(logFile()), h + " - " + h + "-\t" + c.shown + "\n");
  }
}

TEST_F(ActlogTest, UnwritableFileStillShowsTheLine) {
  strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, "Yes");
  strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\NoSuchFolder\\");
  mclog("still shown");
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(fileExists(driveC + "/NoSuchFolder/Zorvik.log"));
}

TEST_F(ActlogTest, HeadlessRunsEchoEveryLine) {
  testing::internal::CaptureStdout();
  mclog("quiet");
  mclogecho = 1;
  mclog("Event ended: Quote");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, heading() + "-\tEvent ended: Quote\n");
}

TEST_F(ActlogTest, WithoutTheMainWindowNothingBreaks) {
  WinDestroyWindow(hwndMain);
  strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, "Y");
  mclog("no window");
  EXPECT_TRUE(fileExists(logFile()));
}

// The list and the file get UTF-8: a server's text that is not UTF-8 is read as code page
// 850, and a cut falls before a character that would not fit whole.
TEST_F(ActlogTest, LinesAreUtf8AndCutOnACharacterBoundary) {
  strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, "Yes");
  const std::string e = "\xc3\xa9";  // two bytes
  const size_t room = 199 - heading().size() - 2;  // the message's bytes in a list line
  const size_t fileroom = 199 - heading().size() - 3 - heading().size() - 2;  // ... in a file line
  struct Case {
    std::string message, listed, filed;
  } cases[] = {
      {"Caf\x82", "Caf" + e, "Caf" + e},
      {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"Caf\x82\n", "Caf" + e + " ", "Caf" + e + " "},
      {std::string(room - 1, 'x') + e, std::string(room - 1, 'x'), std::string(fileroom, 'x')},
      {std::string(fileroom - 1, 'x') + e, std::string(fileroom - 1, 'x') + e, std::string(fileroom - 1, 'x')},
      {"cut short \xe2\x98", "cut short ", "cut short "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    crt_remove("C:\\Zorvik\\Zorvik.log");
    mclog(c.message.c_str());
    std::string h = heading();
    EXPECT_EQ(item(count() - 1), h + "-\t" + c.listed);
    EXPECT_EQ(readFile(logFile()), h + " - " + h + "-\t" + c.filed + "\n");
  }
}

}  // namespace
