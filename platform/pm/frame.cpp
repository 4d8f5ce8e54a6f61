// Frame windows: the standard window (frame, menu bar, client), the frame's procedure
// and the layout of its menu bar and client.
#include <algorithm>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

// Builds the standard window and keeps its parts in place. WinCreateStdWindow creates the frame
// and then the menu bar and client as its children, under the ids FID_MENU and FID_CLIENT.
// layoutFrame and frameProc find them again only through those ids. The layout runs at the end of
// creation and again on each WM_SIZE, with the border and title heights that frameEdges derives
// from the frame's flags or style.
void frameEdges(const Win *f, LONG *border, LONG *title) {
  LONG b = 0;
  if ((f->fcf & FCF_SIZEBORDER) || (f->style & FS_SIZEBORDER)) {
    b = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
  } else if ((f->fcf & FCF_DLGBORDER) || (f->style & FS_DLGBORDER)) {
    b = WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME);
  } else if ((f->fcf & FCF_BORDER) || (f->style & FS_BORDER)) {
    b = WinQuerySysValue(HWND_DESKTOP, SV_CXBORDER);
  }
  *border = b;
  *title = (f->fcf & FCF_TITLEBAR) ? WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) : 0;
}

void layoutFrame(HWND frame) {
  Win *f = findWindow(frame);
  if (!f || f->kind != Kind::Frame) return;
  LONG b = 0, title = 0;
  frameEdges(f, &b, &title);
  LONG menuH = findWindow(WinWindowFromID(frame, FID_MENU)) ? 20 : 0;
  // A frame smaller than its two borders would give a negative width, hence the clamp; a new
  // standard window starts at size 0.
  LONG inner = std::max<LONG>(0, f->cx - 2 * b);
  // y counts upward from the frame's bottom edge. With cy 200, border 4, title 20 and a menu, top
  // is 176, the menu covers 156 to 176 and the client 4 to 156.
  LONG top = f->cy - b - title;
  if (HWND m = WinWindowFromID(frame, FID_MENU)) {
    WinSetWindowPos(m, 0, b, std::max<LONG>(0, top - menuH), inner, menuH, SWP_MOVE | SWP_SIZE);
  }
  if (HWND c = WinWindowFromID(frame, FID_CLIENT)) {
    WinSetWindowPos(c, 0, b, b, inner, std::max<LONG>(0, top - menuH - b), SWP_MOVE | SWP_SIZE);
  }
}

MRESULT frameProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_SIZE:
      layoutFrame(h);
      return MRVOID;
    case WM_CLOSE:
      // The client decides about closing; without one the default procedure handles the message.
      if (HWND c = WinWindowFromID(h, FID_CLIENT)) return WinSendMsg(c, WM_CLOSE, mp1, mp2);
      break;
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_HELP:
      if (HWND c = WinWindowFromID(h, FID_CLIENT)) return WinSendMsg(c, msg, mp1, mp2);
      // Without a client these messages end here and do not reach the default procedure.
      return MRVOID;
    default:
      break;
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

}  // namespace pm::detail

HWND WinCreateStdWindow(HWND parent, ULONG flStyle, ULONG *pfl, PCSZ clientClass, PCSZ title,
                        ULONG styleClient, HMODULE, ULONG idResources, HWND *phwndClient) {
  if (phwndClient) *phwndClient = 0;
  if (!windowSystem()) return 0;
  ULONG fcf = pfl ? *pfl : 0;
  const std::vector<MENUITEMDEF> *menu = nullptr;
  // The menu template and client class are checked before a window exists, so these failures have
  // nothing to undo.
  if (fcf & FCF_MENU) {
    menu = menuTemplate(idResources);
    if (!menu) return 0;
  }
  if (clientClass && *clientClass && windowSystem()->classes.find(clientClass) == windowSystem()->classes.end()) {
    return 0;
  }
  // Created hidden whatever flStyle says, and shown only after the layout, so the frame doesn't
  // appear at size 0.
  HWND frame = WinCreateWindow(parent, WC_FRAME, title, flStyle & ~WS_VISIBLE, 0, 0, 0, 0, 0, HWND_TOP,
                               idResources, nullptr, nullptr);
  if (!frame) return 0;
  // Must be set before layoutFrame, which reads the border and title flags from it.
  findWindow(frame)->fcf = fcf;
  if (menu) {
    HWND m = WinCreateWindow(frame, WC_MENU, "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, FID_MENU,
                             nullptr, nullptr);
    if (Win *mw = findWindow(m)) {
      mw->menu = parseMenu(menu->data(), (ULONG)menu->size());
      notify(m, CHG_ITEMS);
    }
  }
  HWND client = 0;
  if (clientClass && *clientClass) {
    client = WinCreateWindow(frame, clientClass, "", styleClient, 0, 0, 0, 0, frame, HWND_BOTTOM,
                             FID_CLIENT, nullptr, nullptr);
    if (!client) {
      WinDestroyWindow(frame);
      return 0;
    }
  }
  if (phwndClient) *phwndClient = client;
  layoutFrame(frame);
  if (flStyle & WS_VISIBLE) WinShowWindow(frame, TRUE);
  return frame;
}
