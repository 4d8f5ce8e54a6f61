// Shared fixture of the GUI end-to-end tests: a private Xvfb, a program under test
// started on it with its output in a file, and helpers to wait for output lines.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/xharness.h"
#include "tests/support/testenv.h"

class GuiTest : public ZorvikTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs openbox on the test's server and waits until it manages windows.
  void startWindowManager();
  // Starts the program with DISPLAY set to the test's server; output goes to out.txt.
  void launch(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
  // Waits (bounded) for an output line that starts with prefix, after the lines already
  // taken; returns it, or "" after timeoutMs.
  std::string waitLine(const std::string &prefix, int timeoutMs = 10000);
  // The whole output so far.
  std::string output() const;
  // Grabs the screen until ready(shot) holds (the program draws in its own time), at most
  // timeoutMs; returns the last picture.
  template <class F>
  xh::Shot grabWhen(F ready, int timeoutMs = 5000) {
    xh::Shot s = screen.grab();
    for (int waited = 0; !ready(s) && waited < timeoutMs; waited += 50) {
      xh::sleepMs(50);
      s = screen.grab();
    }
    return s;
  }
  // Waits for the program's end; its exit code, or -1 when it did not end in time.
  int waitExit(int timeoutMs = 10000);

  xh::Xvfb xvfb;
  xh::Screen screen;
  xh::Child child;
  xh::Child windowManager;
  std::string outPath;
  size_t taken = 0;  // output lines already matched
};

// "RECT id x y w h" lines of the gallery and the dialogs.
std::map<int, xh::Rect> parseRects(const std::string &out);
