// Dialogs driven as a user would through the headless backend: each step runs when the
// dialog's modal loop waits for input and hands it clicks, keys and text.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/pm/headless.h"
#include "tests/ops/useropstest.h"

class DialogTest : public UserOpsTest {
 protected:
  using Step = std::function<void(HWND dlg)>;
  void SetUp() override;
  // Opens dialog id with proc owned by the main frame and runs the steps; the dialog's
  // result. A dialog still open when the steps are used up fails the test and is ended.
  ULONG open(ULONG id, PFNWP proc, std::vector<Step> steps);
  static HWND ctl(HWND dlg, ULONG id) { return WinWindowFromID(dlg, id); }
  static LONG spin(HWND dlg, ULONG id);
  static std::vector<LONG> selected(HWND list);
  // A value of the settings file, "<missing>" when absent.
  static std::string config(const std::string &key);
  // Clicks a control, as the user would: the focus moves to it first.
  static void click(HWND dlg, ULONG id) { pm::pmUserClick(ctl(dlg, id)); }
};
