// The yield, the quit and stop flags, the transfer status window, the progress field and
// the timer hold.
#include "tests/support/clienttest.h"
#include "resources/ids.h"

namespace {

using YieldTest = AppTest;

TEST_F(YieldTest, EmptyQueueReturnsAtOnce) {
  Counter::make();
  int64_t t = DosQuerySysMsec();
  msleep(10);
  EXPECT_EQ(Counter::count(), 0);
  EXPECT_EQ(DosQuerySysMsec(), t);  // no waiting, not even on the fake clock
}

TEST_F(YieldTest, DispatchesAtMostTheCountGiven) {
  HWND c = Counter::make();
  for (int i = 0; i < 15; i++) WinPostMsg(c, WM_USER, MPVOID, MPVOID);
  msleep(10);
  EXPECT_EQ(Counter::count(), 10);
  tramsleep(10);
  EXPECT_EQ(Counter::count(), 15);
}

TEST_F(YieldTest, QuitForTheMainFrameSetsQuitnowAndPostsThreeQuits) {
  HWND c = Counter::make();
  WinPostMsg(c, WM_USER, MPVOID, MPVOID);
  WinPostMsg(hwndMainFrame, WM_QUIT, MPVOID, MPVOID);
  WinPostMsg(c, WM_USER + 1, MPVOID, MPVOID);
  msleep(10);
  EXPECT_EQ(quitnow, 1);
  EXPECT_EQ(Counter::count(), 1);  // nothing after the quit was dispatched
  ASSERT_NE(msgFrame, 0u);
  EXPECT_EQ(text(WinWindowFromID(WinWindowFromID(msgFrame, FID_CLIENT), 3)), "Quitting");
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)(WM_USER + 1));
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.hwnd, hwndMainFrame);
  }
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
}

TEST_F(YieldTest, QuitForAnotherWindowOnlyEndsTheYield) {
  HWND c = Counter::make();
  message("Connecting to server.", hwndMain);
  HWND status = msgFrame;
  WinPostMsg(status, WM_QUIT, MPVOID, MPVOID);
  WinPostMsg(c, WM_USER, MPVOID, MPVOID);
  msleep(10);
  EXPECT_EQ(quitnow, 0);
  EXPECT_EQ(Counter::count(), 0);
  EXPECT_TRUE(WinIsWindow(hab, status));
  msleep(10);
  EXPECT_EQ(Counter::count(), 1);
}

TEST_F(YieldTest, StatusWindowLayoutAndLock) {
  message("Connecting to server.", hwndMain);
  ASSERT_NE(msgFrame, 0u);
  pm::WindowInfo f;
  ASSERT_TRUE(pm::pmQueryWindow(msgFrame, &f));
  EXPECT_EQ(f.text, "Zorvik Transfer Message");
  EXPECT_EQ(f.frameFlags, FCF_TITLEBAR | FCF_DLGBORDER | FCF_TASKLIST);
  // 21 characters in 12.Helv at 9 pixels: tw 189
  EXPECT_EQ(f.cx, 189 + 125);
  EXPECT_EQ(f.cy, 59);
  EXPECT_EQ(f.x, 1024 / 2 - 314 / 2);
  EXPECT_EQ(f.y, 768 / 2 - 59 / 2);
  EXPECT_TRUE(f.visible);
  EXPECT_TRUE(f.active);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), msgFrame);
  HWND client = WinWindowFromID(msgFrame, FID_CLIENT);
  SWP t = pos(WinWindowFromID(client, IDW_XFERTEXT)), b = pos(WinWindowFromID(client, IDW_XFERCANCEL));
  EXPECT_EQ(t.x, 10);
  EXPECT_EQ(t.y, 5);
  EXPECT_EQ(t.cx, 189);
  EXPECT_EQ(t.cy, 25);
  EXPECT_EQ(b.x, 204);
  EXPECT_EQ(b.cx, 100);
  EXPECT_EQ(b.cy, 25);
  EXPECT_EQ(text(WinWindowFromID(client, IDW_XFERCANCEL)), "Cancel Transfer");
  EXPECT_FALSE(WinIsWindowEnabled(hwndMain));

  // the lock: the quote pane takes no input while the status window is up
  pm::pmUserContextMenu(child(IDW_QUOTE), 5, 5);
  pm::headless::dispatchPending();
  EXPECT_EQ(pm::headless::poppedMenu(), 0u);

  message(nullptr, hwndMain);
  EXPECT_EQ(msgFrame, 0u);
  EXPECT_TRUE(WinIsWindowEnabled(hwndMain));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), hwndMain);
  pm::pmUserContextMenu(child(IDW_QUOTE), 5, 5);
  pm::headless::dispatchPending();
  EXPECT_NE(pm::headless::poppedMenu(), 0u);
}

TEST_F(YieldTest, MessageCases) {
  // none shown: message(none, w) enables and focuses w, nothing else
  WinEnableWindow(hwndMain, FALSE);
  message(nullptr, hwndMain);
  EXPECT_TRUE(WinIsWindowEnabled(hwndMain));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), hwndMain);
  EXPECT_EQ(msgFrame, 0u);

  // no lock window: nothing is disabled; closing with none only closes
  message("Working", NULLHANDLE);
  EXPECT_TRUE(WinIsWindowEnabled(hwndMain));
  HWND first = msgFrame;
  message(nullptr, NULLHANDLE);
  EXPECT_FALSE(WinIsWindow(hab, first));

  // a second message replaces the first; the lock window ends up disabled
  message("Please Wait. Connecting to server.", hwndMain);
  first = msgFrame;
  message("Connecting to server.", hwndMain);
  EXPECT_FALSE(WinIsWindow(hab, first));
  EXPECT_TRUE(WinIsWindow(hab, msgFrame));
  EXPECT_FALSE(WinIsWindowEnabled(hwndMain));
  message(nullptr, hwndMain);

  // long texts are cut to 199 characters
  message(std::string(300, 'x').c_str(), NULLHANDLE);
  HWND client = WinWindowFromID(msgFrame, FID_CLIENT);
  EXPECT_EQ(text(WinWindowFromID(client, IDW_XFERTEXT)).size(), 199u);
  EXPECT_EQ(pos(msgFrame).cx, 199 * 9 + 125);
  message(nullptr, NULLHANDLE);
}

TEST_F(YieldTest, CancelButtonAndCloseSetStoptransfer) {
  message("Connecting to server.", hwndMain);
  HWND client = WinWindowFromID(msgFrame, FID_CLIENT);
  stoptransfer = 0;
  pm::pmUserClick(WinWindowFromID(client, IDW_XFERCANCEL));
  msleep(10);
  EXPECT_EQ(stoptransfer, 1);

  stoptransfer = 0;
  pm::pmUserClose(msgFrame);
  msleep(10);  // the close
  EXPECT_EQ(stoptransfer, 1);
  msleep(10);  // the quit it leaves for the status frame is dispatched, the program goes on
  EXPECT_EQ(quitnow, 0);
  QMSG q;
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  message(nullptr, hwndMain);
}

TEST_F(YieldTest, TicksAndCommandsThatArriveDuringAYieldAreDropped) {
  // As a command does: the hold is set, then the work yields.
  handlingtimer(1);
  HWND held = txt;
  DosFakeClockAdvanceMs(60000);
  WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(IDM_HELP_ABOUT), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  msleep(10);
  QMSG q;
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));  // both were dispatched...
  EXPECT_TRUE(pm::headless::boxes().empty());               // ...the command did nothing
  EXPECT_EQ(txt, held);                                      // and neither ended the hold
  handlingtimer(0);
}

TEST_F(YieldTest, TimerHold) {
  EXPECT_EQ(handlingtimer(0), 0);  // clearing with none is harmless
  EXPECT_EQ(handlingtimer(3), 0);
  EXPECT_EQ(handlingtimer(1), 1);
  HWND first = txt;
  EXPECT_EQ(handlingtimer(1), 1);
  EXPECT_EQ(txt, first);  // one indicator
  EXPECT_EQ(handlingtimer(3), 1);
  EXPECT_EQ(text(txt), "*Timer Held*");
  SWP s = pos(txt);
  EXPECT_EQ(s.x, 5);
  EXPECT_EQ(s.y, 5);
  EXPECT_EQ(s.cx, 80);
  EXPECT_EQ(s.cy, 13);
  EXPECT_EQ(WinQueryWindow(hwndMain, QW_TOP), txt);
  EXPECT_EQ(handlingtimer(0), 0);
  EXPECT_FALSE(WinIsWindow(hab, first));
}

TEST_F(YieldTest, ProgressField) {
  dispcallback(1, 2);  // no field: nothing
  statwndon();
  ASSERT_NE(statwnd, 0u);
  SWP s = pos(statwnd);
  EXPECT_EQ(s.x, 90);
  EXPECT_EQ(s.y, 5);
  EXPECT_EQ(s.cx, 125);
  EXPECT_EQ(s.cy, 13);
  struct Case {
    long done, total;
    const char *shown;
  } cases[] = {
      {4096, 10000, "4096 / 10000 (40%)"},
      {0, 8192, "0 / 8192 (0%)"},
      {30000000, 40000000, "30000000 / 40000000 (75%)"},  // above 21 MB, no overflow
      {2147483647, 2147483647, "2147483647 / 2147483647 (100%"},  // cut to the 30-byte field text
  };
  for (auto &c : cases) {
    dispcallback(c.done, c.total);
    EXPECT_EQ(text(statwnd), c.shown);
  }
  HWND field = statwnd;
  statwndoff();
  EXPECT_EQ(statwnd, 0u);
  EXPECT_FALSE(WinIsWindow(hab, field));
  statwndoff();
  EXPECT_EQ(xfersize(), 8192);
}

}  // namespace
