// Built-in controls and the messages the program sends them; menus; owner drawing.
#include <functional>

#include "pmtest.h"
#include "resources/ids.h"

namespace {

// Drives list boxes, edit fields, buttons, spin buttons and menus through window messages and
// simulated user input, then checks return values, control state and what reached the owner. The
// fixture starts the headless window system and makes a frame whose client records its messages;
// make() gives a control that client as parent and owner, so its notices land in the shared record
// read through seenOf. Tests that count notices clear the record after their setup steps.
// Simulated input is followed by dispatchPending before its results are read. The owner-drawing
// test gives its list a separate owner with its own window procedure.
class ControlsTest : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // Must follow PmTest::SetUp, which registers the "Rec" class that the frame's client is made
    // from.
    frame = makeFrame(&client);
  }
  // The client is passed twice, as parent and as owner: the second is what brings WM_CONTROL and
  // WM_COMMAND to recordProc. Only the height varies, because the number of list lines in view
  // depends on it.
  HWND make(PCSZ cls, ULONG style, USHORT id, LONG cy = 100) {
    return WinCreateWindow(client, cls, "", WS_VISIBLE | style, 0, 0, 100, cy, client, HWND_TOP, id, nullptr,
                           nullptr);
  }
  LONG send(HWND h, ULONG msg, MPARAM a = MPVOID, MPARAM b = MPVOID) { return LONGFROMMR(WinSendMsg(h, msg, a, b)); }
  std::string text(HWND h) {
    char buf[256];
    WinQueryWindowText(h, sizeof buf, buf);
    return buf;
  }
  HWND frame = 0, client = 0;
};

TEST_F(ControlsTest, ListBoxItems) {
  HWND l = make(WC_LISTBOX, 0, 2);
  EXPECT_EQ(send(l, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("b")), 0);
  EXPECT_EQ(send(l, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("d")), 1);
  EXPECT_EQ(send(l, LM_INSERTITEM, MPFROMSHORT(0), MPFROMP("a")), 0);
  // The list holds a, b, d here. Index 2 puts "C" between b and d, so sorting ignores case; by
  // byte value "C" would come before "a" and give 0.
  EXPECT_EQ(send(l, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP("C")), 2);
  EXPECT_EQ(send(l, LM_QUERYITEMCOUNT), 4);
  // Room for two characters and the terminating zero, so "C" fits and "long text" comes back as
  // "lo" with a returned length of 2.
  char buf[3];
  EXPECT_EQ(send(l, LM_QUERYITEMTEXT, MPFROM2SHORT(2, sizeof buf), MPFROMP(buf)), 1);
  EXPECT_STREQ(buf, "C");
  WinSendMsg(l, LM_SETITEMTEXT, MPFROMSHORT(2), MPFROMP("long text"));
  EXPECT_EQ(send(l, LM_QUERYITEMTEXT, MPFROM2SHORT(2, sizeof buf), MPFROMP(buf)), 2);  // cut to the buffer
  EXPECT_STREQ(buf, "lo");
  // The short read above cut only the copy: the item still has all 9 characters.
  EXPECT_EQ(send(l, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(2)), 9);
  // Deleting returns the number of items left, 4 - 1 = 3, not a success flag.
  EXPECT_EQ(send(l, LM_DELETEITEM, MPFROMSHORT(0)), 3);
  EXPECT_EQ(send(l, LM_DELETEALL), TRUE);
  EXPECT_EQ(send(l, LM_QUERYITEMCOUNT), 0);
}

TEST_F(ControlsTest, ListBoxTopIndexIsClamped) {
  HWND l = make(WC_LISTBOX, 0, 2, 40);  // default font: 16 pixels a line, 2 lines in view
  for (int i = 0; i < 10; i++) WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("x"));
  // With 10 items and 2 in view, the last useful top line is 10 - 2 = 8, so 500 becomes 8.
  WinSendMsg(l, LM_SETTOPINDEX, MPFROMSHORT(500), MPVOID);
  EXPECT_EQ(send(l, LM_QUERYTOPINDEX), 8);
  WinSendMsg(l, LM_SETTOPINDEX, MPFROMSHORT(3), MPVOID);
  EXPECT_EQ(send(l, LM_QUERYTOPINDEX), 3);
  // Removing a line above the top shifts the rest up by one, so the top index must drop from 3 to
  // 2.
  WinSendMsg(l, LM_DELETEITEM, MPFROMSHORT(0), MPVOID);
  EXPECT_EQ(send(l, LM_QUERYTOPINDEX), 2);  // the same line stays on top
}

TEST_F(ControlsTest, ListBoxSelection) {
  struct Case {
    ULONG style;
    std::vector<int> select;
    std::vector<int> expected;
  } cases[] = {
      {0, {1, 3}, {3}},                    // single selection keeps the last one
      {LS_MULTIPLESEL, {1, 3}, {1, 3}},    // multiple keeps both
      {LS_MULTIPLESEL, {4, 0, 2}, {0, 2, 4}},
  };
  for (auto &c : cases) {
    HWND l = make(WC_LISTBOX, c.style, 7);
    for (int i = 0; i < 5; i++) WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("x"));
    // The lists of all cases share one record, so it is emptied here to count only the selections
    // below.
    seen().clear();
    for (int s : c.select) WinSendMsg(l, LM_SELECTITEM, MPFROMSHORT(s), MPFROMSHORT(TRUE));
    std::vector<int> got;
    // Each index found is passed back as the place to search on from, until LIT_NONE ends the
    // walk. Results therefore come in index order: selecting 4, 0, 2 reads back as 0, 2, 4.
    for (SHORT i = LIT_FIRST; (i = (SHORT)send(l, LM_QUERYSELECTION, MPFROMSHORT(i))) != LIT_NONE;) got.push_back(i);
    EXPECT_EQ(got, c.expected);
    // In the single-selection case, choosing 3 also drops 1, yet that adds no notice: two
    // selections give two messages.
    EXPECT_EQ(seenOf(WM_CONTROL).size(), c.select.size());  // LN_SELECT to the owner each time
    // LIT_NONE with FALSE clears the whole selection at once, under either style.
    WinSendMsg(l, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMSHORT(FALSE));
    EXPECT_EQ(send(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST)), LIT_NONE);
    WinDestroyWindow(l);
  }
}

TEST_F(ControlsTest, Shorthands) {
  HWND l = make(WC_LISTBOX, LS_MULTIPLESEL, IDC_CATEGORIES);
  EXPECT_EQ(WinInsertLboxItem(l, LIT_END, "a"), 0);
  EXPECT_EQ(WinInsertLboxItem(l, LIT_END, "b"), 1);
  EXPECT_EQ(WinInsertLboxItem(l, LIT_END, "c"), 2);
  WinSendMsg(l, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
  WinSendMsg(l, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  EXPECT_EQ(WinQueryLboxSelectedItem(l), 0);
  // The extra argument is the index to search after, so this skips item 0 and finds 2; without it
  // the search starts at the beginning.
  EXPECT_EQ(WinQueryLboxSelectedItem(l, 0), 2);
  EXPECT_EQ(WinDeleteLboxItem(l, 1), 2);
  EXPECT_EQ(WinQueryLboxCount(l), 2);
  HWND b = make(WC_BUTTON, BS_AUTOCHECKBOX, IDC_ENABLESTART);
  (void)b;
  // The button is found by its id under the client, not by its handle. The result is the state
  // before the change, 0; the new state is read on the next line.
  EXPECT_EQ(WinCheckButton(client, IDC_ENABLESTART, 1), 0);
  EXPECT_EQ(WinQueryButtonCheckstate(client, IDC_ENABLESTART), 1);
}

TEST_F(ControlsTest, MleSelectionAndClipboard) {
  HWND m = make(WC_MLE, MLS_WORDWRAP, 1);
  WinSetWindowText(m, "hello world");
  // Offsets mark gaps between characters and the end is exclusive: 6 to 11 covers the 5 characters
  // of "world".
  WinSendMsg(m, MLM_SETSEL, MPFROMLONG(6), MPFROMLONG(11));
  EXPECT_EQ(send(m, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 6);
  EXPECT_EQ(send(m, MLM_COPY), 5);
  EXPECT_EQ(pm::headless::clipboard(), "world");
  EXPECT_EQ(send(m, MLM_CUT), 5);
  char buf[40];
  WinQueryWindowText(m, sizeof buf, buf);
  EXPECT_STREQ(buf, "hello ");
  // Replaces the "world" left by the cut, so the paste below shows that it reads the current
  // clipboard.
  WinSetClipbrdText(hab, "there");
  // Selects "hello", which the paste replaces rather than pushes along: "hello " becomes "there ".
  WinSendMsg(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(5));
  EXPECT_EQ(send(m, MLM_PASTE), 5);
  WinQueryWindowText(m, sizeof buf, buf);
  EXPECT_STREQ(buf, "there ");
  // selection offsets past the end are clamped
  WinSendMsg(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(999));
  EXPECT_EQ(send(m, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), 6);
}

TEST_F(ControlsTest, ReadOnlyMleCopiesButDoesNotChange) {
  HWND m = make(WC_MLE, MLS_READONLY, 1);
  WinSetWindowText(m, "quote");
  WinSendMsg(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(5));
  // Cutting reports 0 characters removed but still copies: nothing else in this test fills the
  // clipboard before the next check.
  EXPECT_EQ(send(m, MLM_CUT), 0);
  EXPECT_EQ(pm::headless::clipboard(), "quote");
  // The clipboard and the selected text are both "quote", so a paste that did go through would
  // leave the same text. The returned 0 is what tells the two apart.
  EXPECT_EQ(send(m, MLM_PASTE), 0);
  pm::pmUserSetText(m, "typed");
  pm::headless::dispatchPending();
  char buf[20];
  WinQueryWindowText(m, sizeof buf, buf);
  EXPECT_STREQ(buf, "quote");
}

TEST_F(ControlsTest, EntryFieldTextLimit) {
  HWND e = make(WC_ENTRYFIELD, ES_MARGIN, 4);
  WinSetWindowText(e, std::string(40, 'x').c_str());
  EXPECT_EQ(WinQueryWindowTextLength(e), 32);  // the default limit
  // Lowering the limit also shortens text already in the field, here from 32 to 10.
  WinSendMsg(e, EM_SETTEXTLIMIT, MPFROMSHORT(10), MPVOID);
  EXPECT_EQ(WinQueryWindowTextLength(e), 10);
  pm::pmUserSetText(e, "0123456789abc");
  pm::headless::dispatchPending();
  char buf[20];
  WinQueryWindowText(e, sizeof buf, buf);
  EXPECT_STREQ(buf, "0123456789");
  auto notes = seenOf(WM_CONTROL);
  ASSERT_FALSE(notes.empty());
  // The high half of mp1 holds the notice code. Only the last notice is checked, as the earlier
  // changes made by the program may have left others in the record.
  EXPECT_EQ(SHORT2FROMMP(notes.back().mp1), EN_CHANGE);
}

// The program's text is UTF-8: a limit counts bytes, and a cut falls before a character
// that would not fit whole, whichever way the text comes in.
TEST_F(ControlsTest, TextLimitsCountBytesAndCutBeforeACharacterThatWouldNotFit) {
  // The literal is split before the "e" because a hex escape takes every hex digit that follows,
  // and "e" is one.
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln";  // "Grüße aus Köln", 17 bytes
  const std::string dashSmile = "a\xE2\x80\x94\xE2\x98\xBA";             // "a—☺", 7 bytes
  // Each way makes a fresh control, applies the limit and returns what was kept, so one table of
  // limits serves them all.
  struct Case {
    const char *way;
    std::function<std::string(const std::string &text, LONG limit)> put;  // the text the control keeps
  } ways[] = {
      {"set by the program",
       [&](const std::string &t, LONG limit) {
         HWND e = make(WC_ENTRYFIELD, 0, 4);
         WinSendMsg(e, EM_SETTEXTLIMIT, MPFROMSHORT(limit), MPVOID);
         WinSetWindowText(e, t.c_str());
         return text(e);
       }},
      {"typed",
       [&](const std::string &t, LONG limit) {
         HWND e = make(WC_ENTRYFIELD, 0, 4);
         WinSendMsg(e, EM_SETTEXTLIMIT, MPFROMSHORT(limit), MPVOID);
         pm::pmUserSetText(e, t);
         pm::headless::dispatchPending();
         return text(e);
       }},
      {"a limit set after the text",
       [&](const std::string &t, LONG limit) {
         HWND e = make(WC_ENTRYFIELD, 0, 4);
         // At 17 bytes the longest sample is below the default limit of 32, so any cut comes from
         // the limit set next.
         WinSetWindowText(e, t.c_str());
         WinSendMsg(e, EM_SETTEXTLIMIT, MPFROMSHORT(limit), MPVOID);
         return text(e);
       }},
      {"inserted into a multi-line field",
       [&](const std::string &t, LONG limit) {
         HWND m = make(WC_MLE, 0, 5);
         WinSendMsg(m, MLM_SETTEXTLIMIT, MPFROMLONG(limit), MPVOID);
         WinSendMsg(m, MLM_INSERT, MPFROMP(t.c_str()), MPVOID);
         return text(m);
       }},
      {"pasted into a multi-line field",
       [&](const std::string &t, LONG limit) {
         HWND m = make(WC_MLE, 0, 5);
         WinSendMsg(m, MLM_SETTEXTLIMIT, MPFROMLONG(limit), MPVOID);
         WinSetClipbrdText(hab, t.c_str());
         WinSendMsg(m, MLM_PASTE, MPVOID, MPVOID);
         return text(m);
       }},
      {"typed into a multi-line field",
       [&](const std::string &t, LONG limit) {
         HWND m = make(WC_MLE, 0, 5);
         WinSendMsg(m, MLM_SETTEXTLIMIT, MPFROMLONG(limit), MPVOID);
         pm::pmUserSetText(m, t);
         pm::headless::dispatchPending();
         return text(m);
       }},
      {"read into a buffer",
       [&](const std::string &t, LONG limit) {
         HWND m = make(WC_MLE, 0, 5);
         WinSetWindowText(m, t.c_str());
         char buf[64];
         // The size includes the terminating zero, so limit + 1 leaves room for exactly limit
         // bytes. The largest limit, 17, needs 18 of the 64.
         WinQueryWindowText(m, limit + 1, buf);
         return std::string(buf);
       }},
  };
  // In the greeting "ü" takes bytes 3 and 4 and "ß" 5 and 6, so limit 5 keeps 4 bytes. In the
  // other sample the dash takes bytes 2 to 4 and the smile 5 to 7: limit 6 keeps 4 bytes, limit 2
  // only the "a".
  struct Limit {
    const std::string &text;
    LONG limit;
    std::string kept;
  } limits[] = {
      {greeting, 5, "Gr\xC3\xBC"},          // "ß" would need bytes 5 and 6
      {greeting, 6, "Gr\xC3\xBC\xC3\x9F"},  // it fits whole
      {greeting, 17, greeting},
      {dashSmile, 6, "a\xE2\x80\x94"},
      {dashSmile, 2, "a"},
  };
  for (const Case &w : ways) {
    for (const Limit &l : limits) {
      SCOPED_TRACE(std::string(w.way) + ", limit " + std::to_string(l.limit));
      EXPECT_EQ(w.put(l.text, l.limit), l.kept);
    }
  }
}

TEST_F(ControlsTest, SpinButtonLimitsAndValue) {
  HWND s = make(WC_SPINBUTTON, SPBS_NUMERICONLY | SPBS_READONLY, IDC_DAYS);
  // The upper limit goes first, then the lower. The value 30 set next is above 23 and is held to
  // 23.
  WinSendMsg(s, SPBM_SETLIMITS, MPFROMLONG(23), MPFROMLONG(0));
  WinSendMsg(s, SPBM_SETCURRENTVALUE, MPFROMLONG(30), MPVOID);
  // Starts outside the range 0 to 23, so a query that stores nothing cannot pass.
  LONG v = -1;
  WinSendMsg(s, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
  EXPECT_EQ(v, 23);
  WinSendMsg(s, SPBM_SPINDOWN, MPFROMLONG(3), MPVOID);
  WinSendMsg(s, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
  EXPECT_EQ(v, 20);
  // The user's spin gives the new value itself, not a step: 20 + 5 would have ended at 23.
  pm::pmUserSpin(s, 5);
  pm::headless::dispatchPending();
  WinSendMsg(s, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), s);
}

TEST_F(ControlsTest, ButtonsCheckAndRadioGroups) {
  // WS_GROUP starts a group that runs until the next control with that style, so r1, r2 and r3
  // belong together and "other" begins a new one.
  HWND r1 = make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, IDC_TYPE_QUOTE);
  HWND r2 = make(WC_BUTTON, BS_AUTORADIOBUTTON, IDC_TYPE_SOUND);
  HWND r3 = make(WC_BUTTON, BS_AUTORADIOBUTTON, IDC_TYPE_PICTURE);
  HWND other = make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, IDC_CATEGORYNAME);
  HWND box = make(WC_BUTTON, BS_AUTOCHECKBOX | WS_GROUP, IDC_ENABLESTART);
  WinSendMsg(r1, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
  WinSendMsg(other, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
  seen().clear();
  pm::pmUserClick(r3);
  pm::pmUserClick(box);
  pm::headless::dispatchPending();
  EXPECT_EQ(send(r1, BM_QUERYCHECK), 0);
  EXPECT_EQ(send(r2, BM_QUERYCHECK), 0);
  EXPECT_EQ(send(r3, BM_QUERYCHECK), 1);
  EXPECT_EQ(send(other, BM_QUERYCHECK), 1);  // another group
  // Any member can be asked; the answer is the checked button's place in the group counted from 0,
  // so r3 gives 2.
  EXPECT_EQ(send(r1, BM_QUERYCHECKINDEX), 2);
  EXPECT_EQ(send(box, BM_QUERYCHECK), 1);
  auto notes = seenOf(WM_CONTROL);
  // One notice per click: r1 losing its check to r3 adds none.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(SHORT1FROMMP(notes[0].mp1), IDC_TYPE_PICTURE);
  EXPECT_EQ(SHORT2FROMMP(notes[0].mp1), BN_CLICKED);
  EXPECT_TRUE(seenOf(WM_COMMAND).empty());
}

// The first number is the nesting level: level 1 entries go into the submenu of the level 0 entry
// before them. That makes two items on the bar, with two more under "~File".
const MENUITEMDEF testMenu[] = {
    {0, MIS_TEXT | MIS_SUBMENU, 0, 900, "~File"},
    {1, MIS_TEXT, 0, IDM_FILE_CONFIGURE, "~Configure"},
    {1, MIS_TEXT, 0, IDM_FILE_EXIT, "E~xit"},
    {0, MIS_TEXT, 0, IDM_HELP_ABOUT, "~About"},
};

TEST_F(ControlsTest, MenusFromTemplatesAndPopups) {
  WinAddMenuTemplate(77, testMenu, 4);
  // FCF_MENU makes the frame load the menu whose id is the resource id passed below, 77. With 78,
  // further down, the whole window creation fails.
  ULONG fcf = FCF_TITLEBAR | FCF_MENU;
  HWND c2;
  HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Rec", "M", 0, 0, 77, &c2);
  ASSERT_NE(f, 0u);
  HWND bar = WinWindowFromID(f, FID_MENU);
  pm::WindowInfo info;
  ASSERT_TRUE(pm::pmQueryWindow(bar, &info));
  ASSERT_EQ(info.menuItems.size(), 2u);
  EXPECT_EQ(info.menuItems[0].submenu.size(), 2u);
  EXPECT_EQ(info.menuItems[0].submenu[1].text, "E~xit");

  seen().clear();
  pm::pmUserMenuSelect(bar, IDM_FILE_EXIT);
  pm::headless::dispatchPending();
  auto cmds = seenOf(WM_COMMAND);  // through the frame to its client
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].hwnd, c2);
  EXPECT_EQ(SHORT1FROMMP(cmds[0].mp1), IDM_FILE_EXIT);
  EXPECT_EQ(SHORT1FROMMP(cmds[0].mp2), CMDSRC_MENU);

  WinEnableMenuItem(bar, IDM_FILE_CONFIGURE, FALSE);
  seen().clear();
  pm::pmUserMenuSelect(bar, IDM_FILE_CONFIGURE);
  pm::headless::dispatchPending();
  EXPECT_TRUE(seenOf(WM_COMMAND).empty());

  EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Rec", "M", 0, 0, 78, &c2), 0u);  // no such menu

  HWND pop = WinLoadMenu(client, 0, 77);
  // x = 5000 lies beyond the screen, so the constrain flags must bring the popup back within its
  // width.
  ASSERT_TRUE(WinPopupMenu(client, client, pop, 5000, 5, 0, PU_HCONSTRAIN | PU_VCONSTRAIN));
  ASSERT_TRUE(pm::pmQueryWindow(pop, &info));
  EXPECT_TRUE(info.poppedUp);
  EXPECT_LE(info.popupX, pm::headless::SCREEN_CX);
  seen().clear();
  pm::pmUserMenuSelect(pop, IDM_HELP_ABOUT);
  pm::headless::dispatchPending();
  ASSERT_EQ(seenOf(WM_COMMAND).size(), 1u);
  EXPECT_EQ(seenOf(WM_COMMAND)[0].hwnd, client);
  // WindowInfo is a snapshot, so it is queried again to see that the choice closed the popup.
  ASSERT_TRUE(pm::pmQueryWindow(pop, &info));
  EXPECT_FALSE(info.poppedUp);
}

// Window procedure of the list's owner: it sets the line height, draws a fixed text in place of
// the item's own and returns TRUE for an item it has drawn.
MRESULT drawProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_MEASUREITEM) return MRFROM2SHORT(17, 0);
  if (msg == WM_DRAWITEM) {
    OWNERITEM *oi = (OWNERITEM *)PVOIDFROMMP(mp2);
    POINTL p{oi->rclItem.xLeft + 1, oi->rclItem.yBottom + 2};
    GpiCharStringAt(oi->hps, &p, 3, "abc");
    // Leaves 1 if the selection state changed and 0 if not. For the selected line the list then
    // adds the inversion itself; this procedure draws only text.
    oi->fsState = oi->fsState != oi->fsStateOld;  // as the activity list does
    return MRFROMLONG(TRUE);
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

TEST_F(ControlsTest, OwnerDrawnItemsAreDrawnByTheOwner) {
  WinRegisterClass(hab, "Drawer", drawProc, 0, 0);
  // The owner is not the list's parent, so the drawing requests are shown to follow ownership. It
  // exists before the list because it has to answer the request for the line height.
  HWND owner = WinCreateWindow(client, "Drawer", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 9, nullptr, nullptr);
  HWND l = WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE | LS_OWNERDRAW, 0, 0, 100, 100, owner, HWND_TOP, 2,
                           nullptr, nullptr);
  WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("line"));
  pm::WindowInfo info;
  pm::pmQueryWindow(l, &info);
  EXPECT_EQ(info.itemHeight, 17);
  // 17 high, like the measured line, with y counted from the bottom: the text lands at 0 + 1 = 1
  // and 83 + 2 = 85.
  RECTL r{0, 83, 100, 100};
  auto plain = pm::headless::drawListItem(l, 0, r, false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].type, pm::headless::DrawOp::Text);
  EXPECT_EQ(plain[0].text, "abc");
  EXPECT_EQ(plain[0].x, 1);
  EXPECT_EQ(plain[0].y, 85);
  auto sel = pm::headless::drawListItem(l, 0, r, true);
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel[1].type, pm::headless::DrawOp::Invert);
}

}  // namespace
