// The client's main window and transfer status window on a real X server (Xvfb).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "tests/e2e/gui.h"
#include "tests/support/pulseserver.h"
#include "resources/ids.h"

namespace {

constexpr int kScreenH = 768;

// The ways a user ends the client.
enum class CloseBy { WindowManager, FileExit, Signal };
const char *closeName(CloseBy c) {
  return c == CloseBy::WindowManager ? "WindowManager" : c == CloseBy::FileExit ? "FileExit" : "Signal";
}
void PrintTo(CloseBy c, std::ostream *os) { *os << closeName(c); }

class MainWindow : public GuiTest {
 protected:
  // Placement in the settings file (the platform's y: the lower left corner, upward).
  void placement(int x, int y, int w, int h, const std::string &extra = "") {
    writeFile(cwd + "/zorvik.cfg", "WindowLeft=" + std::to_string(x) + "\r\nWindowTop=" + std::to_string(y) +
                                       "\r\nWindowWidth=" + std::to_string(w) + "\r\nWindowHeight=" +
                                       std::to_string(h) + "\r\n" + extra);
  }
  std::vector<std::string> env() {
    return {"ZORVIK_HOME=" + root + "/home", "ZORVIK_DRIVE_C=" + driveC, "USER_INI=" + root + "/os2.ini"};
  }
  std::string cfg() { return readFile(cwd + "/zorvik.cfg"); }
  // The four stored placement values, "x y w h".
  std::string storedPlacement() {
    return cfgValue("WindowLeft") + " " + cfgValue("WindowTop") + " " + cfgValue("WindowWidth") + " " +
           cfgValue("WindowHeight");
  }
  // Starts the client (quiet) and waits until its main window is on the screen and, under
  // a window manager, managed, as a user acts only after seeing the window. What the
  // client learns of its place comes before any close: the window manager's and the X
  // server's events in their order, and a signal's close after them. Returns the window, or 0.
  unsigned long startClient(const std::vector<std::string> &switches = {}, bool leakCheck = true) {
    std::vector<std::string> argv{ZORVIK_CLIENT, "/Q"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    std::vector<std::string> e = env();
    if (!leakCheck) e.push_back("ASAN_OPTIONS=detect_leaks=0");  // the check costs a second at each exit
    launch(argv, e);
    unsigned long win = screen.waitWindow("Zorvik");
    if (win && underWm) {
      EXPECT_TRUE(xh::waitUntil([&] { return screen.wmState(win) == 1; })) << "openbox did not take the window";
    }
    return win;
  }
  void closeClient(unsigned long win, CloseBy how) {
    xh::Rect g = screen.geometry(win);
    switch (how) {
      case CloseBy::WindowManager:
        if (underWm) {
          ASSERT_TRUE(screen.waitFocus(win));  // the key closes the active window
          screen.key("F4", true);  // openbox's close key for the active window
        } else {
          screen.sendClose(win);
        }
        break;
      case CloseBy::FileExit:
        screen.pointTo(g.x + g.w / 2, g.y + g.h / 2);  // without a window manager the keys go there
        if (underWm) {
          ASSERT_TRUE(screen.waitFocus(win));
        }
        ASSERT_TRUE(menuKeys("f", "x"));
        break;
      case CloseBy::Signal:
        kill(child.pid(), SIGTERM);
        break;
    }
  }
  std::string cfgValue(const std::string &key) { return settingValue(cfg(), key); }
};

// The frame's content on screen: the frame less the 4-pixel sizing border and the
// 20-pixel title bar, which the window manager draws.
xh::Rect expectedContent(int x, int y, int w, int h) { return {x + 4, kScreenH - (y + h) + 24, w - 8, h - 28}; }

TEST_F(MainWindow, AppearsAtItsStoredPlacementWithTheStartTextAndActivityLinesAtTheirTabStops) {
  placement(100, 200, 500, 300);
  launch({ZORVIK_SHELL, "lines", "first line", "a\t\tb"}, env());
  std::string ready = waitLine("READY");
  ASSERT_NE(ready, "") << output();
  int lines = std::stoi(ready.substr(6));  // ours are the last two
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u);
  xh::Rect g = screen.geometry(win);
  xh::Rect want = expectedContent(100, 200, 500, 300);
  EXPECT_EQ(g.x, want.x);
  EXPECT_EQ(g.y, want.y);
  EXPECT_EQ(g.w, want.w);
  EXPECT_EQ(g.h, want.h);
  // Client: below the 20-pixel menu bar, 492 x 252. Quote pane at (5, 125) sized
  // 482 x 122 (y upward), so its top edge is 5 pixels below the client's top.
  int clientTop = g.y + 20, clientH = g.h - 20;
  int paneTop = clientTop + 5, paneLeft = g.x + 5;
  int listTop = clientTop + clientH - 120, listLeft = g.x + 5;
  // The newest line is in view: the last page of 7 lines (100 pixels less the border).
  int shownTop = std::max(0, lines - 7);
  int row0 = listTop + 2 + (lines - 2 - shownTop) * 13, row1 = row0 + 13;
  // Drawn: the lines' pale grey fill and the pane's white behind its short first line
  // (a window not drawn yet is black).
  xh::Shot shot = grabWhen([&](const xh::Shot &s) {
    return s.at(listLeft + 400, row1 + 6) == 0xCCCCCCu && s.at(paneLeft + 400, paneTop + 8) == 0xFFFFFFu &&
           s.darkIn(paneLeft + 2, paneTop + 2 + 5 * 13, 300, 13) > 15;
  });
  // The start text: six lines of text from the pane's top, each line with ink.
  for (int line = 0; line < 6; ++line) {
    SCOPED_TRACE(line);
    EXPECT_GT(shot.darkIn(paneLeft + 2, paneTop + 2 + line * 13, 300, 13), 15);
  }
  // Activity list at (5, 20) sized 482 x 100: its top edge 120 pixels above the client's
  // bottom. Lines are 13 pixels high from inside the 2-pixel border.
  // First line: the time heading from x 5 of the list, the message from x 120.
  // The heading's month is two characters wide: January to September begin with a blank
  // (about 3 pixels of the list's font), so their first ink lies that much further right.
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  int blank = local.tm_mon + 1 < 10 ? 3 : 0;
  int heading = shot.firstDarkColumn(listLeft, row0, 100, 13);
  EXPECT_GE(heading, listLeft + 5 + blank);
  EXPECT_LE(heading, listLeft + 7 + blank + (blank ? 1 : 0));
  int message = shot.firstDarkColumn(listLeft + 116, row0, 60, 13);
  EXPECT_GE(message, listLeft + 120);
  EXPECT_LE(message, listLeft + 122);
  // Second line "a", empty field, "b": a from 120, b right-aligned to end at 300.
  int a = shot.firstDarkColumn(listLeft + 116, row1, 40, 13);
  EXPECT_GE(a, listLeft + 120);
  EXPECT_LE(a, listLeft + 122);
  EXPECT_EQ(shot.darkIn(listLeft + 140, row1, 140, 13), 0) << "nothing between a and b";
  EXPECT_GT(shot.darkIn(listLeft + 290, row1, 10, 13), 3) << "b ends at 300";
  EXPECT_EQ(shot.darkIn(listLeft + 301, row1, 40, 13), 0) << "b ends at 300";
  // Version field at x W - 140 on the client's bottom strip.
  EXPECT_GT(shot.darkIn(g.x + g.w - 140, clientTop + clientH - 5 - 13, 120, 13), 20);
}

TEST_F(MainWindow, AClickedActivityLineIsShownInvertedUntilAnotherIsChosen) {
  placement(100, 200, 500, 300);
  launch({ZORVIK_SHELL, "lines", "first line", "second line"}, env());
  std::string ready = waitLine("READY");
  ASSERT_NE(ready, "") << output();
  int lines = std::stoi(ready.substr(6));
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u);
  xh::Rect g = screen.geometry(win);
  int listTop = g.y + g.h - 120, listLeft = g.x + 5;
  int shownTop = std::max(0, lines - 7);
  int row0 = listTop + 2 + (lines - 2 - shownTop) * 13, row1 = row0 + 13;
  const uint32_t plain = 0xCCCCCC, inverted = 0x333333;  // pale grey and its inverse
  auto at = [&](const xh::Shot &s, int row) { return s.at(listLeft + 400, row + 6); };
  xh::Shot shot = grabWhen([&](const xh::Shot &s) { return at(s, row1) == plain; });
  ASSERT_EQ(at(shot, row0), plain);
  screen.click(listLeft + 200, row0 + 6);
  shot = grabWhen([&](const xh::Shot &s) { return at(s, row0) == inverted; });
  EXPECT_EQ(at(shot, row0), inverted);
  EXPECT_EQ(at(shot, row1), plain);
  screen.click(listLeft + 200, row1 + 6);
  shot = grabWhen([&](const xh::Shot &s) { return at(s, row1) == inverted && at(s, row0) == plain; });
  EXPECT_EQ(at(shot, row0), plain);
  EXPECT_EQ(at(shot, row1), inverted);
}

// The menu bar's mnemonics work while the quote pane has the keyboard (where Get New
// Quote leaves it): the read-only pane passes Alt and a letter on to the menu bar.
TEST_F(MainWindow, MenuKeysWorkWhileTheQuotePaneHasTheKeyboard) {
  placement(100, 200, 500, 300);
  // One client for each menu, so that no menu's closing stands in the next one's way.
  for (const char *key : {"f", "i", "h"}) {
    SCOPED_TRACE(std::string("Alt+") + key);
    child.kill();
    taken = 0;
    launch({ZORVIK_SHELL, "lines", "a line"}, env());
    ASSERT_NE(waitLine("READY"), "") << output();
    unsigned long win = screen.waitWindow("Zorvik");
    ASSERT_NE(win, 0u);
    if (underWm) {
      ASSERT_TRUE(screen.waitFocus(win));
    }
    xh::Rect g = screen.geometry(win);
    screen.click(g.x + 100, g.y + 20 + 30);  // in the quote pane
    EXPECT_TRUE(menuKeys(key, nullptr)) << "no menu came up";
  }
}

// An activity line wider than the list: Ctrl+C on it copies its whole text.
TEST_F(MainWindow, CtrlCCopiesTheWholeTextOfAnActivityLine) {
  placement(100, 200, 500, 300);
  const std::string message =
      "127.0.0.1 port 1123 refused the connection: is the Zorvik server running, and is its port the one in "
      "the settings? Gr\xC3\xBC\xC3\x9F" "e";
  launch({ZORVIK_SHELL, "lines", message}, env());
  std::string ready = waitLine("READY");
  ASSERT_NE(ready, "") << output();
  int lines = std::stoi(ready.substr(6));
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u);
  if (underWm) {
    ASSERT_TRUE(screen.waitFocus(win));
  }
  xh::Rect g = screen.geometry(win);
  int listTop = g.y + g.h - 120, listLeft = g.x + 5;
  int shownTop = std::max(0, lines - 7);
  int row = listTop + 2 + (lines - 1 - shownTop) * 13;
  screen.click(listLeft + 200, row + 6);
  // Chosen (shown inverted), then copied.
  grabWhen([&](const xh::Shot &s) { return s.at(listLeft + 400, row + 6) == 0x333333u; });
  screen.key("c", false, false, true);
  std::string clip;
  xh::waitUntil([&] { return (clip = screen.clipboard()).find(message) != std::string::npos; });
  EXPECT_NE(clip.find(message), std::string::npos) << clip;
  EXPECT_EQ(clip.find('\n'), std::string::npos) << "one line";
}

TEST_F(MainWindow, TimerHeldIndicatorAndProgressFieldShowOnTheBottomStrip) {
  placement(100, 200, 500, 300);
  launch({ZORVIK_SHELL, "fields"}, env());
  ASSERT_NE(waitLine("READY"), "") << output();
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u);
  xh::Rect g = screen.geometry(win);
  // One-line fields 13 pixels high at y 5 of the client: "*Timer Held*" at x 5 (80 wide),
  // the progress "4096 / 10000 (40%)" at x 90 (125 wide).
  int bottom = g.y + g.h - 5 - 13;
  xh::Shot shot = grabWhen([&](const xh::Shot &s) {
    return s.at(g.x + 240, bottom + 6) == 0xFFFFFFu && s.darkIn(g.x + 5, bottom, 80, 13) > 20 &&
           s.darkIn(g.x + 90, bottom, 125, 13) > 40;
  });
  EXPECT_GT(shot.darkIn(g.x + 5, bottom, 80, 13), 20) << "*Timer Held*";
  EXPECT_GT(shot.darkIn(g.x + 90, bottom, 125, 13), 40) << "progress";
  // Each text starts at its field's left edge.
  int held = shot.firstDarkColumn(g.x + 5, bottom, 80, 13);
  int progress = shot.firstDarkColumn(g.x + 88, bottom, 125, 13);
  EXPECT_LE(held - g.x, 8);
  EXPECT_GE(progress - g.x, 90);
  EXPECT_LE(progress - g.x, 93);
  // The progress field lies over the trailer line, whose text changes now that both are
  // drawn: the progress text ("4096 / 10000 (40%)", about 100 pixels) stays on top, so
  // the field's last pixels show no trailer ink.
  writeFile(cwd + "/change-trailer", "");
  ASSERT_NE(waitLine("CHANGED"), "") << output();
  shot = screen.grab();
  EXPECT_EQ(shot.darkIn(g.x + 90 + 112, bottom, 13, 13), 0) << "trailer ink over the progress field";
}

TEST_F(MainWindow, CarriesItsIconAndStartsIconicWithSwitchNKeepingItsPlacement) {
  placement(80, 137, 456, 260);
  launch({ZORVIK_CLIENT, "/Q", "/N"}, env());
  unsigned long win = 0;
  xh::waitUntil([&] { return (win = screen.findWindow("Zorvik", false)) != 0; });
  ASSERT_NE(win, 0u) << output();
  int w = 0, h = 0;
  xh::waitUntil([&] {
    screen.iconSize(win, w, h);
    return w != 0;
  });
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_TRUE(screen.startsIconic(win));
  if (underWm) {
    // The window manager keeps it as an icon: managed, iconic and not on the screen.
    xh::waitUntil([&] { return screen.wmState(win) == 3; });
    xh::sleepMs(300);  // a fault (the window shown after all) shows in this time on a quiet machine
    EXPECT_EQ(screen.wmState(win), 3);
    EXPECT_EQ(screen.findWindow("Zorvik"), 0u) << "shown instead of iconic";
  }
  // Ended as an icon, it keeps the place it will be restored to.
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(waitExit(), 0) << output();
  EXPECT_EQ(storedPlacement(), "80 137 456 260") << cfg();
}

TEST_F(MainWindow, AboutBoxFromTheHelpMenuShowsAndClosesWithItsButton) {
  placement(80, 137, 456, 260);
  launch({ZORVIK_CLIENT, "/Q"}, env());
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u) << output();
  EXPECT_FALSE(screen.startsIconic(win));
  xh::Rect g = screen.geometry(win);
  screen.pointTo(g.x + g.w / 2, g.y + g.h / 2);
  if (underWm) {
    ASSERT_TRUE(screen.waitFocus(win));
  }
  ASSERT_TRUE(menuKeys("h", "a"));
  // The box has the program's title too: the second window named "Zorvik".
  unsigned long box = 0;
  xh::waitUntil([&] {
    unsigned long w = screen.findWindow("Zorvik");
    if (w && w != win) box = w;
    return box != 0;
  });
  ASSERT_NE(box, 0u);
  xh::Rect b = screen.geometry(box);
  auto light = [](uint32_t p) { return ((p >> 16) & 255) > 128 && ((p >> 8) & 255) > 128 && (p & 255) > 128; };
  xh::Shot shot = grabWhen(
      [&](const xh::Shot &s) { return light(s.at(b.x + 3, b.y + 3)) && s.darkIn(b.x + 15, b.y + 10, b.w - 30, 40) > 40; });
  EXPECT_TRUE(light(shot.at(b.x + 3, b.y + 3))) << "drawn";
  EXPECT_GT(shot.darkIn(b.x + 15, b.y + 10, b.w - 30, 40), 40) << "the About text";
  screen.pointTo(b.x + b.w / 2, b.y + b.h / 2);
  if (underWm) {
    ASSERT_TRUE(screen.waitFocus(box));
  }
  screen.key("Return");
  EXPECT_TRUE(xh::waitUntil([&] { return screen.findWindow("Zorvik") == win; }));
}

TEST_F(MainWindow, ResizingBelowTwoHundredPixelsIsSetBackToTwoHundred) {
  placement(80, 137, 456, 260);
  launch({ZORVIK_SHELL, "lines"}, env());
  ASSERT_NE(waitLine("READY"), "") << output();
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u);
  xh::Rect g = screen.geometry(win);
  screen.resize(win, g.w + 20, 150 - 28);  // a frame 150 high
  EXPECT_TRUE(xh::waitUntil([&] {
    xh::Rect now = screen.geometry(win);
    return now.h == 200 - 28 && now.w == g.w + 20;
  }));
  // The layout that follows stores the placement.
  EXPECT_TRUE(xh::waitUntil([&] {
    return cfgValue("WindowHeight") == "200" && cfgValue("WindowWidth") == std::to_string(456 + 20);
  })) << cfg();
}

TEST_F(MainWindow, FileExitSavesThePlacementAndEndsTheProcessWithCodeZero) {
  placement(80, 137, 456, 260);
  launch({ZORVIK_CLIENT, "/Q"}, env());
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u) << output();
  if (underWm) {
    ASSERT_TRUE(screen.waitFocus(win));
  }
  // The user moves the window (no layout follows a move), then chooses File, Exit once
  // the window stands at its new place.
  xh::Rect before = screen.geometry(win), g = before;
  screen.move(win, 84 + 30, kScreenH - (137 + 260) + 24 - 10);
  xh::waitUntil([&] {
    g = screen.geometry(win);
    return g.x != before.x || g.y != before.y;
  });
  screen.pointTo(g.x + g.w / 2, g.y + g.h / 2);
  ASSERT_TRUE(menuKeys("f", "x"));
  EXPECT_EQ(waitExit(), 0) << output();
  EXPECT_EQ(cfgValue("WindowLeft"), "110") << cfg();
  EXPECT_EQ(cfgValue("WindowTop"), "147") << cfg();
  EXPECT_EQ(cfgValue("WindowWidth"), "456") << cfg();
  EXPECT_EQ(cfgValue("WindowHeight"), "260") << cfg();
}

// With its sounds on, File, Exit takes the window off the screen before the exit sound
// (seconds long) plays, and the process ends once it has played. The client starts the
// sound only once the X server has unmapped the window, so the server, asked after the
// sound is heard, has it off the screen however slowly it runs; a window hidden after the
// sound is still there then.
TEST_F(MainWindow, FileExitHidesTheWindowBeforeTheExitSound) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start(root + "/pulse")) << readFile(root + "/pulse/pa.log");
  std::filesystem::create_directories(driveC + "/mmos2/dll");
  ASSERT_EQ(symlink(MCIAPI_MODULE, (driveC + "/mmos2/dll/mciapi.dll").c_str()), 0);
  placement(80, 137, 456, 260);
  std::vector<std::string> e = env();
  e.push_back("PULSE_SERVER=unix:" + root + "/pulse/pulse.sock");
  launch({ZORVIK_CLIENT}, e);
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u) << output();
  // The start sound first (the client plays it before its message loop runs).
  ASSERT_TRUE(pulse.hearsSound(xh::kEventWaitMs / 1000.0)) << output();
  while (pulse.nextLevel() > 100.0) {
  }
  ASSERT_TRUE(pulse.listenAfresh());
  xh::Rect g = screen.geometry(win);
  screen.pointTo(g.x + g.w / 2, g.y + g.h / 2);
  if (underWm) {
    ASSERT_TRUE(screen.waitFocus(win));
  }
  ASSERT_TRUE(menuKeys("f", "x"));
  ASSERT_TRUE(pulse.hearsSound(xh::kEventWaitMs / 1000.0)) << output();
  EXPECT_EQ(screen.findWindow("Zorvik"), 0u) << "the window is still shown while the exit sound plays";
  pulse.stopRecording();
  EXPECT_EQ(waitExit(), 0) << output();
}

// Start, close, start again: whichever way the client is closed, with or without a window
// manager, the window comes back where it was and the stored placement does not move.
class PlacementRoundTrip : public MainWindow, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(PlacementRoundTrip, TenRestartsLeaveTheWindowAndTheStoredPlacementWhereTheyWere) {
  placement(296, 300, 456, 260);
  xh::Rect want = expectedContent(296, 300, 456, 260);
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    unsigned long win = startClient({}, cycle == 9);  // one leak check is enough
    ASSERT_NE(win, 0u) << output();
    xh::Rect g = screen.geometry(win);
    EXPECT_EQ(g.x, want.x);
    EXPECT_EQ(g.y, want.y);
    EXPECT_EQ(g.w, want.w);
    EXPECT_EQ(g.h, want.h);
    closeClient(win, GetParam());
    ASSERT_EQ(waitExit(), 0) << output();
    ASSERT_EQ(storedPlacement(), "296 300 456 260") << cfg();
  }
}

INSTANTIATE_TEST_SUITE_P(Closes, PlacementRoundTrip,
                         ::testing::Values(CloseBy::WindowManager, CloseBy::FileExit,
                                           CloseBy::Signal),
                         [](const ::testing::TestParamInfo<CloseBy> &i) { return std::string(closeName(i.param)); });

TEST_F(MainWindow, AStoredPlaceOffTheScreenIsBroughtBackOntoIt) {
  // Screen 1024 x 768; the frame is moved the least that puts it wholly on the screen,
  // and made smaller only when it is larger than the screen.
  struct Case {
    const char *what;
    int x, y, w, h;
    const char *want;
  } cases[] = {
      {"past the right edge", 900, 300, 456, 260, "568 300 456 260"},
      {"left of the screen", -300, 300, 456, 260, "0 300 456 260"},
      {"above the top", 200, 700, 456, 260, "200 508 456 260"},
      {"below the bottom", 200, -100, 456, 260, "200 0 456 260"},
      {"far off, as on a larger screen", 1500, 1000, 456, 260, "568 508 456 260"},
      {"larger than the screen", -10, -10, 1200, 900, "0 0 1024 768"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    placement(c.x, c.y, c.w, c.h);
    unsigned long win = startClient({}, &c == &cases[0]);
    ASSERT_NE(win, 0u) << output();
    int x, y, w, h;
    ASSERT_EQ(sscanf(c.want, "%d %d %d %d", &x, &y, &w, &h), 4);
    xh::Rect g = screen.geometry(win), want = expectedContent(x, y, w, h);
    EXPECT_EQ(g.x, want.x);
    EXPECT_EQ(g.y, want.y);
    EXPECT_EQ(g.w, want.w);
    EXPECT_EQ(g.h, want.h);
    closeClient(win, CloseBy::Signal);
    ASSERT_EQ(waitExit(), 0) << output();
    EXPECT_EQ(storedPlacement(), c.want) << cfg();
  }
}

TEST_F(MainWindow, APlaceStoredOnALargerScreenComesBackOntoASmallerOne) {
  startDisplay(1280, 1024);
  placement(800, 700, 456, 260);
  unsigned long win = startClient();
  ASSERT_NE(win, 0u) << output();
  closeClient(win, CloseBy::FileExit);
  ASSERT_EQ(waitExit(), 0) << output();
  ASSERT_EQ(storedPlacement(), "800 700 456 260") << cfg();
  startDisplay(1024, 768);
  win = startClient();
  ASSERT_NE(win, 0u) << output();
  xh::Rect g = screen.geometry(win), want = expectedContent(568, 508, 456, 260);
  EXPECT_EQ(g.x, want.x);
  EXPECT_EQ(g.y, want.y);
  closeClient(win, CloseBy::FileExit);
  ASSERT_EQ(waitExit(), 0) << output();
  EXPECT_EQ(storedPlacement(), "568 508 456 260") << cfg();
}

// FLTK crashes on a malformed preference file of its own (it reads printers.prefs while
// its library loads, fltk.prefs at its first option lookup): the client starts all the
// same, and leaves FLTK's files as they were.
TEST_F(MainWindow, StartsWhateverFltksOwnPreferenceFilesHold) {
  const std::string prefs = root + "/home/.fltk/fltk.org/";
  const std::string damaged = "; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n\n[/]\n"
                              "+continued\nFNFCUsesGTK:1\n";
  for (const char *name : {"fltk.prefs", "printers.prefs"}) writeFile(prefs + name, damaged);
  placement(80, 137, 456, 260);
  launch({ZORVIK_CLIENT, "/Q"}, env());
  unsigned long win = screen.waitWindow("Zorvik");
  ASSERT_NE(win, 0u) << output();
  EXPECT_TRUE(child.running());
  // A click on the window brings FLTK's focus handling (an option lookup) into play. The
  // window manager's close after it: the client takes its events in order, so it ends
  // well only when it lived through the click.
  xh::Rect g = screen.geometry(win);
  screen.click(g.x + g.w / 2, g.y + g.h / 2);
  screen.sendClose(win);
  EXPECT_EQ(waitExit(), 0) << output();
  for (const char *name : {"fltk.prefs", "printers.prefs"}) EXPECT_EQ(readFile(prefs + name), damaged) << name;
  int files = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root + "/home/.fltk")) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

// A server that accepts the connection and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(MainWindow, CancelTransferDuringAStalledTransferSetsTheStop) {
  SilentServer server;
  placement(80, 137, 456, 260, "MServerID=127.0.0.1\r\nPort=" + std::to_string(server.port()) + "\r\n");
  launch({ZORVIK_SHELL, "stall"}, env());
  ASSERT_NE(waitLine("CONNECTED 1"), "") << output();
  unsigned long box = screen.waitWindow("Zorvik Transfer Message");
  ASSERT_NE(box, 0u) << output();
  xh::Rect b = screen.geometry(box);
  // Frame width = text width + 125, height 59, centred; on screen less the 3-pixel
  // dialog border and the 20-pixel title bar.
  int frameW = b.w + 6, frameH = b.h + 26;
  EXPECT_EQ(frameH, 59);
  EXPECT_GT(frameW, 125 + 100);  // the text has a width
  EXPECT_NEAR(b.x - 3 + frameW / 2, 512, 1);
  EXPECT_NEAR(b.y - 23 + frameH / 2, 384, 1);
  xh::Shot shot = grabWhen([&](const xh::Shot &s) {
    return s.at(b.x + 2, b.y + 2) > 0x808080u && s.darkIn(b.x + 10, b.y, b.w - 125, b.h) > 30;
  });
  EXPECT_GT(shot.at(b.x + 2, b.y + 2), 0x808080u) << "drawn";
  EXPECT_GT(shot.darkIn(b.x + 10, b.y, b.w - 125, b.h), 30) << "the centred text";
  // The main window stays responsive while the transfer waits: a new size is laid out
  // (the version field moves with the right edge)...
  unsigned long win = screen.findWindow("Zorvik");
  ASSERT_NE(win, 0u);
  xh::Rect g = screen.geometry(win);
  screen.resize(win, g.w + 60, g.h);
  int versionX = g.x + g.w + 60 - 140, versionY = g.y + g.h - 5 - 13;
  // Laid out anew: ink from the new x, none where the old text began, white behind its end.
  auto relaidOut = [&](const xh::Shot &s) {
    return s.darkIn(versionX, versionY, 60, 13) > 20 && s.darkIn(versionX - 60, versionY, 55, 13) == 0 &&
           s.at(versionX + 125, versionY + 6) == 0xFFFFFFu;
  };
  shot = grabWhen(relaidOut);
  EXPECT_TRUE(relaidOut(shot)) << "version field at its new place";
  // ...but the client, the lock window, takes no input: a right click in the quote pane
  // brings no pop-up menu. A menu shown would take the click on "Cancel Transfer" that
  // follows (the client takes its events in order), and the transfer would go on.
  screen.click(g.x + 100, g.y + 40, 3);
  // "Cancel Transfer": 100 x 25 at (text width + 15, 5) of the client.
  int tw = frameW - 125;
  screen.click(b.x + tw + 15 + 50, b.y + b.h - 5 - 12);
  std::string r = waitLine("RECEIVED");
  ASSERT_NE(r, "") << output();
  EXPECT_NE(r.find("STOP 1"), std::string::npos) << r;
  EXPECT_TRUE(screen.waitGone("Zorvik Transfer Message"));
}

// The transfer window stays above the main window: a click there (which a window manager
// answers by raising and focusing it) leaves "Cancel Transfer" in sight.
TEST_F(MainWindow, TheTransferWindowStaysAboveTheMainWindowWhenThatIsClicked) {
  if (!underWm) GTEST_SKIP() << "without a window manager nothing raises a clicked window";
  SilentServer server;
  placement(80, 137, 456, 260, "MServerID=127.0.0.1\r\nPort=" + std::to_string(server.port()) + "\r\n");
  launch({ZORVIK_SHELL, "stall"}, env());
  ASSERT_NE(waitLine("CONNECTED 1"), "") << output();
  unsigned long box = screen.waitWindow("Zorvik Transfer Message");
  ASSERT_NE(box, 0u) << output();
  xh::waitUntil([&] { return screen.wmState(box) == 1; });
  ASSERT_EQ(screen.wmState(box), 1) << "openbox did not take the transfer window";
  unsigned long win = screen.findWindow("Zorvik");
  ASSERT_NE(win, 0u);
  EXPECT_TRUE(xh::waitUntil([&] { return screen.stackedAbove(box, win); }));
  // The main window's title bar, away from the transfer window.
  xh::Rect g = screen.geometry(win), b = screen.outerGeometry(box);
  int x = g.x + 40, y = g.y - 10;
  ASSERT_FALSE(x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) << "the click must miss the transfer window";
  screen.click(x, y);
  ASSERT_TRUE(screen.waitFocus(win)) << "the window manager did not take the click";
  EXPECT_TRUE(xh::waitUntil([&] { return screen.stackedAbove(box, win); }));
  // Its button still works.
  xh::Rect inner = screen.geometry(box);
  int tw = inner.w + 6 - 125;
  screen.click(inner.x + tw + 15 + 50, inner.y + inner.h - 5 - 12);
  std::string r = waitLine("RECEIVED");
  ASSERT_NE(r, "") << output();
  EXPECT_NE(r.find("STOP 1"), std::string::npos) << r;
}

}  // namespace

namespace {

// The program's dialog templates on screen: every control inside its dialog, the texts
// drawn, and Escape ends a dialog whose procedure leaves it to the default handling.
struct DialogCase {
  int id;
  const char *title;
  int staticId;  // a static text whose ink is looked for
};

void PrintTo(const DialogCase &c, std::ostream *os) { *os << "dialog " << c.id; }

class Dialogs : public MainWindow, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(Dialogs, TemplateAppearsWithEveryControlInsideAndItsTexts) {
  const DialogCase &c = GetParam();
  placement(80, 137, 456, 260);
  launch({ZORVIK_SHELL, "dialog", std::to_string(c.id)}, env());
  ASSERT_NE(waitLine("SHOWN"), "") << output();
  unsigned long dlg = screen.waitWindow(c.title);
  ASSERT_NE(dlg, 0u) << output();
  std::map<int, xh::Rect> r = parseRects(output());
  xh::Rect g = screen.geometry(dlg);
  // The window is the dialog frame less its 3-pixel border and pm's 20-pixel title bar,
  // in whose place the window manager puts its own: the template lies below it.
  EXPECT_EQ(g.x, r[0].x + 3);
  EXPECT_EQ(g.y, r[0].y + 3 + 20);
  EXPECT_EQ(g.w, r[0].w - 6);
  EXPECT_EQ(g.h, r[0].h - 6 - 20);
  for (const auto &[id, cr] : r) {
    if (id == 0) continue;
    SCOPED_TRACE(id);
    EXPECT_GE(cr.x, g.x);
    EXPECT_GE(cr.y, g.y);
    EXPECT_LE(cr.x + cr.w, g.x + g.w);
    EXPECT_LE(cr.y + cr.h, g.y + g.h);
  }
  const xh::Rect &t = r[c.staticId];
  // Drawn (the dialog's pale grey, not a black window) with the static's text.
  xh::Shot shot = grabWhen(
      [&](const xh::Shot &s) { return s.at(g.x + 1, g.y + 1) == 0xCCCCCCu && s.darkIn(t.x, t.y, t.w, t.h) > 20; });
  EXPECT_EQ(shot.at(g.x + 1, g.y + 1), 0xCCCCCCu);
  EXPECT_GT(shot.darkIn(t.x, t.y, t.w, t.h), 20) << "static " << c.staticId;
  screen.pointTo(g.x + g.w / 2, g.y + 2);
  screen.key("Escape");
  EXPECT_NE(waitLine("ENDED 2"), "") << output();
  EXPECT_TRUE(screen.waitGone(c.title));
}

INSTANTIATE_TEST_SUITE_P(Templates, Dialogs,
                         ::testing::Values(DialogCase{IDD_CONFIGURE, "Configure Zorvik", IDC_SERVER_LABEL},
                                           DialogCase{IDD_DONATE, "Donate a file to a Zorvik server", IDC_TYPE_LABEL},
                                           DialogCase{IDD_ADDCATEGORY, "Add Category", IDC_CATEGORYNAME_LABEL},
                                           DialogCase{IDD_COMMENT, "Send comment to Zorvik Server", IDC_COMMENT_LABEL}),
                         [](const ::testing::TestParamInfo<DialogCase> &i) { return "Dialog" + std::to_string(i.param.id); });

}  // namespace
