// A real window manager for the GUI tests: openbox, run on the test's own X server with
// the tests' configuration (tests/support/openbox.xml).
#pragma once
#include <string>

#include "tests/support/xharness.h"

namespace xh {

class WindowManager {
 public:
  WindowManager() = default;
  ~WindowManager() { stop(); }
  WindowManager(const WindowManager &) = delete;
  WindowManager &operator=(const WindowManager &) = delete;
  // Starts openbox on display, its output in logFile and its own files under home;
  // returns once it manages the screen (false when it does not within a few seconds).
  bool start(const std::string &display, const std::string &home, const std::string &logFile);
  void stop();
  bool running() { return child_.running(); }

 private:
  Child child_;
};

// Which window manager the GUI tests run under: "openbox" when ZORVIK_E2E_WM says so
// (CTest runs every GUI case a second time that way), else "" (a bare X server).
std::string windowManagerWanted();

}  // namespace xh
