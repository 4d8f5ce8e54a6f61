// A started window system with the headless backend, and a window class that records what
// reaches it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pm/backend.h"
#include "platform/pm/headless.h"
#include "platform/pm/pm.h"

struct Seen {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
};

inline std::vector<Seen> &seen() {
  static std::vector<Seen> s;
  return s;
}

inline MRESULT recordProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  seen().push_back(Seen{h, msg, mp1, mp2});
  return WinDefWindowProc(h, msg, mp1, mp2);
}

inline std::vector<Seen> seenOf(ULONG msg) {
  std::vector<Seen> r;
  for (auto &s : seen()) {
    if (s.msg == msg) r.push_back(s);
  }
  return r;
}

class PmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen().clear();
    hab = WinInitialize(0);
    ASSERT_TRUE(pm::headless::active());
    ASSERT_TRUE(WinRegisterClass(hab, "Rec", recordProc, 0, 0));
  }
  void TearDown() override {
    WinTerminate(hab);
    DosFakeClockOff();
  }
  // A frame with a title bar, menu-less, with a recording client; placed at 10,10 300x200.
  HWND makeFrame(HWND *client, ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER) {
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Rec", "Frame", WS_VISIBLE, 0, 0, client);
    WinSetWindowPos(f, HWND_TOP, 10, 10, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    return f;
  }
  HAB hab = 0;
};
