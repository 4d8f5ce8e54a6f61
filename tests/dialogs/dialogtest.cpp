/*
 * Runs a dialog procedure in its modal loop while queued steps play the user, and reads back list
 * boxes, spin buttons and zorvik.cfg.
 */
#include "tests/dialogs/dialogtest.h"

#include <gtest/gtest.h>

#include "app/shell.h"
#include "platform/dos/dos.h"
#include "settings/config.h"

void DialogTest::SetUp() {
  UserOpsTest::SetUp();
  if (HasFatalFailure()) return;
  // On the fake clock with no timer running, a dialog left open with nothing more to do
  // stalls instead of waiting.
  WinStopTimer(hab, hwndMain, timerid);
  pm::headless::onStall([] {
    ADD_FAILURE() << "the dialog is still open and waits for input";
    for (HWND top : pm::pmTopLevelWindows()) {
      pm::WindowInfo i;
      // Ending the dialog lets WinDlgBox return, so the test fails and does not hang.
      if (pm::pmQueryWindow(top, &i) && i.modal) WinDismissDlg(top, 0xdead);
    }
  });
}

ULONG DialogTest::open(ULONG id, PFNWP proc, std::vector<Step> steps) {
  // Queued first, since WinDlgBox blocks until the dialog ends. Each step finds the window when it
  // runs, not now.
  for (Step &s : steps) pm::headless::script([s, id] { s(pm::headless::findTopLevel((USHORT)id)); });
  return WinDlgBox(HWND_DESKTOP, hwndMainFrame, proc, NULLHANDLE, id, nullptr);
}

LONG DialogTest::spin(HWND dlg, ULONG id) {
  LONG v = -1;
  WinSendDlgItemMsg(dlg, id, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
  return v;
}

std::vector<LONG> DialogTest::selected(HWND list) {
  std::vector<LONG> out;
  // Each query goes on from the last index found, so the result is in ascending order.
  for (LONG p = LIT_FIRST; (p = WinQueryLboxSelectedItem(list, (SHORT)p)) != LIT_NONE;) out.push_back(p);
  return out;
}

std::string DialogTest::config(const std::string &key) {
  char v[600] = "";
  if (!Read_Config(v, sizeof v, key.c_str(), "zorvik.cfg")) return "<missing>";
  return v;
}
