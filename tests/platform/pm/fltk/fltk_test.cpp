// The FLTK backend in this process on a private Xvfb: the widgets it makes show the
// program's text as UTF-8, what the user types reaches the program as the UTF-8 typed,
// text limits count bytes, an activity-style list offers the whole text of a line it
// shows cut, the backend reads the window system only through its interface, and
// WinUpdateWindow returns with the screen up to date, a message box's own wait serves
// the watched descriptors, and an open pull-down of a menu bar does not spin on them.
#include <FL/Fl.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Window.H>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/pm/backend.h"
#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/fltk_backend.h"
#include "platform/pm/fltk/views.h"
#include "platform/pm/pm.h"
#include "tests/support/testenv.h"
#include "tests/support/xharness.h"

namespace {

const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln";  // "Grüße aus Köln"
const std::string kDash = "\xE2\x80\x94", kSmile = "\xE2\x98\xBA";     // "—", "☺"

// The owner of the test's list: draws at most 20 bytes of a line and marks a longer one
// cut, as the activity list's owner does with a line wider than the list.
MRESULT ownerProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_MEASUREITEM) return MRFROMLONG(16);
  if (msg == WM_DRAWITEM) {
    auto *oi = static_cast<OWNERITEM *>(PVOIDFROMMP(mp2));
    char t[300];
    WinSendMsg(oi->hwnd, LM_QUERYITEMTEXT, MPFROM2SHORT(oi->idItem, sizeof t), MPFROMP(t));
    LONG n = LONG(strlen(t));
    POINTL p{oi->rclItem.xLeft + 2, oi->rclItem.yBottom + 3};
    GpiCharStringAt(oi->hps, &p, n > 20 ? 20 : n, t);
    if (n > 20) oi->fsAttribute |= LIA_TEXTCUT;
    return MRFROMLONG(TRUE);
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

class FltkBackendTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    ASSERT_TRUE(xvfb.start(800, 600)) << "Xvfb did not start";
    ASSERT_TRUE(screen.open(xvfb.display()));
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    pm::Backend *b = pmCreateFltkBackend();
    ASSERT_NE(b, nullptr);
    pm::WinSetBackend(b);
    hab = WinInitialize(0);
    ASSERT_TRUE(WinRegisterClass(hab, "Owner", ownerProc, 0, 0));
    ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
    frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Owner", "Test", WS_VISIBLE, 0, 0, &client);
    WinSetWindowPos(frame, HWND_TOP, 20, 100, 500, 400, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  }
  void TearDown() override {
    if (hab) WinTerminate(hab);
    screen.close();
    xvfb.stop();
    ZorvikTest::TearDown();
  }
  HWND make(PCSZ cls, ULONG style, LONG y, LONG cy = 24, USHORT id = 1) {
    return WinCreateWindow(client, cls, "", WS_VISIBLE | style, 10, y, 300, cy, client, HWND_TOP, id, nullptr,
                           nullptr);
  }
  // Serves the queue (and so the screen) until done() holds; false after timeoutMs.
  bool until(const std::function<bool()> &done, int timeoutMs = 10000) {
    for (int waited = 0;; waited += 10) {
      QMSG q;
      while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
      if (done()) return true;
      if (waited >= timeoutMs) return false;
      xh::sleepMs(10);
    }
  }
  Fl_Widget *widget(HWND h) {
    pmfltk::Node *n = pmfltk::theBackend ? pmfltk::theBackend->node(h) : nullptr;
    return n ? n->widget : nullptr;
  }
  // The widget's centre on the screen, once it is shown there.
  bool centre(HWND h, int *x, int *y) {
    Fl_Widget *w = nullptr;
    if (!until([&] { return (w = widget(h)) && w->visible_r() && w->window() && w->window()->shown(); })) return false;
    *x = w->window()->x_root() + w->x() + w->w() / 2;
    *y = w->window()->y_root() + w->y() + w->h() / 2;
    return true;
  }
  // Clicks the control (without a window manager the keyboard follows the pointer) and
  // waits until it has the window system's focus.
  bool focusByClick(HWND h) {
    int x, y;
    if (!centre(h, &x, &y)) return false;
    screen.pointTo(x, y);
    screen.click(x, y);
    return until([&] { return WinQueryFocus(HWND_DESKTOP) == h; });
  }
  std::string text(HWND h) {
    char buf[512];
    WinQueryWindowText(h, sizeof buf, buf);
    return buf;
  }

  xh::Xvfb xvfb;
  xh::Screen screen;
  HAB hab = 0;
  HWND frame = 0, client = 0;
};

// The backend knows the window system by backend.h alone: none of the program's calls.
TEST(FltkBackendLayering, ReadsTheWindowSystemOnlyThroughTheBackendInterface) {
  FILE *p = popen("nm -u -C '" ZORVIK_FLTK_ARCHIVE "'", "r");
  ASSERT_NE(p, nullptr);
  std::string calls, line;
  char buf[1024];
  int lines = 0;
  while (fgets(buf, sizeof buf, p)) {
    ++lines;
    line = buf;
    size_t u = line.find(" U ");
    std::string name = u == std::string::npos ? std::string() : line.substr(u + 3);
    if (name.rfind("Win", 0) == 0 || name.rfind("Gpi", 0) == 0) calls += name;
  }
  ASSERT_EQ(pclose(p), 0);
  ASSERT_GT(lines, 10) << "nm read nothing";
  EXPECT_EQ(calls, "");
}

TEST_F(FltkBackendTest, TheProgramsTextShowsAsUtf8AndCodePage850IsConverted) {
  struct Case {
    const char *what;
    std::string program, shown;
  } cases[] = {
      {"UTF-8", kGreeting, kGreeting},
      {"UTF-8 symbols", "a" + kDash + kSmile, "a" + kDash + kSmile},
      {"code page 850", "Caf\x82 K\x94ln", "Caf\xC3\xA9 K\xC3\xB6ln"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HWND st = make(WC_STATIC, SS_TEXT, 300);
    HWND entry = make(WC_ENTRYFIELD, 0, 260);
    HWND mle = make(WC_MLE, MLS_READONLY, 150, 100);
    for (HWND h : {st, entry, mle}) WinSetWindowText(h, c.program.c_str());
    WinSetWindowText(frame, c.program.c_str());
    std::string s, e, m, t;
    until([&] {
      auto *sv = dynamic_cast<pmfltk::StaticView *>(widget(st));
      auto *ev = dynamic_cast<Fl_Input *>(widget(entry));
      auto *mv = dynamic_cast<pmfltk::MleNode *>(widget(mle));
      auto *fw = pmfltk::theBackend->node(frame)->frame;
      if (!sv || !ev || !mv || !fw) return false;
      s = sv->text;
      e = ev->value();
      char *b = mv->text()->text();
      m = b;
      free(b);
      t = fw->label() ? fw->label() : "";
      return s == c.shown && e == c.shown && m == c.shown && t == c.shown;
    });
    EXPECT_EQ(s, c.shown) << "static text";
    EXPECT_EQ(e, c.shown) << "entry field";
    EXPECT_EQ(m, c.shown) << "multi-line field";
    EXPECT_EQ(t, c.shown) << "title";
    // Only what is shown changes: the program keeps its text.
    EXPECT_EQ(text(mle), c.program);
    for (HWND h : {st, entry, mle}) WinDestroyWindow(h);
  }
}

TEST_F(FltkBackendTest, TypedTextReachesTheProgramAsTheUtf8Typed) {
  const std::string typed = kGreeting + " " + kDash + " " + kSmile;
  struct Case {
    const char *what;
    PCSZ cls;
    ULONG style;
  } cases[] = {{"entry field", WC_ENTRYFIELD, 0}, {"multi-line field", WC_MLE, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HWND h = make(c.cls, c.style, 200, 60);
    if (c.cls == WC_ENTRYFIELD) WinSendMsg(h, EM_SETTEXTLIMIT, MPFROMSHORT(45), MPVOID);
    ASSERT_TRUE(focusByClick(h));
    screen.typeText(typed);
    EXPECT_TRUE(until([&] { return text(h) == typed; })) << text(h);
    WinDestroyWindow(h);
  }
}

TEST_F(FltkBackendTest, AnEntryFieldsLimitCountsBytesAndKeepsWholeCharacters) {
  HWND h = make(WC_ENTRYFIELD, 0, 200);
  WinSendMsg(h, EM_SETTEXTLIMIT, MPFROMSHORT(5), MPVOID);
  ASSERT_TRUE(focusByClick(h));
  // "ß" would need bytes 5 and 6: it is taken back; the "e" after it fits.
  screen.typeText("Gr\xC3\xBC\xC3\x9F" "e");
  const std::string kept = "Gr\xC3\xBC" "e";
  EXPECT_TRUE(until([&] { return text(h) == kept; })) << text(h);
  auto *e = dynamic_cast<Fl_Input *>(widget(h));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->value()), kept);
}

TEST_F(FltkBackendTest, AListLineShownCutOffersItsWholeTextAsTooltipAndToCtrlC) {
  HWND list = make(WC_LISTBOX, LS_OWNERDRAW, 100, 120);
  const std::string whole = "12:00:00 -\tA line much longer than its owner draws: " + kGreeting;
  for (std::string item : {std::string("short line"), whole})
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(item.c_str()));
  int x, y;
  ASSERT_TRUE(centre(list, &x, &y));
  Fl_Widget *w = widget(list);
  int top = w->window()->y_root() + w->y() + Fl::box_dy(w->box());
  auto over = [&](int line) {
    screen.pointTo(x, top + line * 16 + 8);
    return until([&] { return Fl_Tooltip::current() == w || line == 0; });
  };
  ASSERT_TRUE(over(1));
  std::string tip = whole;
  tip[tip.find('\t')] = ' ';
  EXPECT_TRUE(until([&] { return w->tooltip() && tip == w->tooltip(); })) << (w->tooltip() ? w->tooltip() : "none");
  // A line shown whole has none.
  screen.pointTo(x, top + 8);
  EXPECT_TRUE(until([&] { return !w->tooltip(); })) << w->tooltip();
  // Ctrl+C copies the chosen line's whole text.
  screen.click(x, top + 16 + 8);
  ASSERT_TRUE(until([&] { return LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)) == 1; }));
  screen.key("c", false, false, true);
  char clip[300] = "";
  EXPECT_TRUE(until([&] { return WinQueryClipbrdText(hab, clip, sizeof clip) > 0 && whole == clip; })) << clip;
}

}  // namespace

// WinUpdateWindow returns once the X server shows the window system's state: another
// client, asking right after it, finds the frame hidden, then shown again, without a wait.
TEST_F(FltkBackendTest, UpdateWindowReturnsWithTheScreenShowingTheChange) {
  ASSERT_TRUE(until([&] { return screen.findWindow("Test") != 0; }));
  WinShowWindow(frame, FALSE);
  WinUpdateWindow(frame);
  EXPECT_EQ(screen.findWindow("Test"), 0u) << "still on the screen";
  WinShowWindow(frame, TRUE);
  WinUpdateWindow(frame);
  EXPECT_NE(screen.findWindow("Test"), 0u) << "not on the screen";
}

// A message box waits in a loop of its own: a watched descriptor (a bus, a hook's end)
// that becomes readable while it is open has its ready call run there, before the box is
// closed. Here that call closes the box; when it never comes, the window manager's close
// ends the box after the wait for the call has ended in vain.
TEST_F(FltkBackendTest, AMessageBoxServesTheWatchedDescriptorsWhileItIsOpen) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  struct Ctx {
    int fd = -1;
    std::atomic<int> calls{0};
    bool boxOpen = false;
  } ctx;
  ctx.fd = p[0];
  auto ready = [](void *c) {
    auto *x = static_cast<Ctx *>(c);
    char b;
    if (read(x->fd, &b, 1) != 1) return;
    for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w)) {
      if (w->label() && std::string(w->label()) == "Waiting" && w->shown()) {
        x->boxOpen = true;
        w->do_callback();  // as the window manager's close does
      }
    }
    x->calls++;
  };
  ASSERT_TRUE(WinWatchFd(hab, p[0], ready, &ctx));
  xh::Screen user;
  ASSERT_TRUE(user.open(xvfb.display()));
  std::thread writer([&] {
    unsigned long box = user.waitWindow("Waiting");
    if (!box) return;
    EXPECT_EQ(write(p[1], "x", 1), 1);
    if (!xh::waitUntil([&] { return ctx.calls > 0; })) user.sendClose(box);
  });
  ULONG r = WinMessageBox(HWND_DESKTOP, frame, "A descriptor is watched meanwhile.", "Waiting", 1, MB_OKCANCEL);
  writer.join();
  user.close();
  EXPECT_EQ(ctx.calls, 1) << "the watched descriptor was not served while the box was open";
  EXPECT_TRUE(ctx.boxOpen) << "its call ran after the box had gone";
  EXPECT_EQ(r, ULONG(MBID_CANCEL));
  WinUnwatchFd(hab, p[0]);
  close(p[0]);
  close(p[1]);
}

// A pull-down of a frame's menu bar runs FLTK's menu loop inside the window system's wait
// for the watched descriptors. One that becomes readable meanwhile must not keep that loop
// from sleeping: the program's thread uses a small part of the wall time while the menu
// stays open, and the descriptor is served once the menu has closed.
TEST_F(FltkBackendTest, AnOpenMenuBarPullDownSleepsWhileAWatchedDescriptorIsReadable) {
  static const MENUITEMDEF kMenu[] = {
      {0, MIS_TEXT | MIS_SUBMENU, 0, 900, "~File"},
      {1, MIS_TEXT, 0, 901, "~Open"},
      {1, MIS_TEXT, 0, 902, "E~xit"},
  };
  ASSERT_TRUE(WinAddMenuTemplate(78, kMenu, 3));
  ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_MENU;
  HWND menuClient = 0;
  HWND menuFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Owner", "Menus", 0, 0, 78, &menuClient);
  ASSERT_NE(menuFrame, 0u);
  WinSetWindowPos(menuFrame, HWND_TOP, 530, 100, 260, 300, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  HWND bar = WinWindowFromID(menuFrame, FID_MENU);
  Fl_Widget *w = nullptr;
  ASSERT_TRUE(until([&] { return (w = widget(bar)) && w->visible_r() && w->window() && w->window()->shown(); }));
  // Over the bar's first title.
  const int titleX = w->window()->x_root() + w->x() + 14, titleY = w->window()->y_root() + w->y() + w->h() / 2;

  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  struct Ctx {
    int fd = -1;
    HWND post = 0;
    std::atomic<int> calls{0};
  } ctx;
  ctx.fd = p[0];
  ctx.post = menuClient;
  auto ready = [](void *c) {
    auto *x = static_cast<Ctx *>(c);
    char b;
    if (read(x->fd, &b, 1) != 1) return;
    x->calls++;
    WinPostMsg(x->post, WM_QUIT, MPVOID, MPVOID);  // ends the test's message loop
  };
  ASSERT_TRUE(WinWatchFd(hab, p[0], ready, &ctx));

  clockid_t programClock;
  ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &programClock), 0);
  auto programCpu = [&] {
    struct timespec t;
    clock_gettime(programClock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  auto wall = [] {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  xh::Screen user;
  ASSERT_TRUE(user.open(xvfb.display()));
  bool opened = false;
  double cpuUsed = 0, wallUsed = 0;
  std::thread person([&] {
    int before = user.viewableTopLevels();
    user.click(titleX, titleY);
    opened = xh::waitUntil([&] { return user.viewableTopLevels() > before; });
    EXPECT_EQ(write(p[1], "x", 1), 1);  // served at the latest when the menu closes
    if (!opened) return;
    // The program's processor time while the menu is open with the descriptor readable.
    double cpu0 = programCpu(), wall0 = wall();
    while (wall() - wall0 < 0.5) xh::sleepMs(20);
    cpuUsed = programCpu() - cpu0;
    wallUsed = wall() - wall0;
    user.key("Escape");
  });
  QMSG q;
  while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);
  person.join();
  user.close();
  EXPECT_TRUE(opened) << "the menu bar's pull-down did not open";
  EXPECT_EQ(ctx.calls, 1);
  if (opened) {
    EXPECT_LT(cpuUsed, 0.2 * wallUsed) << "the open menu's wait spun: " << cpuUsed << " s of processor time in "
                                        << wallUsed << " s";
  }
  WinUnwatchFd(hab, p[0]);
  close(p[0]);
  close(p[1]);
  WinDestroyWindow(menuFrame);
}

// A watched descriptor's call that waits itself (a bus call waiting for its answer) while a
// message box is open takes the other watched descriptors into that wait for its time only:
// after it the box's own wait serves them again. No call is made for a descriptor that is
// not readable (a hook's end read when it has not ended would wait for it).
TEST_F(FltkBackendTest, AMessageBoxServesTheWatchedDescriptorsAfterAWaitInsideOneOfTheirCalls) {
  int a[2], b[2], c[2];
  ASSERT_EQ(pipe2(a, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(b, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(c, O_CLOEXEC | O_NONBLOCK), 0);
  struct Ctx {
    int a = -1, b = -1, c = -1;
    std::atomic<int> waits{0}, closes{0}, idle{0};
    bool boxOpen = false;
  } ctx;
  ctx.a = a[0];
  ctx.b = b[0];
  ctx.c = c[0];
  // a: waits for c, which is readable already.
  auto waiter = [](void *p) {
    auto *x = static_cast<Ctx *>(p);
    char ch;
    if (read(x->a, &ch, 1) != 1) {
      x->idle++;
      return;
    }
    struct pollfd fd = {x->c, POLLIN, 0};
    for (int i = 0; i < 100 && !(fd.revents & POLLIN); i++)
      WinWaitMsgFds(0, &fd, 1, WINWAIT_FOREVER);  // c is readable: no wait
    if (fd.revents & POLLIN) x->waits++;
  };
  // b: closes the box.
  auto closer = [](void *p) {
    auto *x = static_cast<Ctx *>(p);
    char ch;
    if (read(x->b, &ch, 1) != 1) {
      x->idle++;
      return;
    }
    for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w)) {
      if (w->label() && std::string(w->label()) == "Nested" && w->shown()) {
        x->boxOpen = true;
        w->do_callback();
      }
    }
    x->closes++;
  };
  ASSERT_TRUE(WinWatchFd(hab, a[0], waiter, &ctx));
  ASSERT_TRUE(WinWatchFd(hab, b[0], closer, &ctx));
  ASSERT_EQ(write(c[1], "x", 1), 1);
  xh::Screen user;
  ASSERT_TRUE(user.open(xvfb.display()));
  std::thread writer([&] {
    unsigned long box = user.waitWindow("Nested");
    if (!box) return;
    EXPECT_EQ(write(a[1], "x", 1), 1);
    bool waited = xh::waitUntil([&] { return ctx.waits > 0; });
    EXPECT_EQ(write(b[1], "x", 1), 1);
    if (!waited || !xh::waitUntil([&] { return ctx.closes > 0; }, 10000)) user.sendClose(box);
  });
  ULONG r = WinMessageBox(HWND_DESKTOP, frame, "Two descriptors are watched meanwhile.", "Nested", 1, MB_OKCANCEL);
  writer.join();
  user.close();
  EXPECT_EQ(ctx.waits, 1) << "the first descriptor's call did not end its own wait";
  EXPECT_EQ(ctx.closes, 1);
  EXPECT_EQ(ctx.idle, 0) << "a call was made for a descriptor that was not readable";
  EXPECT_TRUE(ctx.boxOpen) << "the second descriptor was served only after the box had gone";
  EXPECT_EQ(r, ULONG(MBID_CANCEL));
  for (int fd : {a[0], b[0]}) WinUnwatchFd(hab, fd);
  for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1]}) close(fd);
}
