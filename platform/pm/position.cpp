// Position, size, order and frame state (minimised, maximised) of windows; system
// metrics and mapping points between windows.
#include <algorithm>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

// Reads and changes the position, size, order and frame state kept in each window's record.
// WinSetWindowPos works in a fixed order: frame state, position and size, sibling order, one
// notify carrying the collected change bits, and only then showing, messages and activation. The
// stored position is relative to the parent, so WinMapWindowPoints adds positions up the parent
// chain to compare two windows.
LONG WinQuerySysValue(HWND, LONG i) {
  if (!windowSystem()) return 0;
  LONG cx = 0, cy = 0;
  switch (i) {
    case SV_CXSCREEN: windowSystem()->backend->screenSize(&cx, &cy); return cx;
    case SV_CYSCREEN: windowSystem()->backend->screenSize(&cx, &cy); return cy;
    case SV_CXBORDER:
    case SV_CYBORDER: return 1;
    case SV_CXSIZEBORDER:
    case SV_CYSIZEBORDER: return 4;
    case SV_CXDLGFRAME:
    case SV_CYDLGFRAME: return 3;
    case SV_CYTITLEBAR:
    case SV_CYMENU: return 20;
    default: return 0;
  }
}

BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Win *w = findWindow(hwnd);
  if (!w) return FALSE;
  ULONG what = 0;
  // The size at entry decides at the end whether WM_SIZE is sent. Minimising leaves the size alone
  // and so sends none by itself.
  LONG ocx = w->cx, ocy = w->cy;
  bool frame = w->kind == Kind::Frame;
  if (frame && (fl & SWP_MINIMIZE) && !w->minimized) {
    w->minimized = true;
    w->style |= WS_MINIMIZED;
    what |= CHG_FRAMESTATE;
  }
  // Minimising keeps the maximised mark, so a frame that was maximised and then minimised needs
  // two restores: the first shows it maximised again, the second brings back the saved rectangle.
  if (frame && (fl & SWP_RESTORE)) {
    if (w->minimized) {
      w->minimized = false;
      w->style &= ~WS_MINIMIZED;
      what |= CHG_FRAMESTATE;
    } else if (w->maximized) {
      w->maximized = false;
      w->style &= ~WS_MAXIMIZED;
      w->x = w->rx;
      w->y = w->ry;
      w->cx = w->rcx;
      w->cy = w->rcy;
      what |= CHG_FRAMESTATE | CHG_POS;
    }
  }
  if (frame && (fl & SWP_MAXIMIZE)) {
    // Saved only on entering the state; maximising twice would otherwise overwrite the restore
    // rectangle with the screen's.
    if (!w->maximized) {
      w->rx = w->x;
      w->ry = w->y;
      w->rcx = w->cx;
      w->rcy = w->cy;
    }
    w->maximized = true;
    w->minimized = false;
    w->style = (w->style | WS_MAXIMIZED) & ~WS_MINIMIZED;
    LONG sw = 0, sh = 0;
    windowSystem()->backend->screenSize(&sw, &sh);
    w->x = 0;
    w->y = 0;
    w->cx = sw;
    w->cy = sh;
    what |= CHG_FRAMESTATE | CHG_POS;
  } else {
    // Reached only without a maximise, which overrides any move or size in the same call.
    if (fl & SWP_MOVE) {
      if (w->x != x || w->y != y) what |= CHG_POS;
      w->x = x;
      w->y = y;
    }
    if (fl & SWP_SIZE) {
      cx = std::max<LONG>(0, cx);
      cy = std::max<LONG>(0, cy);
      if (w->cx != cx || w->cy != cy) what |= CHG_POS;
      w->cx = cx;
      w->cy = cy;
    }
  }
  if (fl & SWP_ZORDER) {
    insertSibling(w, behind);
    what |= CHG_ORDER;
  }
  if (what) notify(hwnd, what);
  if ((fl & SWP_SHOW) && !(w->style & WS_VISIBLE)) WinShowWindow(hwnd, TRUE);
  if ((fl & SWP_HIDE) && (w->style & WS_VISIBLE)) WinShowWindow(hwnd, FALSE);
  // Handlers run by these calls may destroy the window, so w is looked up again after each step. A
  // window that is gone still counts as success.
  if (!(w = findWindow(hwnd))) return TRUE;
  if (what & CHG_FRAMESTATE) {
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    WinSendMsg(hwnd, WM_MINMAXFRAME, MPFROMP(&swp), MPVOID);
    if (!(w = findWindow(hwnd))) return TRUE;
  }
  if (w->cx != ocx || w->cy != ocy) {
    WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(ocx, ocy), MPFROM2SHORT(w->cx, w->cy));
    if (!(w = findWindow(hwnd))) return TRUE;
  }
  if (fl & SWP_ACTIVATE) {
    HWND f = pmTopFrame(hwnd);
    if (f && windowSystem()->active != f) {
      HWND old = windowSystem()->active;
      // Set before the notifies and WM_ACTIVATE, so their receivers already see the new active
      // frame.
      windowSystem()->active = f;
      notify(old, CHG_ACTIVE);
      notify(f, CHG_ACTIVE);
      WinSendMsg(f, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(f));
    }
  }
  if ((fl & SWP_DEACTIVATE) && windowSystem()->active == pmTopFrame(hwnd)) {
    windowSystem()->active = 0;
    notify(hwnd, CHG_ACTIVE);
  }
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, SWP *p) {
  Win *w = findWindow(hwnd);
  if (!w || !p) return FALSE;
  p->fl = (w->minimized ? SWP_MINIMIZE : 0) | (w->maximized ? SWP_MAXIMIZE : 0) |
          ((w->style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE);
  p->x = w->x;
  p->y = w->y;
  p->cx = w->cx;
  p->cy = w->cy;
  p->hwndInsertBehind = WinQueryWindow(hwnd, QW_NEXT);
  p->hwnd = hwnd;
  return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, RECTL *r) {
  Win *w = findWindow(hwnd);
  if (!w || !r) return FALSE;
  *r = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

// Leaves 0,0 for an unknown handle. A child at 5,7 in a top frame at 100,50 gives 105,57.
static void screenOrigin(HWND h, LONG *x, LONG *y) {
  *x = 0;
  *y = 0;
  for (Win *w = findWindow(h); w; w = findWindow(w->parent)) {
    *x += w->x;
    *y += w->y;
  }
}

BOOL WinMapWindowPoints(HWND from, HWND to, POINTL *pts, LONG n) {
  if (!pts || n < 0) return FALSE;
  LONG fx, fy, tx, ty;
  screenOrigin(from, &fx, &fy);
  screenOrigin(to, &tx, &ty);
  for (LONG i = 0; i < n; i++) {
    // With origins 105,57 and 100,50, point 1,1 becomes 6,8.
    pts[i].x += fx - tx;
    pts[i].y += fy - ty;
  }
  return TRUE;
}
