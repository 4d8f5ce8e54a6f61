// The main window: layout, the 200-pixel minimum, placement in the settings file,
// commands under the timer hold, pop-up menus, notice boxes and painting.
#include "app/mainwnd.h"

#include <sys/stat.h>

#include <fstream>
#include <utility>

#include "tests/support/clienttest.h"
#include "resources/ids.h"

namespace {

// Drives the running client the way a user would (sizing, menus, closing, pop-ups) and reads the
// effect back from window positions, settings, recorded boxes and drawing. The client is already
// up when a test body begins, so the placement 80, 137, 456, 260 recurs as the untouched state.
// Posted messages take effect in dispatchPending, which therefore stands between an action and its
// checks; WinSendMsg needs no such turn, since it returns after the message is handled.
class MainWndTest : public AppTest {
 protected:
  void sizeFrame(LONG x, LONG y, LONG cx, LONG cy) {
    pm::pmUserMoveSize(hwndMainFrame, x, y, cx, cy);
    pm::headless::dispatchPending();
  }
  // Positions are relative to the parent, and Presentation Manager counts y upward from the
  // parent's bottom edge: a child at y 5 sits near the bottom of the client.
  void expectPos(HWND h, LONG x, LONG y, LONG cx, LONG cy) {
    SWP s = pos(h);
    EXPECT_EQ(s.x, x);
    EXPECT_EQ(s.y, y);
    EXPECT_EQ(s.cx, cx);
    EXPECT_EQ(s.cy, cy);
  }
  // Compares the values in force as text. They can differ from the file's bytes: in the read-only
  // case below cfg gives the new placement while the file stays as it was.
  void expectStored(const char *x, const char *y, const char *cx, const char *cy) {
    EXPECT_EQ(cfg("WindowLeft"), x);
    EXPECT_EQ(cfg("WindowTop"), y);
    EXPECT_EQ(cfg("WindowWidth"), cx);
    EXPECT_EQ(cfg("WindowHeight"), cy);
  }
};

TEST_F(MainWndTest, FirstStartUsesAndStoresTheDefaults) {
  expectPos(hwndMainFrame, 80, 137, 456, 260);
  expectStored("80", "137", "456", "260");
  // client 448 x 212 inside the sizing border, title bar and menu bar
  expectPos(hwndMain, 4, 4, 448, 212);
  // The version text starts 140 pixels left of the client's right edge: 448 - 140 = 308. The list
  // and the quote pane leave 5 pixels at each side, 448 - 10 = 438, and the pane takes the height
  // left above y 125 less 5 at the top: 212 - 125 - 5 = 82.
  expectPos(child(IDW_VERSION), 308, 5, 150, 13);
  expectPos(child(IDW_LOG), 5, 20, 438, 100);
  expectPos(child(IDW_QUOTE), 5, 125, 438, 82);
}

// Stored sizes the window cannot take: brought between 200 pixels and the screen, and
// stored so; the place is kept.
class StoredSizeTest : public MainWndTest, public testing::WithParamInterface<std::pair<const char *, const char *>> {
 protected:
  // Must run before the client starts, which reads the placement then. The stream is a temporary,
  // so the file is flushed and closed when the statement ends.
  void beforeStart() override {
    std::ofstream(cwd + "/zorvik.cfg")
        << "WindowLeft=30\r\nWindowTop=40\r\nWindowWidth=" << GetParam().first << "\r\nWindowHeight=" << GetParam().second
        << "\r\n";
  }
};

// Checks bounds rather than exact sizes, since one body serves every pair. The stored text must
// equal the size in use, so unusable text such as "garbage" does not survive the start.
TEST_P(StoredSizeTest, IsBroughtOntoTheScreenAndStored) {
  SWP s = pos(hwndMainFrame);
  EXPECT_GE(s.cx, 200);
  EXPECT_GE(s.cy, 200);
  EXPECT_LE(s.cx, pm::headless::SCREEN_CX);
  EXPECT_LE(s.cy, pm::headless::SCREEN_CY);
  EXPECT_EQ(cfg("WindowWidth"), std::to_string(s.cx));
  EXPECT_EQ(cfg("WindowHeight"), std::to_string(s.cy));
  EXPECT_EQ(cfg("WindowLeft"), "30");
}

// Pairs are width, then height, and cover text, negative, zero, too small and too large. make_pair
// turns literals of different lengths into const char *, which gives the pairs the one type the
// parameter needs.
INSTANTIATE_TEST_SUITE_P(Sizes, StoredSizeTest,
                         testing::Values(std::make_pair("garbage", "40"), std::make_pair("-5", "0"),
                                         std::make_pair("60", "garbage"), std::make_pair("99999", "99999")));

// The frame takes 8 pixels of width and 48 of height, so 308 x 348 leaves a client of 300 x 300.
// The same offsets then give 300 - 140 = 160 for the version text and 300 - 130 = 170 for the
// quote pane's height.
TEST_F(MainWndTest, LayoutOfAThreeHundredSquareClient) {
  sizeFrame(80, 137, 308, 348);
  expectPos(hwndMain, 4, 4, 300, 300);
  expectPos(child(IDW_VERSION), 160, 5, 150, 13);
  EXPECT_EQ(WinQueryWindow(hwndMain, QW_TOP), child(IDW_VERSION));  // on top of its siblings
  expectPos(child(IDW_LOG), 5, 20, 290, 100);
  expectPos(child(IDW_QUOTE), 5, 125, 290, 170);
  expectStored("80", "137", "308", "348");
}

// A height of 150 leaves a client 102 high, enough for the minimum to be applied. The frame grows
// upward from its lower left corner, so 30, 40 stays; the pane gets 200 - 48 - 130 = 22.
TEST_F(MainWndTest, FramesLowerThanTwoHundredGrowBack) {
  sizeFrame(30, 40, 400, 150);
  expectPos(hwndMainFrame, 30, 40, 400, 200);
  expectStored("30", "40", "400", "200");
  expectPos(child(IDW_QUOTE), 5, 125, 382, 22);
}

// Below a certain client size the resize is ignored altogether: settings and children keep what
// the start gave them, though the frame itself stays small.
TEST_F(MainWndTest, SmallClientsAreNeitherLaidOutNorStored) {
  struct Case {
    LONG cx, cy;
  } cases[] = {{97, 150}, {400, 100}, {97, 100}};  // client 89 wide; 52 high; both
  for (auto &c : cases) {
    // Packs both sizes into one number for the failure message: 97 and 150 show as 97150.
    SCOPED_TRACE(c.cx * 1000 + c.cy);
    sizeFrame(10, 10, c.cx, c.cy);
    expectPos(hwndMainFrame, 10, 10, c.cx, c.cy);  // no 200 minimum either
    expectStored("80", "137", "456", "260");
    expectPos(child(IDW_LOG), 5, 20, 438, 100);
  }
}

// A settings file that cannot take the placement: the window keeps it for the run, and
// the activity list says so once.
TEST_F(MainWndTest, APlacementThatCannotBeStoredIsSaidOnce) {
  const std::string path = cwd + "/zorvik.cfg", before = readFile(path);
  chmod(path.c_str(), 0444);
  sizeFrame(100, 150, 500, 300);
  // A second failed store is needed to show that the notice is not repeated.
  sizeFrame(110, 160, 510, 310);
  EXPECT_EQ(readFile(path), before);
  expectStored("110", "160", "510", "310");  // held for the rest of the run
  std::vector<std::string> lines;
  HWND list = child(IDW_LOG);
  LONG n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
  for (LONG i = 0; i < n; i++) {
    char line[300];
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof line), MPFROMP(line));
    std::string t = line;
    // Drops what precedes the message in the list line: the cut falls just after the "-" and the
    // tab, hence the 2.
    if (t.find("zorvik.cfg") != std::string::npos) lines.push_back(t.substr(t.find("-\t") + 2));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"The settings could not be stored in zorvik.cfg (the file is "
                                             "read-only): they are kept until Zorvik ends."}));
  chmod(path.c_str(), 0644);
}

// The maximised size is stored like any other placement. The list is 1024 - 8 - 10 = 1006 wide.
TEST_F(MainWndTest, MaximisingLaysOutAndStoresThatPlacement) {
  pm::pmUserFrameState(hwndMainFrame, SWP_MAXIMIZE);
  pm::headless::dispatchPending();
  expectStored("0", "0", "1024", "768");
  expectPos(child(IDW_LOG), 5, 20, 1006, 100);
}

TEST_F(MainWndTest, ExitStoresThePlacementAndQuits) {
  sizeFrame(100, 150, 500, 300);
  // Sizing has already stored 100, so a false value is put in its place: only a fresh store at
  // exit can bring 100 back.
  Write_Config("WindowLeft", "1", "zorvik.cfg");
  pm::WindowInfo frame;
  ASSERT_TRUE(pm::pmQueryWindow(hwndMainFrame, &frame));
  pm::pmUserMenuSelect(frame.menu, IDM_FILE_EXIT);
  pm::headless::dispatchPending();
  expectStored("100", "150", "500", "300");
  QMSG q;
  // WinGetMsg returns FALSE for WM_QUIT alone, and q.hwnd shows that it was addressed to the
  // frame.
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.hwnd, hwndMainFrame);
}

TEST_F(MainWndTest, WindowManagerCloseAlsoStoresAndQuits) {
  Write_Config("WindowWidth", "1", "zorvik.cfg");
  pm::pmUserClose(hwndMainFrame);
  pm::headless::dispatchPending();
  EXPECT_EQ(cfg("WindowWidth"), "456");
  QMSG q;
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.hwnd, hwndMainFrame);
}

TEST_F(MainWndTest, CommandsAreDroppedWhileTheHoldIsSet) {
  handlingtimer(1);
  // txt is compared before and after, which shows whether the dropped command replaced or released
  // the hold.
  HWND held = txt;
  WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(IDM_HELP_ABOUT), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  pm::headless::dispatchPending();
  EXPECT_TRUE(pm::headless::boxes().empty());
  EXPECT_EQ(txt, held);  // the dropped command leaves the hold alone
  handlingtimer(0);

  WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(IDM_HELP_ABOUT), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  pm::headless::dispatchPending();
  ASSERT_EQ(pm::headless::boxes().size(), 1u);
  const auto &box = pm::headless::boxes()[0].request;
  EXPECT_EQ(box.title, "Zorvik");
  EXPECT_EQ(box.id, 1001u);
  EXPECT_EQ(box.owner, hwndMainFrame);
  EXPECT_EQ(box.style, MB_OK | MB_NOICON | MB_APPLMODAL);
  // rfind with start 0 can match only at the very beginning, so this is a prefix test; the text
  // after the version line is left open.
  EXPECT_EQ(box.text.rfind("Zorvik Client for OS/2\nVersion 1.30 2/28/98\n", 0), 0u);
  EXPECT_EQ(box.text.back(), '\n');
  EXPECT_EQ(handlingtimer(3), 0);  // cleared after the command
}

TEST_F(MainWndTest, TimerTicksRunUnderTheHoldAndAreDroppedWhileHeld) {
  handlingtimer(1);
  HWND held = txt;
  WinSendMsg(hwndMain, WM_TIMER, MPFROMSHORT(IDT_SCHEDULER), MPVOID);
  EXPECT_EQ(txt, held);  // dropped: the hold is the one set before
  handlingtimer(0);
  // With the hold free the tick is handled, and the hold must be free again once the call returns.
  WinSendMsg(hwndMain, WM_TIMER, MPFROMSHORT(IDT_SCHEDULER), MPVOID);
  EXPECT_EQ(handlingtimer(3), 0);
}

TEST_F(MainWndTest, QuotePanePopupCopiesTheSelection) {
  HWND quote = child(IDW_QUOTE);
  WinSetWindowText(quote, "To be or not to be");
  // The selection runs from offset 0 up to but not including 5, which is "To be".
  WinSendMsg(quote, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(5));
  pm::pmUserContextMenu(quote, 10, 20);
  pm::headless::dispatchPending();
  HWND menu = pm::headless::poppedMenu();
  ASSERT_NE(menu, 0u);
  pm::WindowInfo m;
  pm::pmQueryWindow(menu, &m);
  ASSERT_EQ(m.menuItems.size(), 2u);
  EXPECT_EQ(m.menuItems[0].text, "~Copy Text");
  EXPECT_EQ(m.menuItems[1].text, "~Get New Quote");
  EXPECT_EQ(m.owner, hwndMain);
  EXPECT_EQ(m.font, "8.Helv");
  POINTL at{10, 20};
  // The click is given relative to the pane but the menu is placed on the desktop, so the point is
  // mapped before comparing.
  WinMapWindowPoints(quote, HWND_DESKTOP, &at, 1);
  EXPECT_EQ(m.popupX, at.x);

  pm::pmUserMenuSelect(menu, IDM_COPY);
  pm::headless::dispatchPending();
  EXPECT_EQ(pm::headless::clipboard(), "To be");

  // a second pop-up replaces the first menu
  pm::pmUserContextMenu(quote, 10, 20);
  pm::headless::dispatchPending();
  EXPECT_FALSE(WinIsWindow(hab, menu));
  EXPECT_NE(pm::headless::poppedMenu(), 0u);
}

TEST_F(MainWndTest, CommentFieldPopupGoesToItsDialog) {
  WinRegisterClass(hab, "Dlg300", Counter::proc, 0, 0);
  Counter::count() = 0;
  // A plain window with the dialog's id stands in for the comment dialog; it is also the field's
  // owner, and the menu is expected to name it as owner instead of the main window.
  HWND dlg = WinCreateWindow(HWND_DESKTOP, "Dlg300", "", WS_VISIBLE, 0, 0, 200, 200, 0, HWND_TOP, IDD_COMMENT, nullptr,
                             nullptr);
  HWND field = WinCreateWindow(dlg, WC_MLE, "", WS_VISIBLE, 5, 5, 100, 100, dlg, HWND_TOP, IDC_COMMENT, nullptr, nullptr);
  oldcommentbox = WinSubclassWindow(field, commenthandler);
  pm::pmUserContextMenu(field, 1, 1);
  pm::headless::dispatchPending();
  HWND menu = pm::headless::poppedMenu();
  ASSERT_NE(menu, 0u);
  pm::WindowInfo m;
  pm::pmQueryWindow(menu, &m);
  ASSERT_EQ(m.menuItems.size(), 3u);
  EXPECT_EQ(m.menuItems[1].text, "Cu~t to clipboard");
  EXPECT_EQ(m.owner, dlg);
  static std::vector<USHORT> cmds;
  // A window procedure is a plain function pointer, so the lambda can capture nothing; cmds and
  // old are static for that reason. Each message is passed on after WM_COMMAND is noted.
  static PFNWP old = WinSubclassWindow(dlg, [](HWND h, ULONG msg, MPARAM a, MPARAM b) -> MRESULT {
    if (msg == WM_COMMAND) cmds.push_back(SHORT1FROMMP(a));
    return old(h, msg, a, b);
  });
  pm::pmUserMenuSelect(menu, IDM_CUT);
  pm::headless::dispatchPending();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], IDM_CUT);
}

TEST_F(MainWndTest, NoticeBoxAndPaint) {
  error("Transfer Cancelled.");
  ASSERT_EQ(pm::headless::boxes().size(), 1u);
  const auto &box = pm::headless::boxes()[0].request;
  EXPECT_EQ(box.title, "Zorvik");
  EXPECT_EQ(box.text, "Transfer Cancelled.");
  EXPECT_EQ(box.id, 263u);
  EXPECT_EQ(box.owner, 0u);
  EXPECT_EQ(box.style, MB_OK | MB_NOICON | MB_SYSTEMMODAL | MB_MOVEABLE);

  // Painting is one white fill of the whole client, 448 x 212 at the starting size; the child
  // windows' own drawing is not part of it.
  auto ops = pm::headless::paintWindow(hwndMain);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].type, pm::headless::DrawOp::Fill);
  EXPECT_EQ(ops[0].rgb, 0xFFFFFFu);
  EXPECT_EQ(ops[0].rect.xRight, 448);
  EXPECT_EQ(ops[0].rect.yTop, 212);
}

}  // namespace
