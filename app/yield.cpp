// Cooperative waiting and the transfer status window.
#include "app/yield.h"

#include <poll.h>

#include <cstdio>
#include <cstring>

#include "app/shell.h"
#include "resources/ids.h"
#include "settings/routines.h"

// Keeps the window answering while long work runs on its thread, and shows how that work stands.
// The work calls msleep between steps; that dispatches pending messages, and through them msgProc
// can set stoptransfer, while msleep itself sets quitnow. Both are plain flags, so the work has to
// test them after each yield. message, statwndon and dispcallback draw the state, and
// handlingtimer uses the existence of a window as its flag. The handles shared here are null when
// there is no such window.
long quitnow = 0;
long stoptransfer = 0;
HWND msgFrame = NULLHANDLE;
HWND statwnd = NULLHANDLE;
HWND txt = NULLHANDLE;

// The count limits messages, not time: msleep(50) with 3 messages pending dispatches 3, and the
// other 47 turns only peek.
void msleep(long msec) {
  QMSG qmsg;
  for (long i = 0; i < msec; i++) {
    if (!WinPeekMsg(hab, &qmsg, NULLHANDLE, 0, 0, PM_NOREMOVE)) continue;
    WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0);
    if (qmsg.msg != WM_QUIT) {
      WinDispatchMsg(hab, &qmsg);
      continue;
    }
    // Two null handles would compare equal, so the first test keeps a quit without a window from
    // counting as the main window's.
    if (qmsg.hwnd != NULLHANDLE && qmsg.hwnd == hwndMainFrame) {
      quitnow = 1;
      message("Quitting", NULLHANDLE);
      // WinGetMsg has already taken the quit off the queue; unless it is posted again, the message
      // loop further out would not see it and would keep running.
      for (int k = 0; k < 3; k++) WinPostMsg(hwndMainFrame, WM_QUIT, MPVOID, MPVOID);
      return;
    }
    // A quit for another window (the status window's close) only ends this yield.
    WinDispatchMsg(hab, &qmsg);
    return;
  }
}

void tramsleep(long msec) { msleep(msec); }

// With fd -1 the count passed is 0, so p is not looked at. A wake for a message, the deadline and
// a failure all give 0.
int yieldwait(int fd, short events, int64_t deadline) {
  struct pollfd p = {fd, events, 0};
  return WinWaitMsgFds(hab, &p, fd >= 0 ? 1 : 0, deadline) > 0 ? 1 : 0;
}

long handlingtimer(long setting) {
  if (setting == 3) {
    // query only
  } else if (setting == 1) {
    // Setting the hold twice keeps the one window. If creation fails, the result is 0 and there is
    // no hold.
    if (!WinIsWindow(hab, txt)) {
      txt = WinCreateWindow(hwndMain, WC_STATIC, "*Timer Held*", WS_VISIBLE | SS_TEXT, 5, 5, 80, FONTHEIGHT,
                            NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
      if (txt) fontup(txt);
    }
  } else {
    if (txt) WinDestroyWindow(txt);
    txt = NULLHANDLE;
  }
  return WinIsWindow(hab, txt) ? 1 : 0;
}

long xfersize() { return 8192; }

// Enables tolock first and disables it again as the last step, so both early returns leave it
// usable. An earlier status window is closed before a new one is made, so at most one exists.
void message(const char *msg, HWND tolock) {
  if (tolock) {
    WinEnableWindow(tolock, TRUE);
    WinSetFocus(HWND_DESKTOP, tolock);
  }
  if (msgFrame) {
    WinDestroyWindow(msgFrame);
    msgFrame = NULLHANDLE;
  }
  if (!msg) return;

  char text[200];
  strcopy(text, sizeof text, msg);
  ULONG flags = FCF_TITLEBAR | FCF_DLGBORDER | FCF_TASKLIST;
  HWND client = NULLHANDLE;
  msgFrame = WinCreateStdWindow(HWND_DESKTOP, FS_DLGBORDER, &flags, "msgwnd", "Zorvik Transfer Message",
                                WS_VISIBLE, NULLHANDLE, 0, &client);
  if (!msgFrame) return;
  // It stays above the main window while that is on the screen, so a click there never
  // hides the Cancel button; with the main window hidden or an icon it stands alone.
  SWP main;
  if (WinIsWindowVisible(hwndMainFrame) && WinQueryWindowPos(hwndMainFrame, &main) && !(main.fl & SWP_MINIMIZE))
    WinSetOwner(msgFrame, hwndMainFrame);

  HWND field = WinCreateWindow(client, WC_STATIC, "", WS_VISIBLE | SS_TEXT | DT_CENTER | DT_VCENTER, 0, 0, 0, 0,
                               msgFrame, HWND_TOP, IDW_XFERTEXT, nullptr, nullptr);
  WinSetWindowText(field, text);
  fontbig(field);

  // A string of n characters has n + 1 positions, the last being its right end. The longest text,
  // 199 characters, fills the 200 entries exactly.
  POINTL aptl[200];
  LONG n = (LONG)strlen(text);
  HPS hps = WinGetPS(field);
  LONG tw = 0;
  if (GpiQueryCharStringPos(hps, 0, n, text, nullptr, aptl)) tw = aptl[n].x;
  WinReleasePS(hps);

  // With a text 200 wide, cx is 325: the field covers 10 to 210, and the button 215 to 315.
  LONG cx = tw + 125, cy = 59;
  LONG x = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) / 2 - cx / 2;
  LONG y = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) / 2 - cy / 2;
  WinSetWindowPos(msgFrame, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
  WinSetWindowPos(field, NULLHANDLE, 10, 5, tw, 25, SWP_SIZE | SWP_MOVE);

  HWND button = WinCreateWindow(client, WC_BUTTON, "Cancel Transfer", WS_VISIBLE | BS_PUSHBUTTON, tw + 15, 5, 100,
                                25, msgFrame, HWND_TOP, IDW_XFERCANCEL, nullptr, nullptr);
  fontup(button);
  fontup(client);
  WinSetFocus(HWND_DESKTOP, msgFrame);
  if (tolock) WinEnableWindow(tolock, FALSE);
}

// Cancelling only raises the flag; the transfer ends when its own code tests it. message does not
// clear the flag when it opens a new window.
MRESULT msgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT:
      MainPaint(hwnd);
      return MRVOID;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == IDW_XFERCANCEL) stoptransfer = 1;
      break;
    case WM_CLOSE:
      stoptransfer = 1;
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void statwndon() {
  // A field left from an earlier call would stay on screen for good: replace it.
  if (statwnd) WinDestroyWindow(statwnd);
  // Starts at 90 because the hold indicator covers 5 to 85 on the same line.
  statwnd = WinCreateWindow(hwndMain, WC_STATIC, "", WS_VISIBLE | SS_TEXT, 90, 5, 125, FONTHEIGHT, NULLHANDLE,
                            HWND_TOP, 0, nullptr, nullptr);
  if (statwnd) fontup(statwnd);
}

void statwndoff() {
  if (statwnd) {
    WinDestroyWindow(statwnd);
    statwnd = NULLHANDLE;
  }
}

void dispcallback(long done, long total) {
  if (!statwnd) return;
  // Computed wide: done * 100 would overflow 32 bits past 21 MB.
  long long pct = total > 0 ? (long long)done * 100 / total : 0;
  char buf[30];
  snprintf(buf, sizeof buf, "%ld / %ld (%lld%%)", done, total, pct);
  WinSetWindowText(statwnd, buf);
}
