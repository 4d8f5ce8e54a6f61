#include "app/netreturn.h"

#include <cstdint>

#include "app/mainwnd.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "platform/session/session.h"
#include "scheduler/itemtable.h"
#include "scheduler/pass.h"
#include "settings/clientglobals.h"

namespace {

// The pass comes this long after the network's return, when the new connection's
// addresses and name service have settled.
const ULONG kDelayMs = 5000;
// At most one such pass in this time; a return within it brings its pass when it is over.
const int64_t kLeastApartMs = 60000;
const ULONG kTimer = 1;
const char kClass[] = "ZorvikNetworkReturn";

HWND timerwindow = NULLHANDLE;
bool waiting = false;        // the timer runs
bool passed = false;         // a pass after a return ran, at lastpass
int64_t lastpass = 0;
bool failed[CONFIGTBL_ITEMS];    // the item's last trigger failed
bool dueearly[CONFIGTBL_ITEMS];  // due in the coming pass (taken when the pass asks)

bool inrange(LONG item) { return item >= 0 && item < CONFIGTBL_ITEMS; }

bool itemdue(LONG item) {
  if (!inrange(item) || !dueearly[item]) return false;
  dueearly[item] = false;
  return true;
}

void passnow() {
  WinStopTimer(hab, timerwindow, kTimer);
  waiting = false;
  // Gone again meanwhile: its next return brings the pass.
  if (SesNetworkDown()) return;
  passed = true;
  lastpass = DosQuerySysMsec();
  bool any = false;
  for (LONG i = 0; i < CONFIGTBL_ITEMS; i++) {
    dueearly[i] = failed[i];
    any = any || failed[i];
  }
  if (any) mclog("The network is back: what could not be fetched is fetched now.");
  WinPostMsg(hwndMain, WM_WAKE, MPVOID, MPVOID);
}

MRESULT timerproc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER && static_cast<ULONG>(SHORT1FROMMP(mp1)) == kTimer) {
    passnow();
    return MRVOID;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void onreturn(void *) {
  if (waiting) return;
  if (!timerwindow) {
    if (!WinRegisterClass(hab, kClass, timerproc, 0, 0)) return;
    timerwindow = WinCreateWindow(HWND_OBJECT, kClass, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
    if (!timerwindow) return;
  }
  int64_t delay = kDelayMs, now = DosQuerySysMsec();
  if (passed && now - lastpass < kLeastApartMs && lastpass + kLeastApartMs - now > delay)
    delay = lastpass + kLeastApartMs - now;
  waiting = WinStartTimer(hab, timerwindow, kTimer, static_cast<ULONG>(delay)) != 0;
}

}  // namespace

void netreturnstart() {
  SesOnNetworkReturn(onreturn, nullptr);
  itemdueearly = itemdue;
}

void netreturnstop() {
  SesOnNetworkReturn(nullptr, nullptr);
  if (itemdueearly == itemdue) itemdueearly = nullptr;
  if (timerwindow) {
    WinStopTimer(hab, timerwindow, kTimer);
    WinDestroyWindow(timerwindow);
    timerwindow = NULLHANDLE;
  }
  waiting = passed = false;
  lastpass = 0;
  for (LONG i = 0; i < CONFIGTBL_ITEMS; i++) failed[i] = dueearly[i] = false;
}

void netreturnitemdone(LONG item, LONG rc) {
  if (!inrange(item)) return;
  failed[item] = rc == 1;
  dueearly[item] = false;
}
