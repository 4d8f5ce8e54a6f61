// Shared fixture of the GUI end-to-end tests: a private Xvfb (with openbox on it when
// ZORVIK_E2E_WM=openbox), a program under test started on it with its output in a file,
// and helpers to wait for output lines.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/wm.h"
#include "tests/support/xharness.h"
#include "tests/support/testenv.h"

// ZORVIK_E2E_FAILSHOTS names a folder where a failed case leaves a picture of the screen.
class GuiTest : public ZorvikTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the X server with a screen of the given size (and the window manager when the
  // run wants one); a running one is stopped first, so a test can move to another screen.
  void startDisplay(int width, int height);

  // Starts the program with DISPLAY set to the test's server; output goes to out.txt.
  void launch(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
  // Waits (bounded) for an output line that starts with prefix, after the lines already
  // taken; returns it, or "" after timeoutMs.
  std::string waitLine(const std::string &prefix, int timeoutMs = xh::kEventWaitMs);
  // The whole output so far.
  std::string output() const;
  // Grabs the screen until ready(shot) holds (the program draws in its own time), at most
  // timeoutMs; returns the last picture.
  template <class F>
  xh::Shot grabWhen(F ready, int timeoutMs = xh::kEventWaitMs) {
    xh::Shot s;
    xh::waitUntil([&] { return ready(s = screen.grab()); }, timeoutMs);
    return s;
  }
  // Waits for the program's end; its exit code, or -1 when it did not end in time.
  int waitExit(int timeoutMs = xh::kEventWaitMs);
  // Opens a menu of the menu bar with Alt+menuKey and, once the menu is on the screen,
  // chooses the item with itemKey (or leaves it open when itemKey is null); false when the
  // menu did not come up. The keyboard must be the program's (see waitFocus).
  bool menuKeys(const char *menuKey, const char *itemKey);
  // Makes the keyboard go to window (a file chooser, say): points at it (without a window
  // manager the keys go to the window under the pointer) and waits until it is drawn (a
  // window not drawn yet is black) and, under a window manager, focused; false when not.
  bool keyboardIn(unsigned long window);
  // Waits until more than `count` windows are viewable at the top level (a menu or a
  // window came up); false after timeoutMs.
  bool waitTopLevelsAbove(int count, int timeoutMs = xh::kEventWaitMs);

  xh::Xvfb xvfb;
  xh::WindowManager wm;
  bool underWm = false;  // openbox manages the screen
  xh::Screen screen;
  xh::Child child;
  std::string outPath;
  size_t taken = 0;  // output lines already matched
};

// The value of key in the text of a settings file ("Key   =value" lines), or "<missing>".
std::string settingValue(const std::string &text, const std::string &key);

// "RECT id x y w h" lines of the gallery and the dialogs.
std::map<int, xh::Rect> parseRects(const std::string &out);
