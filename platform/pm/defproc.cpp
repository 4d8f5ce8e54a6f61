// Default processing of messages (WinDefWindowProc), and the static control, which has
// no processing beyond it.
#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

MRESULT staticProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(h, msg, mp1, mp2); }

}  // namespace pm::detail

MRESULT WinDefWindowProc(HWND h, ULONG msg, MPARAM mp1, MPARAM) {
  switch (msg) {
    // Closing destroys nothing here. The quit is posted with the top frame's handle, which
    // WinProcessDlg compares with its dialog and the owner's frame to decide whether to end. With
    // no frame to name, it goes to the queue without a window.
    case WM_CLOSE: {
      HWND f = pmTopFrame(h);
      if (f) {
        WinPostMsg(f, WM_QUIT, MPVOID, MPVOID);
      } else {
        WinPostQueueMsg(0, WM_QUIT, MPVOID, MPVOID);
      }
      return MRVOID;
    }
    case WM_PAINT: {
      RECTL r;
      // Nothing is drawn, but the begin and end pair validates the update region; without it
      // WM_PAINT would keep coming back.
      HPS ps = WinBeginPaint(h, 0, &r);
      WinEndPaint(ps);
      return MRVOID;
    }
    case WM_SYSCOMMAND: {
      HWND f = pmTopFrame(h);
      switch (SHORT1FROMMP(mp1)) {
        case SC_CLOSE: WinPostMsg(f, WM_CLOSE, MPVOID, MPVOID); break;
        case SC_MINIMIZE: WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_MINIMIZE); break;
        case SC_MAXIMIZE: WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_MAXIMIZE); break;
        case SC_RESTORE: WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_RESTORE); break;
        default: break;
      }
      return MRVOID;
    }
    default:
      return MRVOID;
  }
}
