// Start-up: the windows it makes, the switches, the first timer pass, and the client run
// as a process that a signal ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/mainwnd.h"
#include "tests/support/clienttest.h"
#include "log/actlog.h"
#include "resources/ids.h"

// Checks the client's state right after start-up, first inside the test process and then as a
// separate one. The in-process tests look at the windows, the log list and the settings the
// fixture leaves behind, and two of them run the message loop with the main window subclassed, so
// that the first timer message closes it. A parameterised test repeats the start with different
// switches. The last test spawns the built program, waits for its settings to appear, sends
// SIGTERM and reads back what it stored and printed.
extern char **environ;

namespace {

using StartupTest = AppTest;

TEST_F(StartupTest, MainWindowAndItsChildren) {
  pm::WindowInfo f;
  ASSERT_TRUE(pm::pmQueryWindow(hwndMainFrame, &f));
  EXPECT_EQ(f.text, "Zorvik");
  EXPECT_EQ(f.frameFlags, FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                              FCF_TASKLIST | FCF_ICON);
  EXPECT_TRUE(f.visible);
  EXPECT_TRUE(f.active);
  EXPECT_FALSE(f.minimized);
  EXPECT_EQ(f.font, "8.Helv");
  EXPECT_EQ(FONTHEIGHT, 13);
  pm::WindowInfo menu;
  ASSERT_TRUE(pm::pmQueryWindow(f.menu, &menu));
  ASSERT_EQ(menu.menuItems.size(), 3u);
  EXPECT_EQ(menu.menuItems[0].text, "~File");
  EXPECT_EQ(menu.menuItems[1].submenu[2].id, 507);
  EXPECT_EQ(menu.menuItems[2].submenu[2].text, "~About");
  EXPECT_NE(WinQueryIconTemplate(1), nullptr);

  char cls[20];
  WinQueryClassName(hwndMain, sizeof cls, cls);
  EXPECT_STREQ(cls, "Zorvik");

  struct Child {
    USHORT id;
    pm::Kind kind;
    HWND owner;
    ULONG style;
  } kids[] = {
      {11, pm::Kind::Static, 0, SS_TEXT},
      {2, pm::Kind::ListBox, hwndMainFrame, LS_OWNERDRAW},
      {1, pm::Kind::Mle, hwndMainFrame, MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL | MLS_READONLY | MLS_IGNORETAB},
  };
  for (auto &k : kids) {
    pm::WindowInfo i;
    ASSERT_TRUE(pm::pmQueryWindow(child(k.id), &i));
    EXPECT_EQ(i.kind, k.kind);
    EXPECT_EQ(i.owner, k.owner);
    // The low 16 bits hold the styles specific to the control class; the mask drops the general
    // window styles such as WS_VISIBLE.
    EXPECT_EQ(i.style & 0xFFFF, k.style);
    EXPECT_TRUE(i.visible);
    EXPECT_EQ(i.font, "8.Helv");
  }
  EXPECT_EQ(text(child(IDW_VERSION)), "Zorvik for OS/2 V1.30");
  EXPECT_EQ(WinQueryWindowProc(child(IDW_QUOTE)), ebhandler);
  std::string title = text(child(IDW_QUOTE));
  // A search from the end limited to position 0 can only match at the start, so this is a prefix
  // test.
  EXPECT_EQ(title.rfind("Zorvik for OS/2\nVersion 1.30\n", 0), 0u);
  EXPECT_NE(title.find("\n\"this software is based in part on the work of the Independent JPEG Group\"\n"),
            std::string::npos);
  EXPECT_EQ(title.substr(title.size() - 14), "A small part.\n");
  EXPECT_EQ(mclogecho, 1);  // headless: the activity log also goes to standard output
}

TEST_F(StartupTest, WithoutTheSoundModuleTheLogSaysSo) {
  HWND list = child(IDW_LOG);
  LONG n = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
  // The two lines wanted are the last ones, n - 2 and n - 1; with fewer than two the first index
  // would be negative.
  ASSERT_GE(n, 2);
  char line[200];
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(n - 2, sizeof line), MPFROMP(line));
  EXPECT_NE(std::string(line).find("-\tCould not load sound support. Error:  error: "), std::string::npos);
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(n - 1, sizeof line), MPFROMP(line));
  EXPECT_NE(std::string(line).find("-\tZorvik will not play any sounds."), std::string::npos);
}

MRESULT (*mainProc)(HWND, ULONG, MPARAM, MPARAM);
// Negative means that no tick has been seen yet.
int64_t firstTick = -1;
// Notes the time of the first tick and posts the close that ends the loop. Later ticks change
// nothing, and each message still reaches the real window procedure through mainProc.
MRESULT spy(HWND h, ULONG msg, MPARAM a, MPARAM b) {
  if (msg == WM_TIMER && firstTick < 0) {
    firstTick = DosQuerySysMsec();
    WinPostMsg(hwndMainFrame, WM_CLOSE, MPVOID, MPVOID);
  }
  return mainProc(h, msg, a, b);
}

TEST_F(StartupTest, FirstTimerPassComesOneMinuteAfterStart) {
  mainProc = WinSubclassWindow(hwndMain, spy);
  EXPECT_EQ(timerid, 1u);
  EXPECT_EQ(zorvikrun(), 0);  // the loop waits for the tick, the spy closes the window
  EXPECT_EQ(firstTick - start0, 60000);
}

TEST_F(StartupTest, QuitForAnotherWindowDoesNotEndTheLoop) {
  message("Connecting to server.", hwndMain);
  // Posted while the status window exists, because the next call closes it and clears msgFrame.
  WinPostMsg(msgFrame, WM_QUIT, MPVOID, MPVOID);  // left behind by closing the status window
  message(nullptr, hwndMain);
  mainProc = WinSubclassWindow(hwndMain, spy);
  // The spy acts only while this is negative; a time left by an earlier test would keep it from
  // posting the close.
  firstTick = -1;
  EXPECT_EQ(zorvikrun(), 0);
  EXPECT_EQ(firstTick - start0, 60000);  // the loop went on to the timer
}

struct SwitchCase {
  std::vector<std::string> args;
  bool minimized;
  const char *name;
};

class SwitchTest : public AppTest, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  std::vector<std::string> args() override { return GetParam().args; }
};

TEST_P(SwitchTest, MinimisedOnlyWithSlashN) {
  pm::WindowInfo f;
  ASSERT_TRUE(pm::pmQueryWindow(hwndMainFrame, &f));
  EXPECT_EQ(f.minimized, GetParam().minimized);
  EXPECT_TRUE(f.visible);
  if (GetParam().minimized) {
    EXPECT_EQ(pm::pmTopLevelWindows().front(), hwndMainFrame);
  }
  EXPECT_EQ(cfg("WindowWidth"), "456");  // placed before it was minimised
}

INSTANTIATE_TEST_SUITE_P(Switches, SwitchTest,
                         ::testing::Values(SwitchCase{{"zorvik", "--headless", "/N"}, true, "SlashN"},
                                           SwitchCase{{"zorvik", "--headless", "/n", "/q"}, true, "LowerCase"},
                                           SwitchCase{{"zorvik", "--headless", "/Q"}, false, "Quiet"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The built client as a service: started headless, ended by SIGTERM.
class ProcessTest : public ZorvikTest {};

TEST_F(ProcessTest, SigtermEndsCleanlyWithThePlacementSaved) {
  std::string out = hostPath("out.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char a0[] = ZORVIK_BIN, a1[] = "--headless";
  char *argv[] = {a0, a1, nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, ZORVIK_BIN, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // Started once its settings are stored (the client settings come after the placement).
  bool started = false;
  // Polls for at most 600 times 50 ms, about 30 seconds, and stops as soon as the setting can be
  // read.
  for (int i = 0; i < 600 && !started; i++) {
    char v[20];
    started = Read_Config(v, sizeof v, "SaveLogToDisk", "zorvik.cfg");
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started);
  // A marker value: finding 80 at the end then proves that the close wrote the placement, not the
  // start. It has to come after the wait, or the start-up's own store could overwrite it.
  Write_Config("WindowLeft", "5", "zorvik.cfg");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  // Blocks until the client has ended, so the settings and the output file are complete when they
  // are read below.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // False if the signal itself killed the process, so the client must have handled SIGTERM and
  // exited by itself.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char v[20] = "";
  Read_Config(v, sizeof v, "WindowLeft", "zorvik.cfg");
  EXPECT_STREQ(v, "80");  // stored again by the close
  // Run as a service, its activity lines went to standard output.
  EXPECT_NE(readFile(out).find("-\tZorvik will not play any sounds.\n"), std::string::npos);
}

}  // namespace
