// The keyboard focus and the active frame, with their notifications.
#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

// Tells one window that it gains or loses the focus: first the window itself, then, for the four
// control kinds, its owner through WM_CONTROL. A handle of 0 or a window already gone is passed
// over.
static void focusNote(HWND h, bool gaining, HWND other) {
  Win *w = findWindow(h);
  if (!w) return;
  notify(h, CHG_FOCUS);
  WinSendMsg(h, WM_SETFOCUS, MPFROMHWND(other), MPFROMSHORT(gaining ? TRUE : FALSE));
  // The message handler may have destroyed the window, so the pointer is looked up again before
  // use.
  if (!(w = findWindow(h))) return;
  USHORT code = 0;
  switch (w->kind) {
    case Kind::Entry: code = gaining ? EN_SETFOCUS : EN_KILLFOCUS; break;
    case Kind::ListBox: code = gaining ? LN_SETFOCUS : LN_KILLFOCUS; break;
    case Kind::Spin: code = gaining ? SPBN_SETFOCUS : SPBN_KILLFOCUS; break;
    case Kind::Mle: code = gaining ? MLN_SETFOCUS : MLN_KILLFOCUS; break;
    default: break;
  }
  if (code && w->owner) {
    WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), MPFROMHWND(h));
  }
}

BOOL WinSetFocus(HWND, HWND b) {
  if (!windowSystem()) return FALSE;
  if (b != 0 && !findWindow(b)) return FALSE;
  HWND a = windowSystem()->focus;
  if (a == b) return TRUE;
  // Recorded before any message goes out, so handlers that query the focus see the new window.
  windowSystem()->focus = b;
  HWND frameB = pmTopFrame(b);
  if (Win *fb = findWindow(frameB)) {
    if (b != frameB) fb->focusSave = b;
  }
  // A focus of 0 has no frame, and the active frame then stays as it was.
  if (frameB && windowSystem()->active != frameB) {
    HWND old = windowSystem()->active;
    windowSystem()->active = frameB;
    notify(old, CHG_ACTIVE);
    notify(frameB, CHG_ACTIVE);
  }
  focusNote(a, false, b);
  focusNote(b, true, a);
  // The handlers above may have destroyed the old window.
  if (findWindow(a)) {
    HWND frameA = pmTopFrame(a);
    if (frameA) WinSendMsg(frameA, WM_FOCUSCHANGE, MPFROMHWND(a), MPFROMHWND(b));
  }
  return TRUE;
}

HWND WinQueryFocus(HWND) { return windowSystem() ? windowSystem()->focus : 0; }
HWND WinQueryActiveWindow(HWND) { return windowSystem() ? windowSystem()->active : 0; }
HWND pm::pmFocusWindow() { return WinQueryFocus(HWND_DESKTOP); }
HWND pm::pmActiveFrame() { return WinQueryActiveWindow(HWND_DESKTOP); }
