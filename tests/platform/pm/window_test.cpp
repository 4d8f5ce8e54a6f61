// Windows: tree, ids, text, state, order, positions, fonts, subclassing, destruction.
#include "pmtest.h"

namespace {

// Drives the window calls against a PmTest fixture and checks the tree, sibling order, layout,
// focus and teardown through the query calls. makeFrame builds a frame whose client runs
// recordProc; the messages that procedure gets are read back with seen() and seenOf(), so tests
// that count messages empty the record once their setup is done. The helper here makes a small
// visible control whose owner is also its parent, on top of its siblings unless told otherwise.
// Subclass procedures watch what the recorder alone would not show, and scripted steps act while a
// modal dialog runs.
HWND child(HWND parent, USHORT id, PCSZ cls = WC_STATIC, HWND behind = HWND_TOP) {
  return WinCreateWindow(parent, cls, "t", WS_VISIBLE, 0, 0, 10, 10, parent, behind, id, nullptr, nullptr);
}

TEST_F(PmTest, TreeIdsAndOrder) {
  HWND client;
  HWND frame = makeFrame(&client);
  ASSERT_NE(frame, 0u);
  EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), client);
  EXPECT_EQ(WinQueryWindow(client, QW_PARENT), frame);
  EXPECT_EQ(WinQueryWindow(frame, QW_PARENT), HWND_DESKTOP);

  // a goes on top, b then goes above it and c goes below both, so the order from the top is b, a,
  // c.
  HWND a = child(client, 1), b = child(client, 2), c = child(client, 3, WC_STATIC, HWND_BOTTOM);
  EXPECT_EQ(WinWindowFromID(client, 2), b);
  EXPECT_EQ(WinWindowFromID(client, 9), 0u);
  EXPECT_EQ(WinQueryWindow(client, QW_TOP), b);
  EXPECT_EQ(WinQueryWindow(client, QW_BOTTOM), c);
  EXPECT_EQ(WinQueryWindow(b, QW_NEXT), a);  // the sibling below
  // Only SWP_ZORDER is set, so the zero position and size are ignored.
  WinSetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
  EXPECT_EQ(WinQueryWindow(client, QW_TOP), c);
  WinSetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_ZORDER);
  EXPECT_EQ(WinQueryWindow(client, QW_BOTTOM), c);
  EXPECT_EQ(WinQueryWindowUShort(b, QWS_ID), 2);
  EXPECT_EQ(WinQueryWindow(a, QW_OWNER), client);
}

TEST_F(PmTest, TextEnableShow) {
  HWND client;
  makeFrame(&client);
  HWND s = child(client, 1);
  EXPECT_TRUE(WinSetWindowText(s, "hello world"));
  char buf[6];
  // Six bytes hold five characters and the NUL. The count returned leaves out the NUL, and the
  // stored text keeps its full length of 11.
  EXPECT_EQ(WinQueryWindowText(s, sizeof buf, buf), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(WinQueryWindowTextLength(s), 11);

  EXPECT_TRUE(WinIsWindowEnabled(s));
  WinEnableWindow(client, FALSE);
  EXPECT_TRUE(WinIsWindowEnabled(s));  // its own state
  EXPECT_FALSE(WinIsWindowEnabled(client));
  WinEnableWindow(client, TRUE);

  EXPECT_TRUE(WinIsWindowVisible(s));
  WinShowWindow(client, FALSE);
  EXPECT_FALSE(WinIsWindowVisible(s));  // a hidden parent hides it
}

TEST_F(PmTest, FrameLaysOutClientAndSendsSize) {
  HWND client;
  HWND frame = makeFrame(&client, FCF_TITLEBAR | FCF_SIZEBORDER);
  SWP swp;
  WinQueryWindowPos(client, &swp);
  // sizing border 4 on each side, title bar 20
  EXPECT_EQ(swp.x, 4);
  // y is measured from the bottom edge, so the title bar at the top takes height from the client
  // without moving its origin.
  EXPECT_EQ(swp.y, 4);
  // The frame is 300 by 200: 300 - 4 - 4 = 292 across, and 200 - 4 - 4 - 20 = 172 up.
  EXPECT_EQ(swp.cx, 292);
  EXPECT_EQ(swp.cy, 172);
  auto sizes = seenOf(WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  // mp2 packs the new width in its low half and the height in its high half. The last WM_SIZE is
  // the one that must agree with the final layout.
  EXPECT_EQ(SHORT1FROMMP(sizes.back().mp2), 292);
  EXPECT_EQ(SHORT2FROMMP(sizes.back().mp2), 172);

  // Creating the frame already recorded WM_SIZE, so the record must be emptied before the move is
  // judged.
  seen().clear();
  WinSetWindowPos(frame, 0, 50, 60, 0, 0, SWP_MOVE);
  EXPECT_TRUE(seenOf(WM_SIZE).empty());  // a move alone changes no size
  WinQueryWindowPos(frame, &swp);
  EXPECT_EQ(swp.x, 50);
  EXPECT_EQ(swp.y, 60);
}

TEST_F(PmTest, MinimiseKeepsThePlacementMaximiseFillsTheScreen) {
  HWND client;
  HWND frame = makeFrame(&client);
  WinSetWindowPos(frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_MINIMIZE | SWP_ZORDER);
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  EXPECT_TRUE(swp.fl & SWP_MINIMIZE);
  EXPECT_EQ(swp.cx, 300);
  EXPECT_EQ(swp.cy, 200);
  EXPECT_EQ(pm::pmTopLevelWindows().front(), frame);

  WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_RESTORE);
  WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
  WinQueryWindowPos(frame, &swp);
  EXPECT_TRUE(swp.fl & SWP_MAXIMIZE);
  EXPECT_EQ(swp.cx, pm::headless::SCREEN_CX);
  EXPECT_EQ(swp.cy, pm::headless::SCREEN_CY);
  // Restoring must bring back the placement from before the maximise, so x is 10 and the width 300
  // again.
  WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_RESTORE);
  WinQueryWindowPos(frame, &swp);
  EXPECT_EQ(swp.x, 10);
  EXPECT_EQ(swp.cx, 300);
}

TEST_F(PmTest, FontsAreInheritedPresentationParameters) {
  HWND client;
  HWND frame = makeFrame(&client);
  HWND s = child(client, 1);
  // The length counts the NUL: six characters and one make 7, and the query through the child
  // returns the same 7.
  WinSetPresParam(frame, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv");
  char buf[20] = {0};
  ULONG id = 0;
  EXPECT_EQ(WinQueryPresParam(s, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, 0), 7u);
  EXPECT_STREQ(buf, "8.Helv");
  // The font was set two levels up, on the frame, so without inheritance the child has nothing to
  // report.
  EXPECT_EQ(WinQueryPresParam(s, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, QPF_NOINHERIT), 0u);
  WinSetPresParam(s, PP_FONTNAMESIZE, 8, (PVOID) "12.Helv");
  pm::WindowInfo info;
  ASSERT_TRUE(pm::pmQueryWindow(s, &info));
  EXPECT_EQ(info.font, "12.Helv");

  HPS hps = WinGetPS(s);
  FONTMETRICS fm;
  ASSERT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
  EXPECT_EQ(fm.lMaxAscender + fm.lMaxDescender, 19);  // 15 + 4 at 12 points
  POINTL pts[4];
  // Three characters give four points, the start of each and the end of the last, so pts[3] is 3 *
  // 9 = 27.
  ASSERT_TRUE(GpiQueryCharStringPos(hps, 0, 3, "abc", nullptr, pts));
  EXPECT_EQ(pts[3].x, 27);  // 9 pixels a character at 12 points
  WinReleasePS(hps);
}

// Kept outside the test because subProc is a plain function and has no other way to reach it. It
// must be assigned before a message is sent to the subclassed window.
MRESULT (*oldProc)(HWND, ULONG, MPARAM, MPARAM);
int subclassed = 0;
// Every message is passed on, counted or not; that is how recordProc still sees WM_USER.
MRESULT subProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER) subclassed++;
  return oldProc(h, msg, mp1, mp2);
}

TEST_F(PmTest, SubclassingKeepsTheFormerProcedure) {
  HWND client;
  makeFrame(&client);
  seen().clear();
  oldProc = WinSubclassWindow(client, subProc);
  EXPECT_EQ(oldProc, recordProc);
  WinSendMsg(client, WM_USER, MPFROMLONG(7), MPVOID);
  EXPECT_EQ(subclassed, 1);
  ASSERT_EQ(seenOf(WM_USER).size(), 1u);  // and the old procedure saw it too
  EXPECT_EQ(LONGFROMMP(seenOf(WM_USER)[0].mp1), 7);
}

TEST_F(PmTest, DestroyTakesChildrenAndOwnedWindowsAndTimers) {
  HWND client;
  HWND frame = makeFrame(&client);
  HWND s = child(client, 1);
  // Its parent is the desktop and only its owner is the frame, so it can go only through
  // ownership, not through the tree.
  HWND owned = WinCreateWindow(HWND_DESKTOP, "Rec", "", 0, 0, 0, 5, 5, frame, HWND_TOP, 0, nullptr, nullptr);
  // With neither parent nor owner in the frame, this one has to survive.
  HWND other = WinCreateWindow(HWND_DESKTOP, "Rec", "", 0, 0, 0, 5, 5, 0, HWND_TOP, 0, nullptr, nullptr);
  WinStartTimer(hab, client, 1, 10);
  seen().clear();
  EXPECT_TRUE(WinDestroyWindow(frame));
  EXPECT_FALSE(WinIsWindow(hab, frame));
  EXPECT_FALSE(WinIsWindow(hab, client));
  EXPECT_FALSE(WinIsWindow(hab, s));
  EXPECT_FALSE(WinIsWindow(hab, owned));
  EXPECT_TRUE(WinIsWindow(hab, other));
  EXPECT_EQ(seenOf(WM_DESTROY).size(), 2u);  // client and the owned window
  // The timer went with its window, so there is nothing left to stop.
  EXPECT_FALSE(WinStopTimer(hab, client, 1));
  EXPECT_FALSE(WinDestroyWindow(frame));
  EXPECT_FALSE(WinSetWindowText(s, "x"));
  // handles are not reused
  HWND again = child(other, 1);
  EXPECT_NE(again, s);
  EXPECT_NE(again, client);
}

TEST_F(PmTest, FocusChangeNotifiesTheFrameWithTheWindowThatLostIt) {
  HWND client;
  HWND frame = makeFrame(&client);
  HWND e1 = WinCreateWindow(client, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 10, 10, client, HWND_TOP, 5, nullptr, nullptr);
  HWND e2 = WinCreateWindow(client, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 10, 10, client, HWND_TOP, 6, nullptr, nullptr);
  // This first focus also activates the frame. The record is emptied afterwards, so only the move
  // from e1 to e2 is counted.
  WinSetFocus(HWND_DESKTOP, e1);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);
  seen().clear();
  // The frame's own procedure gets WM_FOCUSCHANGE; watch it by subclassing.
  static std::vector<std::pair<HWND, HWND>> changes;
  // A lambda that captures nothing is needed for a PFNWP, hence the statics. They outlive the test
  // body, so the list is emptied first.
  changes.clear();
  static PFNWP frameOld;
  frameOld = WinSubclassWindow(frame, [](HWND h, ULONG m, MPARAM a, MPARAM b) -> MRESULT {
    if (m == WM_FOCUSCHANGE) changes.emplace_back(HWNDFROMMP(a), HWNDFROMMP(b));
    return frameOld(h, m, a, b);
  });
  WinSetFocus(HWND_DESKTOP, e2);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), e2);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, e1);
  EXPECT_EQ(changes[0].second, e2);
  auto notes = seenOf(WM_CONTROL);  // the owner (client) hears both fields
  // The field losing the focus reports before the one gaining it.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(SHORT1FROMMP(notes[0].mp1), 5);
  EXPECT_EQ(SHORT2FROMMP(notes[0].mp1), EN_KILLFOCUS);
  EXPECT_EQ(SHORT1FROMMP(notes[1].mp1), 6);
  EXPECT_EQ(SHORT2FROMMP(notes[1].mp1), EN_SETFOCUS);
}

TEST_F(PmTest, AFrameTheUserActivatesGetsItsFocusBackAndADisabledOneItsModalDialog) {
  HWND clientA, clientB;
  HWND a = makeFrame(&clientA), b = makeFrame(&clientB);
  HWND a1 = WinCreateWindow(clientA, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 50, 10, clientA, HWND_TOP, 1, nullptr, nullptr);
  HWND a2 = WinCreateWindow(clientA, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 20, 50, 10, clientA, HWND_TOP, 2, nullptr, nullptr);
  HWND b1 = WinCreateWindow(clientB, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 50, 10, clientB, HWND_TOP, 1, nullptr, nullptr);
  WinSetFocus(HWND_DESKTOP, a1);
  // Focusing a1 and then a2 shows that the frame gives back its last focus, not its first field.
  WinSetFocus(HWND_DESKTOP, a2);
  WinSetFocus(HWND_DESKTOP, b1);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), b);
  pm::pmUserActivate(a);
  pm::headless::dispatchPending();
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), a);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a2);
  pm::pmUserActivate(b);
  pm::headless::dispatchPending();
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b1);

  // While a modal dialog disables its owner, activating the owner activates the dialog.
  static const DLGCONTROLDEF controls[] = {{WC_ENTRYFIELD, "", WS_VISIBLE | WS_TABSTOP, 5, 5, 5, 40, 8}};
  static const DLGTEMPLATEDEF tmpl = {151, "Modal", FS_DLGBORDER, FCF_TITLEBAR, nullptr, 0, 0, 80, 40, controls, 1};
  WinAddDlgTemplate(&tmpl);
  HWND dlg = WinLoadDlg(HWND_DESKTOP, a, nullptr, 0, 151, nullptr);
  // Both steps are queued before WinProcessDlg, which does not return until the dialog is
  // dismissed.
  pm::headless::script([&] {
    // Activating b first takes the activation away from the dialog, so activating its owner has
    // something to bring back.
    pm::pmUserActivate(b);
    pm::pmUserActivate(a);
  });
  pm::headless::script([&] {
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), dlg);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(dlg, 5));
    // This ends the dialog; DID_OK becomes the result of WinProcessDlg.
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
  });
  EXPECT_EQ(WinProcessDlg(dlg), (ULONG)DID_OK);
  // Dismissing a dialog only ends its loop, so the window still has to be destroyed.
  WinDestroyWindow(dlg);
}

TEST_F(PmTest, MapWindowPointsAndDialogUnits) {
  HWND client;
  makeFrame(&client);
  POINTL p{1, 2};
  WinMapWindowPoints(client, HWND_DESKTOP, &p, 1);
  EXPECT_EQ(p.x, 15);  // frame at 10 + border 4 + 1
  EXPECT_EQ(p.y, 16);
  // The units of the default font (10 points: 8 pixels a character, 16 a line), whatever
  // font the window has.
  WinSetPresParam(client, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv");
  POINTL d{8, 16};
  WinMapDlgPoints(client, &d, 1, TRUE);
  EXPECT_EQ(d.x, 16);  // 8 * 8 / 4
  EXPECT_EQ(d.y, 32);  // 16 * 16 / 8
  // FALSE maps pixels back to units: 16 * 4 / 8 = 8 and 32 * 8 / 16 = 16.
  WinMapDlgPoints(client, &d, 1, FALSE);
  EXPECT_EQ(d.x, 8);
  EXPECT_EQ(d.y, 16);
}

}  // namespace
