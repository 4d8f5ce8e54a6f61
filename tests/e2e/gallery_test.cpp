// The FLTK backend on a real X server: a small pm program (gallery.cpp) shows every
// control class; the tests look at the pixels and click, type and close, and read
// which pm messages the program received.
#include <gtest/gtest.h>

#include "tests/e2e/galleryids.h"
#include "tests/e2e/gui.h"

namespace {

class Gallery : public GuiTest {
 protected:
  void start(const std::vector<std::string> &args = {}) {
    std::vector<std::string> argv{ZORVIK_GALLERY};
    argv.insert(argv.end(), args.begin(), args.end());
    launch(argv);
    ASSERT_NE(waitLine("READY"), "") << output();
    rects = parseRects(output());
    win = screen.waitWindow("Gallery");
    ASSERT_NE(win, 0u) << output() << "\nGallery window, viewable or not: " << screen.findWindow("Gallery", false)
                       << ", its WM_STATE " << screen.wmState(screen.findWindow("Gallery", false))
                       << (underWm ? wm.running() ? ", openbox runs" : ", openbox has ended" : "") << "\n"
                       << readFile(hostPath("openbox.txt"));
    // Under a window manager the keyboard is the window's once the manager has focused it.
    if (underWm) {
      ASSERT_TRUE(screen.waitFocus(win)) << output();
    }
    xh::Rect g = screen.geometry(win);
    screen.pointTo(g.x + g.w - 20, g.y + g.h - 10);  // the keyboard goes where the pointer is
  }
  // Opens the gallery's dialog from its File menu with the keyboard; its window, 0 when
  // it did not come up (the test has failed then). Its controls' rectangles in dialogRects.
  unsigned long openDialog() {
    EXPECT_TRUE(menuKeys("f", "d"));
    EXPECT_NE(waitLine("INITDLG"), "") << output();
    unsigned long dlg = screen.waitWindow("Gallery Dialog");
    EXPECT_NE(dlg, 0u);
    dialogRects = parseRects(output());
    // Under a window manager the keyboard is the dialog's once the manager has focused it.
    if (dlg != 0 && underWm && !screen.waitFocus(dlg)) {
      ADD_FAILURE() << "the window manager did not focus the dialog";
      return 0;
    }
    return dlg;
  }
  std::map<int, xh::Rect> dialogRects;
  // Centre of control id.
  int cx(int id) { return rects[id].x + rects[id].w / 2; }
  int cy(int id) { return rects[id].y + rects[id].h / 2; }
  std::map<int, xh::Rect> rects;
  unsigned long win = 0;
};

TEST_F(Gallery, FrameAndControlsStandWhereTheWindowSystemPlacedThem) {
  start();
  // Frame (60, 100) 520 x 320 on a 768-pixel screen, y upward: the window manager's part
  // (4-pixel border, 20-pixel title bar) is left out, the menu bar and client are ours.
  xh::Rect g = screen.geometry(win);
  EXPECT_EQ(g.x, 64);
  EXPECT_EQ(g.y, 768 - (100 + 320) + 24);
  EXPECT_EQ(g.w, 512);
  EXPECT_EQ(g.h, 320 - 8 - 20);
  // The client lies under the 20-pixel menu bar.
  EXPECT_EQ(rects[0].x, g.x);
  EXPECT_EQ(rects[0].y, g.y + 20);

  const xh::Rect &o = rects[20];
  int row = o.y + 2;  // inside the border
  // Drawn: white behind the static text's end, the owner's pale grey in the third line
  // (a window not drawn yet is black).
  xh::Shot shot = grabWhen([&](const xh::Shot &s) {
    return s.at(rects[10].x + 190, rects[10].y + 6) == 0xFFFFFFu && s.at(o.x + 90, row + 26 + 6) == 0xCCCCCCu &&
           s.darkIn(rects[10].x, rects[10].y, 120, rects[10].h) > 20;
  });
  // Static text, the quote pane's text and the plain list's first line are drawn.
  EXPECT_GT(shot.darkIn(rects[10].x, rects[10].y, 120, rects[10].h), 20);
  EXPECT_GT(shot.darkIn(rects[23].x + 2, rects[23].y + 2, 100, 16), 20);
  EXPECT_GT(shot.darkIn(rects[21].x + 2, rects[21].y + 2, 60, 14), 10);
  // Owner-drawn list: the owner filled each line pale grey and drew its two fields at
  // x 5 and x 120 of the list; the third line ends the list's content.
  EXPECT_EQ(shot.at(o.x + 90, row + 6), 0xCCCCCCu);
  int first = shot.firstDarkColumn(o.x, row, 60, 13);
  int second = shot.firstDarkColumn(o.x + 60, row, 80, 13);
  EXPECT_GE(first, o.x + 5);
  EXPECT_LE(first, o.x + 7);
  EXPECT_GE(second, o.x + 120);
  EXPECT_LE(second, o.x + 122);
  EXPECT_GT(shot.darkIn(o.x, row + 13 * 2, 60, 13), 5) << "third line";
}

TEST_F(Gallery, HelvFontsHaveThirteenPixelLinesAndMeasureWhatIsDrawn) {
  start();
  int big[3] = {0, 0, 0}, small[3] = {0, 0, 0};
  ASSERT_EQ(sscanf(output().substr(output().find("FONT 12.Helv")).c_str(), "FONT 12.Helv %d %d %d", &big[0], &big[1],
                   &big[2]),
            3);
  ASSERT_EQ(sscanf(output().substr(output().find("FONT 8.Helv")).c_str(), "FONT 8.Helv %d %d %d", &small[0], &small[1],
                   &small[2]),
            3);
  EXPECT_EQ(small[0], 13) << "8.Helv: a one-line field's height";
  EXPECT_GT(big[0], small[0]);
  EXPECT_GT(big[1], small[1]);
  EXPECT_GT(small[2], 3);
  // The static text ("Static text here" in 8.Helv) has ink as wide as its measured width.
  const xh::Rect &t = rects[10];
  xh::Shot shot = grabWhen([&](const xh::Shot &s) {
    return s.at(t.x + t.w - 5, t.y + 6) == 0xFFFFFFu && s.darkIn(t.x, t.y, t.w, t.h) > 20;  // drawn, not black
  });
  int last = -1;
  for (int x = t.x; x < t.x + t.w; ++x)
    if (shot.darkIn(x, t.y, 1, t.h) > 0) last = x;
  int first = shot.firstDarkColumn(t.x, t.y, t.w, t.h);
  ASSERT_GE(first, 0);
  EXPECT_NEAR(last + 1 - t.x, small[1], 2) << "ink from " << first - t.x << " to " << last - t.x;
}

TEST_F(Gallery, ClicksBecomeCommandsAndControlNotifications) {
  start();
  struct Case {
    int id;
    int dx, dy;  // offset from the control's centre
    const char *expect[2];
  } cases[] = {
      {30, 0, 0, {"COMMAND 30", nullptr}},
      {31, -30, 0, {"CONTROL 31 1", "CHECKED 1"}},
      {21, 0, -20, {"CONTROL 21 1", "SELECTED 0"}},
      {33, -30, 0, {"CONTROL 33 1", nullptr}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    screen.click(cx(c.id) + c.dx, cy(c.id) + c.dy);
    for (const char *e : c.expect) {
      if (e) {
        EXPECT_NE(waitLine(e), "") << output();
      }
    }
  }
  // Second line of the plain list.
  screen.click(rects[21].x + 20, rects[21].y + 2 + 13 + 6);
  EXPECT_NE(waitLine("SELECTED 1"), "") << output();
  // The spin button's up arrow moves the value within its limits.
  for (int i = 0; i < 2; ++i) screen.click(rects[25].x + rects[25].w - 5, rects[25].y + 4);
  EXPECT_NE(waitLine("CONTROL 25 525"), "") << output();  // SPBN_CHANGE
  EXPECT_NE(waitLine("CONTROL 25 525"), "") << output();
}

TEST_F(Gallery, MenuMnemonicsAndThePopupMenuPostCommands) {
  start();
  const size_t shown = screen.viewableTopLevelRects().size();
  ASSERT_TRUE(menuKeys("h", "a"));  // Alt+H opens "~Help", "a" chooses "~About"
  EXPECT_NE(waitLine("COMMAND " + std::to_string(GID_ABOUT)), "") << output();
  // The Help menu's window may still be on the screen for a moment: counted, it would
  // hide the pop-up menu's coming.
  ASSERT_TRUE(xh::waitUntil([&] { return screen.viewableTopLevelRects().size() <= shown; }));
  // A right click in the quote pane reaches the window procedure as the context-menu
  // request, which pops up menu 2; its mnemonic chooses an item.
  std::vector<xh::Rect> before = screen.viewableTopLevelRects();
  screen.click(cx(23), cy(23), 3);
  std::string ctx = waitLine("CONTEXT");
  ASSERT_NE(ctx, "") << output();
  // The pointer's place in the pane, from its lower left corner.
  EXPECT_EQ(ctx, "CONTEXT " + std::to_string(rects[23].w / 2) + " " + std::to_string(rects[23].h - rects[23].h / 2));
  // The menu opens with its upper left corner where the pane was clicked.
  std::vector<xh::Rect> now;
  xh::waitUntil([&] { return (now = screen.viewableTopLevelRects()).size() > before.size(); });
  ASSERT_GT(now.size(), before.size());
  const xh::Rect &menu = now.back();  // the newest is on top
  EXPECT_NEAR(menu.x, cx(23), 3);
  EXPECT_NEAR(menu.y, cy(23), 3);
  screen.key("g");
  EXPECT_NE(waitLine("COMMAND " + std::to_string(GID_GETQUOTE)), "") << output();
}

TEST_F(Gallery, ClipboardCarriesTheProgramsTextToOtherProgramsAsUtf8) {
  start();
  ASSERT_TRUE(menuKeys("f", "l"));
  EXPECT_NE(waitLine("CLIP Quote"), "") << output();
  EXPECT_NE(waitLine("CLIP caf\xc3\xa9 au lait (13)"), "") << output();
  // Another program reads the same text, as UTF-8.
  EXPECT_EQ(screen.clipboard(), "caf\xc3\xa9 au lait");
}

// FLTK's file chooser runs GTK's dialog when GTK is installed and its own otherwise; a
// user preference (in HOME) can ask for its own. Both are tried.
class FileDialog : public GuiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileDialog, ReturnsTheChosenFileAsADriveLetterName) {
  std::string folder = hostPath("sounds");
  writeFile(folder + "/bell.wav", "RIFF");
  std::vector<std::string> env{"GALLERY_FILE_START=Z:" + folder + "/*.wav"};
  if (GetParam()) {
    writeFile(root + "/home/.fltk/fltk.org/fltk.prefs",
              "; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n\n[.]\n\n\n"
              "[./options]\n\nFNFCUsesGTK:0\n");
    env.push_back("HOME=" + root + "/home");
  }
  launch({ZORVIK_GALLERY}, env);
  ASSERT_NE(waitLine("READY"), "") << output();
  unsigned long w = screen.waitWindow("Gallery");
  ASSERT_NE(w, 0u);
  // Every step waits for what the one before it brings (a window, the keyboard, a line),
  // so that a busy machine only makes the test slower.
  if (underWm) {
    ASSERT_TRUE(screen.waitFocus(w));
  }
  xh::Rect g = screen.geometry(w);
  screen.pointTo(g.x + g.w - 20, g.y + g.h - 10);
  ASSERT_TRUE(menuKeys("f", "o"));
  unsigned long dlg = screen.waitWindow("Choose a sound");
  ASSERT_NE(dlg, 0u) << output();
  // Without the preference, GTK's chooser (installed with the build's packages).
  EXPECT_EQ(screen.windowRole(dlg) == "GtkFileChooserDialog", !GetParam()) << screen.windowRole(dlg);
  ASSERT_TRUE(keyboardIn(dlg));
  // Both choosers open in the folder given (drive-letter name, pattern *.wav): the bare
  // file name typed there and Enter choose the file. GTK's takes it in its location field
  // (Ctrl+L): typed into its list, the name would look for a line of a folder it may still
  // be reading.
  if (!GetParam()) screen.key("l", false, false, true);
  for (const char *k : {"b", "e", "l", "l", "period", "w", "a", "v"}) screen.key(k);
  screen.key("Return");
  std::string want = "FILE 1 1 Z:" + folder + "/bell.wav";
  for (char &c : want)
    if (c == '/') c = '\\';
  EXPECT_NE(waitLine("FILE"), "") << output();
  EXPECT_NE(output().find(want), std::string::npos) << output() << " wanted " << want;
  // The keyboard reaches the window again afterwards: the chooser opens a second time
  // through the menu's keys, and Escape closes it.
  ASSERT_TRUE(screen.waitGone("Choose a sound"));
  screen.click(g.x + g.w / 2, g.y + g.h / 2);
  if (underWm) {
    ASSERT_TRUE(screen.waitFocus(w));
  }
  ASSERT_TRUE(menuKeys("f", "o"));
  dlg = screen.waitWindow("Choose a sound");
  ASSERT_NE(dlg, 0u) << output();
  ASSERT_TRUE(keyboardIn(dlg));
  screen.key("Escape");
  EXPECT_NE(waitLine("FILE 1 2 -"), "") << output();  // cancelled
}

INSTANTIATE_TEST_SUITE_P(Choosers, FileDialog, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "FltksOwn" : "Default"; });

TEST_F(Gallery, WindowManagerCloseEndsTheLoopAndResizeSendsTheNewClientSize) {
  start();
  xh::Rect g = screen.geometry(win);
  screen.resize(win, g.w + 40, g.h + 30);
  std::string size = waitLine("SIZE ");
  EXPECT_EQ(size, "SIZE 552 302") << output();  // the client: window less the menu bar
  screen.sendClose(win);
  EXPECT_NE(waitLine("CLOSE"), "") << output();
  EXPECT_NE(waitLine("QUIT"), "") << output();
  EXPECT_EQ(waitExit(), 0) << output();
}

TEST_F(Gallery, DialogFromATemplateTakesInputAndReportsFocusChanges) {
  start();
  ASSERT_NE(openDialog(), 0u);
  std::map<int, xh::Rect> r = dialogRects;
  // Dialog units became pixels with the dialog font: the Close button is 42 x 12 units.
  EXPECT_GT(r[GID_DLG_CLOSE].w, 42);
  EXPECT_GT(r[GID_DLG_CLOSE].h, 12);
  screen.click(r[GID_DLG_ENTRY].x + 5, r[GID_DLG_ENTRY].y + r[GID_DLG_ENTRY].h / 2);
  // Twelve letters into a field limited to ten.
  for (const char *k : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) screen.key(k);
  screen.click(r[GID_DLG_SPIN].x + r[GID_DLG_SPIN].w - 5, r[GID_DLG_SPIN].y + 3);  // spin up
  screen.click(r[GID_DLG_SPIN].x + r[GID_DLG_SPIN].w - 5, r[GID_DLG_SPIN].y + 3);
  EXPECT_NE(waitLine("FOCUSLOST " + std::to_string(GID_DLG_ENTRY)), "") << output();
  screen.key("Escape");  // the cancel command; this dialog stays open
  EXPECT_NE(waitLine("DLGCOMMAND 2"), "") << output();
  screen.click(r[GID_DLG_CLOSE].x + r[GID_DLG_CLOSE].w / 2, r[GID_DLG_CLOSE].y + r[GID_DLG_CLOSE].h / 2);
  EXPECT_NE(waitLine("FOCUSLOST " + std::to_string(GID_DLG_SPIN)), "") << output();  // the focus moved to the button first
  std::string entry = waitLine("ENTRY");
  EXPECT_EQ(entry, "ENTRY abcdefghij") << output();
  EXPECT_NE(waitLine("SPIN 2"), "") << output();
  EXPECT_NE(waitLine("DIALOG 1"), "") << output();
  EXPECT_TRUE(screen.waitGone("Gallery Dialog"));
}

TEST_F(Gallery, TabMovesTheFocusThroughTheDialogAndEnterPressesTheDefaultButton) {
  start();
  ASSERT_NE(openDialog(), 0u);
  std::map<int, xh::Rect> r = dialogRects;
  screen.click(r[GID_DLG_ENTRY].x + 5, r[GID_DLG_ENTRY].y + r[GID_DLG_ENTRY].h / 2);
  screen.key("x");
  screen.key("Tab");  // to the spin button
  EXPECT_NE(waitLine("FOCUSLOST " + std::to_string(GID_DLG_ENTRY)), "") << output();
  screen.key("Up");  // the spin button takes the arrow keys
  screen.key("Tab");  // to the check box
  EXPECT_NE(waitLine("FOCUSLOST " + std::to_string(GID_DLG_SPIN)), "") << output();
  screen.key("Return");  // no push button has the focus: the default one, "~Close"
  EXPECT_NE(waitLine("DLGCOMMAND " + std::to_string(GID_DLG_CLOSE)), "") << output();
  EXPECT_EQ(waitLine("ENTRY"), "ENTRY x") << output();
  EXPECT_EQ(waitLine("SPIN"), "SPIN 1") << output();
  EXPECT_NE(waitLine("DIALOG 1"), "") << output();
}

TEST_F(Gallery, AModalDialogStaysAboveItsOwnerAndKeepsTheKeyboardWhenTheOwnerIsClicked) {
  start();
  unsigned long dlg = openDialog();
  ASSERT_NE(dlg, 0u);
  EXPECT_TRUE(xh::waitUntil([&] { return screen.stackedAbove(dlg, win); }));
  // A click on the owner's title bar (a window manager raises and activates it) leaves the
  // dialog on top, and the keyboard still goes to the dialog.
  xh::Rect g = screen.geometry(win), d = screen.geometry(dlg);
  int cx = g.x + g.w / 2, cy = g.y - 10;  // the middle of the title, away from its buttons
  ASSERT_FALSE(cx >= d.x - 5 && cx < d.x + d.w + 5 && cy >= d.y - 30 && cy < d.y + d.h + 5)
      << "the click must miss the dialog";
  screen.click(cx, cy);
  // The pause lets a fault (the owner left on top) show on a quiet machine; the check
  // then waits, as a loaded one may still be on its way to where it ends.
  xh::sleepMs(300);
  EXPECT_TRUE(xh::waitUntil([&] { return screen.stackedAbove(dlg, win); }));
  if (!underWm) screen.pointTo(d.x + d.w / 2, d.y + 5);  // without one the keys go to the pointer's window
  screen.key("Escape");
  EXPECT_NE(waitLine("DLGCOMMAND 2"), "") << output();
  EXPECT_EQ(output().find("COMMAND 30"), std::string::npos);
}

TEST_F(Gallery, TheWindowManagersActivationOfAFrameReachesTheProgram) {
  if (!underWm) GTEST_SKIP() << "without a window manager only the program activates its frames";
  start();
  ASSERT_NE(output().find("ACTIVATE 1"), std::string::npos) << output();  // shown and activated at start
  ASSERT_TRUE(menuKeys("f", "w"));
  unsigned long two = screen.waitWindow("Gallery Two");
  ASSERT_NE(two, 0u) << output();
  ASSERT_NE(waitLine("ACTIVATE 2"), "") << output();  // shown and activated by the program
  ASSERT_TRUE(screen.waitFocus(two));  // and by the window manager, before the clicks below
  // Clicks on each frame's title bar: the window manager activates it, and so does pm.
  xh::Rect g = screen.geometry(win), t = screen.geometry(two);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    screen.click(g.x + g.w / 2, g.y - 10);
    EXPECT_NE(waitLine("ACTIVATE 1"), "") << output();
    EXPECT_TRUE(xh::waitUntil([&] { return screen.stackedAbove(win, two); }));
    screen.click(t.x + t.w / 2, t.y - 10);
    EXPECT_NE(waitLine("ACTIVATE 2"), "") << output();
    EXPECT_TRUE(xh::waitUntil([&] { return screen.stackedAbove(two, win); }));
  }
}

TEST_F(Gallery, MessageBoxIsModalAndAnsweredByItsButton) {
  start();
  ASSERT_TRUE(menuKeys("f", "m"));
  unsigned long box = screen.waitWindow("Gallery Box");
  ASSERT_NE(box, 0u) << output();
  xh::Rect b = screen.geometry(box);
  // Centred on the screen.
  EXPECT_NEAR(b.x + b.w / 2, 512, 1);
  EXPECT_NEAR(b.y + b.h / 2, 384, 1);
  // The box's text (on its light background).
  xh::Shot shot = grabWhen([&](const xh::Shot &s) {
    return s.at(b.x + 3, b.y + 3) > 0x808080u && s.darkIn(b.x + 15, b.y + 10, b.w - 30, 25) > 20;
  });
  EXPECT_GT(shot.at(b.x + 3, b.y + 3), 0x808080u);
  EXPECT_GT(shot.darkIn(b.x + 15, b.y + 10, b.w - 30, 25), 20) << "the text";
  // The main window takes no input while the box is up; raised by its title bar, it stays
  // below the box.
  screen.click(cx(30), cy(30));
  xh::Rect g = screen.geometry(win);
  screen.click(g.x + 40, g.y - 10);
  xh::sleepMs(200);  // as in the modal dialog's case: a fault shows in this time on a quiet machine
  EXPECT_TRUE(xh::waitUntil([&] { return screen.stackedAbove(box, win); }));
  screen.click(b.x + b.w / 2, b.y + b.h - 25);  // OK
  EXPECT_NE(waitLine("MB 1"), "") << output();
  EXPECT_EQ(output().find("COMMAND 30"), std::string::npos);
}

TEST_F(Gallery, AWorkLoopThatServesTheQueueKeepsTheWindowClickableAndDrawn) {
  start();
  ASSERT_TRUE(menuKeys("f", "b"));
  ASSERT_NE(waitLine("BUSY"), "") << output();
  // The window repaints while the loop runs.
  xh::Rect g = screen.geometry(win);
  screen.resize(win, g.w + 10, g.h);
  ASSERT_NE(waitLine("SIZE"), "") << output();
  xh::Shot shot = grabWhen([&](const xh::Shot &s) {
    return s.at(rects[10].x + 190, rects[10].y + 6) == 0xFFFFFFu && s.darkIn(rects[10].x, rects[10].y, 120, rects[10].h) > 20;
  });
  EXPECT_EQ(shot.at(rects[10].x + 190, rects[10].y + 6), 0xFFFFFFu);
  EXPECT_GT(shot.darkIn(rects[10].x, rects[10].y, 120, rects[10].h), 20);
  screen.click(cx(30), cy(30));
  EXPECT_NE(waitLine("STOPPED"), "") << output();
}

}  // namespace
