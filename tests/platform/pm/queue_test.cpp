// The queue: posting and sending, peeking and getting, quit targets, default close,
// timers on the fake clock, input queued by the backend, signals, posts from other
// threads, waiting for descriptors and messages together.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "pmtest.h"

namespace {

TEST_F(PmTest, PostedMessagesComeInOrderSentOnesAtOnce) {
  HWND client;
  makeFrame(&client);
  seen().clear();
  for (int i = 0; i < 3; i++) WinPostMsg(client, WM_USER + i, MPFROMLONG(i), MPVOID);
  EXPECT_TRUE(seenOf(WM_USER).empty());
  WinSendMsg(client, WM_USER + 9, MPVOID, MPVOID);
  EXPECT_EQ(seenOf(WM_USER + 9).size(), 1u);

  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(q.msg, (ULONG)WM_USER);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(q.msg, (ULONG)WM_USER);  // not removed
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, (ULONG)(WM_USER + i));
    EXPECT_EQ(q.hwnd, client);
    WinDispatchMsg(hab, &q);
  }
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(seenOf(WM_USER + 2).size(), 1u);
}

TEST_F(PmTest, FiltersPickMatchingMessages) {
  HWND c1, c2;
  makeFrame(&c1);
  makeFrame(&c2);
  WinPostMsg(c1, WM_USER, MPVOID, MPVOID);
  WinPostMsg(c2, WM_USER + 1, MPVOID, MPVOID);
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab, &q, c2, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.hwnd, c2);
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, WM_USER + 5, WM_USER + 6, PM_REMOVE));
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(q.hwnd, c1);
}

TEST_F(PmTest, CloseByDefaultQuitsTheFrameThatHoldsTheWindow) {
  HWND client;
  HWND frame = makeFrame(&client);
  HWND inner = WinCreateWindow(client, "Rec", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 3, nullptr, nullptr);
  WinSendMsg(inner, WM_CLOSE, MPVOID, MPVOID);
  QMSG q;
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
  EXPECT_EQ(q.hwnd, frame);

  // The frame hands its close to the client; the client's default quits the frame.
  seen().clear();
  WinPostMsg(frame, WM_CLOSE, MPVOID, MPVOID);
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  WinDispatchMsg(hab, &q);
  ASSERT_EQ(seenOf(WM_CLOSE).size(), 1u);
  EXPECT_EQ(seenOf(WM_CLOSE)[0].hwnd, client);
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.hwnd, frame);
}

TEST_F(PmTest, TimersRunOnTheFakeClock) {
  DosFakeClockSet(1000000);
  HWND client;
  makeFrame(&client);
  EXPECT_EQ(WinStartTimer(hab, client, 1, 60000), 1u);
  QMSG q;
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  DosFakeClockAdvanceMs(59999);
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  DosFakeClockAdvanceMs(1);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(q.msg, (ULONG)WM_TIMER);
  EXPECT_EQ(SHORT1FROMMP(q.mp1), 1);

  // Posted messages come first; a late timer makes one message, not one per period.
  WinPostMsg(client, WM_USER, MPVOID, MPVOID);
  DosFakeClockAdvanceMs(5 * 60000);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, (ULONG)WM_USER);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, (ULONG)WM_TIMER);
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));

  EXPECT_TRUE(WinStopTimer(hab, client, 1));
  DosFakeClockAdvanceMs(120000);
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
}

TEST_F(PmTest, WaitingOnTheFakeClockMovesItToTheNextTimer) {
  DosFakeClockSet(5000);
  HWND client;
  makeFrame(&client);
  WinStartTimer(hab, client, 7, 60000);
  int64_t start = DosQuerySysMsec();
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)WM_TIMER);
  EXPECT_EQ(DosQuerySysMsec() - start, 60000);
}

TEST_F(PmTest, WaitingOnTheRealClockSleepsUntilTheTimer) {
  HWND client;
  makeFrame(&client);
  int64_t start = DosQuerySysMsec();  // read before the timer starts, so a tick between cannot shorten it
  WinStartTimer(hab, client, 2, 30);
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)WM_TIMER);
  EXPECT_GE(DosQuerySysMsec() - start, 30);
}

TEST_F(PmTest, ScriptedInputRunsWhileALoopWaits) {
  DosFakeClockSet(5000);
  HWND client;
  HWND frame = makeFrame(&client);
  pm::headless::script([frame] { pm::pmUserClose(frame); });
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));  // the close, posted to the frame
  EXPECT_EQ(q.msg, (ULONG)WM_CLOSE);
  EXPECT_EQ(q.hwnd, frame);
}

TEST_F(PmTest, InputToADisabledWindowIsDropped) {
  HWND client;
  HWND frame = makeFrame(&client);
  HWND b = WinCreateWindow(client, WC_BUTTON, "OK", WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 10, 10, client, HWND_TOP, 42,
                           nullptr, nullptr);
  WinEnableWindow(frame, FALSE);
  pm::pmUserClick(b);
  pm::pmUserClose(frame);
  pm::headless::dispatchPending();
  EXPECT_TRUE(seenOf(WM_COMMAND).empty());
  EXPECT_TRUE(seenOf(WM_CLOSE).empty());
  WinEnableWindow(frame, TRUE);
  pm::pmUserClick(b);
  pm::headless::dispatchPending();
  auto cmds = seenOf(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(cmds[0].mp1), 42);
  EXPECT_EQ(SHORT1FROMMP(cmds[0].mp2), CMDSRC_PUSHBUTTON);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);  // a click gives the button the focus
}

TEST_F(PmTest, TheWindowManagersMovesAndActivationsOfFrames) {
  HWND client1, client2;
  HWND one = makeFrame(&client1), two = makeFrame(&client2);
  WinSetFocus(HWND_DESKTOP, client1);
  // Where the window manager put a frame is taken even while the frame is disabled (the
  // owner of a modal dialog can still be moved by its title bar).
  WinEnableWindow(one, FALSE);
  pm::pmUserMoveSize(one, 40, 50, 320, 210);
  // A disabled frame is not activated; an enabled one is, on top, with the keyboard focus
  // in its client.
  pm::pmUserActivate(two);
  pm::pmUserActivate(one);
  pm::headless::dispatchPending();
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(one, &swp));
  EXPECT_EQ(swp.x, 40);
  EXPECT_EQ(swp.y, 50);
  EXPECT_EQ(swp.cx, 320);
  EXPECT_EQ(swp.cy, 210);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), two);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client2);
  EXPECT_EQ(pm::pmTopLevelWindows().back(), two);  // on top
  // Enabled again, the first is activated; its focus goes to its client.
  WinEnableWindow(one, TRUE);
  pm::pmUserActivate(one);
  pm::headless::dispatchPending();
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), one);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client1);
}

TEST_F(PmTest, SignalsCloseTheChosenFrame) {
  HWND client;
  HWND frame = makeFrame(&client);
  ASSERT_TRUE(WinCloseOnSignal(frame));
  raise(SIGTERM);
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)WM_CLOSE);
  EXPECT_EQ(q.hwnd, frame);
  WinDispatchMsg(hab, &q);
  EXPECT_EQ(seenOf(WM_CLOSE).size(), 1u);
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));  // the client's close quits
  raise(SIGINT);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, (ULONG)WM_CLOSE);
  WinCloseOnSignal(0);
}

// A signal's close comes after the input the backend had already queued (the window
// manager's placement, a click): the program closes with what the screen showed. Posted
// messages keep their order before it.
SWP placeAtClose;
MRESULT placeAtCloseProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CLOSE) WinQueryWindowPos(WinQueryWindow(h, QW_PARENT), &placeAtClose);
  return recordProc(h, msg, mp1, mp2);
}

TEST_F(PmTest, ASignalsCloseComesAfterTheInputQueuedBeforeIt) {
  ASSERT_TRUE(WinRegisterClass(hab, "PlaceAtClose", placeAtCloseProc, 0, 0));
  ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "PlaceAtClose", "Frame", WS_VISIBLE, 0, 0, &client);
  WinSetWindowPos(frame, HWND_TOP, 10, 10, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  ASSERT_TRUE(WinCloseOnSignal(frame));
  pm::headless::dispatchPending();
  seen().clear();
  placeAtClose = SWP{};
  WinPostMsg(client, WM_USER, MPVOID, MPVOID);
  pm::pmUserMoveSize(frame, 120, 90, 400, 250);
  pm::pmUserContextMenu(client, 5, 6);
  WinPostMsg(client, WM_USER + 1, MPVOID, MPVOID);
  raise(SIGTERM);
  QMSG q;
  while (seenOf(WM_CLOSE).empty() && WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
  std::vector<ULONG> order;
  for (const Seen &s : seen()) {
    if (s.msg == WM_USER || s.msg == WM_USER + 1 || s.msg == WM_CONTEXTMENU || s.msg == WM_CLOSE)
      order.push_back(s.msg);
  }
  EXPECT_EQ(order, (std::vector<ULONG>{WM_USER, WM_USER + 1, WM_CONTEXTMENU, WM_CLOSE}));
  EXPECT_EQ(placeAtClose.x, 120);
  EXPECT_EQ(placeAtClose.y, 90);
  EXPECT_EQ(placeAtClose.cx, 400);
  EXPECT_EQ(placeAtClose.cy, 250);
  EXPECT_TRUE(WinSignalReceived());
  WinCloseOnSignal(0);
}

TEST_F(PmTest, PostingToNoWindowFailsExceptTheQueue) {
  EXPECT_FALSE(WinPostMsg(0x7777, WM_USER, MPVOID, MPVOID));
  EXPECT_TRUE(WinPostQueueMsg(0, WM_QUIT, MPVOID, MPVOID));
  QMSG q;
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.hwnd, 0u);
  EXPECT_EQ(WinDispatchMsg(hab, &q), MRVOID);
}

// Each way the window thread's wait ends: something a moment later wakes it, long before
// its deadline, and what woke it is there to read (the wait dispatches nothing).
TEST_F(PmTest, WaitWithDescriptorsEndsForWhatComesFirst) {
  struct Case {
    const char *name;
    std::function<void(HWND frame, HWND client, int pipeWrite)> arrange;  // on the window thread
    std::function<void(HWND client, int pipeWrite)> later;               // on another thread
    LONG result;
    ULONG msg;  // what is there to read afterwards, 0 for nothing
  };
  const Case cases[] = {
      {"descriptor ready", nullptr, [](HWND, int w) { EXPECT_EQ(write(w, "x", 1), 1); }, 1, 0},
      {"post from another thread", nullptr, [](HWND c, int) { WinPostMsg(c, WM_USER + 3, MPVOID, MPVOID); }, 0,
       WM_USER + 3},
      {"signal", [](HWND f, HWND, int) { WinCloseOnSignal(f); }, [](HWND, int) { kill(getpid(), SIGTERM); }, 0,
       WM_CLOSE},
      {"timer due", [](HWND, HWND c, int) { WinStartTimer(0, c, 4, 40); }, nullptr, 0, WM_TIMER},
      {"message already there", [](HWND, HWND c, int) { WinPostMsg(c, WM_USER + 5, MPVOID, MPVOID); }, nullptr, 0,
       WM_USER + 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HWND client;
    HWND frame = makeFrame(&client);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    if (c.arrange) c.arrange(frame, client, p[1]);
    std::thread other([&] {
      usleep(50000);
      if (c.later) c.later(client, p[1]);
    });
    struct pollfd fd = {p[0], POLLIN, 0};
    int64_t start = DosQuerySysMsec();
    LONG r = WinWaitMsgFds(hab, &fd, 1, start + 30000);
    int64_t waited = DosQuerySysMsec() - start;
    other.join();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(fd.revents, c.result ? POLLIN : 0);
    EXPECT_LT(waited, 10000) << "woken, not slept to the deadline";
    QMSG q;
    if (c.msg) {
      ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
      EXPECT_EQ(q.msg, c.msg);
    }
    EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
    EXPECT_TRUE(seen().empty() || seen().back().msg != c.msg) << "nothing dispatched";
    WinCloseOnSignal(0);
    WinStopTimer(hab, client, 4);
    WinDestroyWindow(frame);
    close(p[0]);
    close(p[1]);
  }
}

// A watched descriptor wakes every wait: WinGetMsg's (its ready call posts what the
// loop then gets) and a network wait's (the call runs inside it, the caller's own
// descriptors counted alone); once unwatched it wakes nothing.
TEST_F(PmTest, WatchedDescriptorsWakeEveryWait) {
  HWND client;
  makeFrame(&client);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  struct Ctx {
    int fd;
    HWND client;
    int calls = 0;
  } ctx{p[0], client};
  auto ready = [](void *c) {
    auto *x = static_cast<Ctx *>(c);
    char b;
    if (read(x->fd, &b, 1) == 1) x->calls++;
    WinPostMsg(x->client, WM_USER + 7, MPVOID, MPVOID);
  };
  ASSERT_TRUE(WinWatchFd(hab, p[0], ready, &ctx));
  EXPECT_FALSE(WinWatchFd(hab, p[0], ready, &ctx)) << "watched twice";
  EXPECT_FALSE(WinWatchFd(hab, -1, ready, &ctx));
  std::thread later([&] {
    usleep(50000);
    EXPECT_EQ(write(p[1], "x", 1), 1);
  });
  QMSG q;
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  later.join();
  EXPECT_EQ(q.msg, WM_USER + 7u);
  EXPECT_EQ(ctx.calls, 1);

  int other[2];
  ASSERT_EQ(pipe(other), 0);
  EXPECT_EQ(write(p[1], "y", 1), 1);
  struct pollfd fd = {other[0], POLLIN, 0};
  int64_t start = DosQuerySysMsec();
  EXPECT_EQ(WinWaitMsgFds(hab, &fd, 1, start + 30000), 0);
  EXPECT_LT(DosQuerySysMsec() - start, 10000);
  EXPECT_EQ(fd.revents, 0);
  EXPECT_EQ(ctx.calls, 2);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, WM_USER + 7u);

  WinUnwatchFd(hab, p[0]);
  EXPECT_EQ(write(p[1], "z", 1), 1);
  start = DosQuerySysMsec();
  EXPECT_EQ(WinWaitMsgFds(hab, &fd, 1, start + 100), 0);
  EXPECT_GE(DosQuerySysMsec() - start, 100) << "an unwatched descriptor woke the wait";
  EXPECT_EQ(ctx.calls, 2);
  for (int f : {p[0], p[1], other[0], other[1]}) close(f);
}

// A wait inside a watched descriptor's own ready call (a modal loop the call opened) leaves
// that descriptor out, as the call is not made again within itself; the other watched
// descriptors are served there, and the backend's list says the same.
TEST_F(PmTest, AWatchedDescriptorsCallIsNotRunAgainWithinItself) {
  int a[2], b[2], mine[2];
  ASSERT_EQ(pipe2(a, O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(b, O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(mine, O_NONBLOCK), 0);
  struct Ctx {
    int fd, other, mine;
    int depth = 0, deepest = 0, otherCalls = 0;
    bool listedWhileRunning = true;
  } ctx{a[0], b[0], mine[0]};
  auto readyA = [](void *c) {
    auto *x = static_cast<Ctx *>(c);
    x->deepest = std::max(x->deepest, ++x->depth);
    for (int fd : pm::pmWatchedFds()) x->listedWhileRunning = x->listedWhileRunning && fd != x->fd;
    // Still unread: a nested wait that held it would call this again.
    struct pollfd p = {x->mine, POLLIN, 0};
    EXPECT_EQ(WinWaitMsgFds(0, &p, 1, WINWAIT_FOREVER), 1);
    char ch;
    EXPECT_EQ(read(x->fd, &ch, 1), 1);
    x->depth--;
  };
  auto readyB = [](void *c) {
    auto *x = static_cast<Ctx *>(c);
    char ch;
    if (read(x->other, &ch, 1) == 1) x->otherCalls++;
  };
  ASSERT_TRUE(WinWatchFd(hab, a[0], readyA, &ctx));
  ASSERT_TRUE(WinWatchFd(hab, b[0], readyB, &ctx));
  ASSERT_EQ(write(mine[1], "m", 1), 1);
  ASSERT_EQ(write(b[1], "b", 1), 1);
  ASSERT_EQ(write(a[1], "a", 1), 1);
  // All three are readable before the wait: a's call runs first, and b is served inside it.
  struct pollfd none = {-1, 0, 0};
  EXPECT_EQ(WinWaitMsgFds(hab, &none, 1, WINWAIT_FOREVER), 0);
  EXPECT_EQ(ctx.deepest, 1) << "the call ran within itself";
  EXPECT_TRUE(ctx.listedWhileRunning) << "pmWatchedFds held the descriptor whose call was running";
  EXPECT_EQ(ctx.otherCalls, 1);
  std::vector<int> listed = pm::pmWatchedFds();
  EXPECT_EQ(listed, (std::vector<int>{a[0], b[0]}));
  WinUnwatchFd(hab, a[0]);
  WinUnwatchFd(hab, b[0]);
  for (int f : {a[0], a[1], b[0], b[1], mine[0], mine[1]}) close(f);
}

TEST_F(PmTest, WaitEndsAtItsDeadlineOrAtOnceWhenItHasPassed) {
  HWND client;
  makeFrame(&client);
  int64_t start = DosQuerySysMsec();
  EXPECT_EQ(WinWaitMsgFds(hab, nullptr, 0, start + 30), 0);
  EXPECT_GE(DosQuerySysMsec() - start, 30);
  start = DosQuerySysMsec();
  EXPECT_EQ(WinWaitMsgFds(hab, nullptr, 0, start - 1), 0);
  EXPECT_LT(DosQuerySysMsec() - start, 1000);
}

// Nothing moves a fake clock but the test: a wait on it is a short real one.
TEST_F(PmTest, WaitOnTheFakeClockIsAShortRealSliceThatMovesNoClock) {
  DosFakeClockSet(5000);
  HWND client;
  makeFrame(&client);
  WinStartTimer(hab, client, 1, 60000);
  int64_t fake = DosQuerySysMsec();
  EXPECT_EQ(WinWaitMsgFds(hab, nullptr, 0, fake + 60000), 0);
  EXPECT_EQ(DosQuerySysMsec(), fake);
  QMSG q;
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
}

TEST_F(PmTest, PostsFromAnotherThreadKeepTheirPlaceInTheQueue) {
  HWND client, gone;
  makeFrame(&client);
  HWND goneFrame = makeFrame(&gone);
  WinPostMsg(client, WM_USER + 1, MPVOID, MPVOID);
  std::thread([&] {
    EXPECT_TRUE(WinPostMsg(client, WM_USER + 2, MPVOID, MPVOID));
    EXPECT_TRUE(WinPostMsg(gone, WM_USER + 9, MPVOID, MPVOID));
    EXPECT_TRUE(WinPostQueueMsg(0, WM_USER + 3, MPVOID, MPVOID));
  }).join();
  WinDestroyWindow(goneFrame);  // before the window thread reads: its message is dropped
  WinPostMsg(client, WM_USER + 4, MPVOID, MPVOID);
  std::vector<std::pair<HWND, ULONG>> got;
  QMSG q;
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) got.emplace_back(q.hwnd, q.msg);
  EXPECT_EQ(got, (std::vector<std::pair<HWND, ULONG>>{
                     {client, WM_USER + 1}, {client, WM_USER + 2}, {0, WM_USER + 3}, {client, WM_USER + 4}}));
}

}  // namespace
