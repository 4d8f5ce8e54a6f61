// The main window: procedure, layout and placement in the settings file.
#include "app/mainwnd.h"

#include <cstdio>

#include "app/logdraw.h"
#include "app/shell.h"
#include "app/yield.h"
#include "settings/config.h"
#include "settings/routines.h"

void readsizefromcfg(SWP *swp, const char *cname) {
  char value[10];
  RWConfig(value, sizeof value, "WindowLeft", "80", cname);
  swp->x = val(value);
  RWConfig(value, sizeof value, "WindowTop", "137", cname);
  swp->y = val(value);
  RWConfig(value, sizeof value, "WindowWidth", "456", cname);
  swp->cx = val(value);
  RWConfig(value, sizeof value, "WindowHeight", "260", cname);
  swp->cy = val(value);
}

void writesizetocfg(const SWP *swp, const char *cname) {
  char value[20];
  snprintf(value, sizeof value, "%d", (int)swp->x);
  Write_Config("WindowLeft", value, cname);
  snprintf(value, sizeof value, "%d", (int)swp->y);
  Write_Config("WindowTop", value, cname);
  snprintf(value, sizeof value, "%d", (int)swp->cx);
  Write_Config("WindowWidth", value, cname);
  snprintf(value, sizeof value, "%d", (int)swp->cy);
  Write_Config("WindowHeight", value, cname);
}

void savewinpos() {
  SWP swp;
  if (!WinQueryWindowPos(hwndMainFrame, &swp)) return;
  writesizetocfg(&swp, "zorvik.cfg");
}

void resize(HWND hwnd, MPARAM size) {
  LONG w = SHORT1FROMMP(size), h = SHORT2FROMMP(size);
  WinSetWindowPos(WinWindowFromID(hwnd, 11), HWND_TOP, w - 140, 5, 150, FONTHEIGHT, SWP_MOVE | SWP_SIZE | SWP_ZORDER);
  WinSetWindowPos(WinWindowFromID(hwnd, 2), NULLHANDLE, 5, 20, w - 10, 100, SWP_MOVE | SWP_SIZE);
  WinSetWindowPos(WinWindowFromID(hwnd, 1), NULLHANDLE, 5, 125, w - 10, h - 130, SWP_MOVE | SWP_SIZE);
  savewinpos();
}

static void command(HWND hwnd, USHORT id) {
  switch (id) {
    case 500:
      WinSendMsg(WinWindowFromID(hwnd, 1), MLM_COPY, MPVOID, MPVOID);
      break;
    case 501:
      about();
      break;
    case 502:
      WinPostMsg(hwndMainFrame, WM_CLOSE, MPVOID, MPVOID);
      break;
    // 503 configure (dialog 400), 504 new quote, 505 donate (dialog 200), 506 add category
    // (dialog 100), 507 comment (dialog 300), 509 news and 510 tips reach operations and
    // dialogs that are built elsewhere; they are wired in here when those land.
    default:
      break;
  }
}

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CLOSE:
      savewinpos();
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_PAINT:
      MainPaint(hwnd);
      return MRVOID;
    case WM_DRAWITEM:
      if (SHORT1FROMMP(mp1) == 2) return MRFROMLONG(medraw(hwnd, mp1, mp2));
      break;
    case WM_MEASUREITEM:
      if (SHORT1FROMMP(mp1) == 2) return mesize(hwnd);
      break;
    case WM_TIMER:
      if (handlingtimer(3) == 0) {
        handlingtimer(1);
        // The scheduler pass runs here once the item table's trigger loop lands.
        handlingtimer(0);
      }
      return MRVOID;
    case WM_SIZE: {
      USHORT cx = SHORT1FROMMP(mp2), cy = SHORT2FROMMP(mp2);
      if (cx < 90 || cy < 60) return MRVOID;
      SWP swp;
      WinQueryWindowPos(hwndMainFrame, &swp);
      if (swp.cy < 200) {
        WinSetWindowPos(hwndMainFrame, NULLHANDLE, 0, 0, swp.cx, 200, SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
        return MRVOID;
      }
      resize(hwnd, mp2);
      return MRVOID;
    }
    case WM_COMMAND:
      if (handlingtimer(3) != 1) {
        handlingtimer(1);
        command(hwnd, SHORT1FROMMP(mp1));
        handlingtimer(0);
      }
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
