// The client started headless on the fake clock, in the test's own folders.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/startup.h"
#include "app/yield.h"
#include "platform/dos/dos.h"
#include "platform/pm/backend.h"
#include "platform/pm/headless.h"
#include "settings/config.h"
#include "tests/support/testenv.h"

// Each test gets a freshly started client. A derived class changes the start by overriding args()
// or beforeStart(), which SetUp() calls once the folder and the clock are in place.
class AppTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    std::filesystem::create_directories(driveC + "/Zorvik");
    DosFakeClockSet(1765871558);
    start0 = DosQuerySysMsec();
    beforeStart();
    // An ASSERT in beforeStart() leaves only that function, so the failure has to be checked here
    // to keep the client from starting.
    if (HasFatalFailure()) return;
    std::vector<std::string> a = args();
    std::vector<char *> argv;
    // These pointers lead into the strings of a, which must stay unchanged while zorvikstart runs.
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    ASSERT_EQ(zorvikstart((int)a.size(), argv.data()), 0);
    ASSERT_TRUE(pm::headless::active());
    pm::headless::dispatchPending();
  }
  void TearDown() override {
    ExitProc(0);
    ZorvikTest::TearDown();
  }
  virtual std::vector<std::string> args() { return {"zorvik", "--headless", "/Q"}; }
  // Runs after the test's folders and the fake clock are made, before the start-up.
  virtual void beforeStart() {}
  // The marker tells a failed read from a key whose value is empty.
  std::string cfg(const char *key) {
    char v[100] = "";
    if (!Read_Config(v, sizeof v, key, "zorvik.cfg")) return "<missing>";
    return v;
  }
  SWP pos(HWND h) {
    SWP s{};
    WinQueryWindowPos(h, &s);
    return s;
  }
  HWND child(USHORT id) { return WinWindowFromID(hwndMain, id); }
  std::string text(HWND h) {
    char buf[512];
    WinQueryWindowText(h, sizeof buf, buf);
    return buf;
  }
  int64_t start0 = 0;
};

// A window of its own that counts what it is sent.
struct Counter {
  // A static inside the function needs no definition in a source file. All Counter windows share
  // it, and make() sets it back to zero.
  static int &count() {
    static int n = 0;
    return n;
  }
  static MRESULT proc(HWND h, ULONG msg, MPARAM a, MPARAM b) {
    // Messages below WM_USER, such as those for creating the window, are left out of the count.
    if (msg >= WM_USER) count()++;
    return WinDefWindowProc(h, msg, a, b);
  }
  static HWND make() {
    count() = 0;
    WinRegisterClass(hab, "Counter", proc, 0, 0);
    return WinCreateWindow(hwndMain, "Counter", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 77, nullptr, nullptr);
  }
};
