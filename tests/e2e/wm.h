// A real window manager for the GUI end-to-end tests: openbox, run on the test's own X
// server with the tests' configuration (tests/e2e/openbox.xml).
#pragma once
#include <string>

#include "tests/e2e/xharness.h"

namespace e2e {

class WindowManager {
 public:
  WindowManager() = default;
  ~WindowManager() { stop(); }
  WindowManager(const WindowManager &) = delete;
  WindowManager &operator=(const WindowManager &) = delete;
  // Starts openbox on display with the given configuration file, its output in logFile and
  // its own files under home; returns once it manages the screen (false when it does not
  // within a few seconds).
  bool start(const std::string &display, const std::string &config, const std::string &home,
             const std::string &logFile);
  void stop();
  bool running() { return child_.running(); }

 private:
  Child child_;
};

// Which window manager the end-to-end tests run under: "openbox" when ZORVIK_E2E_WM says
// so (CTest runs every GUI case a second time that way), else "" (a bare X server).
std::string windowManagerWanted();

}  // namespace e2e
