// The entry field: one line of text with a limit, a selection and a read-only state.
#include <algorithm>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

MRESULT entryProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = findWindow(h);
  switch (msg) {
    case EM_SETTEXTLIMIT:
      w->limit = (SHORT)SHORT1FROMMP(mp1);
      // The limit is read as a signed 16-bit number, so 40000 arrives as -25536 and becomes 0.
      if (w->limit < 0) w->limit = 0;
      if ((LONG)w->text.size() > w->limit) {
        w->text = withinLimit(w->text, w->limit);
        // Shortening the text can leave the anchor or cursor past its end, so both are clamped
        // before the change is announced.
        clampSel(w);
        notify(h, CHG_TEXT);
      }
      notify(h, CHG_VALUE);
      return MRFROMLONG(TRUE);
    case EM_QUERYSEL:
      clampSel(w);
      // The anchor lies after the cursor when the selection runs backwards; the reply is ordered,
      // so anchor 7 and cursor 3 give 3 and 7.
      return MRFROM2SHORT(std::min(w->anchor, w->cursor), std::max(w->anchor, w->cursor));
    case EM_SETSEL:
      w->anchor = SHORT1FROMMP(mp1);
      w->cursor = SHORT2FROMMP(mp1);
      clampSel(w);
      notify(h, CHG_SELECTION);
      return MRFROMLONG(TRUE);
    case EM_QUERYCHANGED: {
      bool c = w->changed;
      // Asking resets the flag, so each query reports changes since the previous one.
      w->changed = false;
      return MRFROMLONG(c);
    }
    case EM_SETREADONLY: {
      bool old = w->readOnly;
      w->readOnly = SHORT1FROMMP(mp1) != 0;
      notify(h, CHG_VALUE);
      // The reply is the former state, which lets a caller restore it later.
      return MRFROMLONG(old);
    }
    case EM_QUERYREADONLY:
      return MRFROMLONG(w->readOnly);
    case EM_COPY: return editOp(w, 0, EN_CHANGE);
    case EM_CUT: return editOp(w, 1, EN_CHANGE);
    case EM_PASTE: return editOp(w, 2, EN_CHANGE);
    case EM_CLEAR: return editOp(w, 3, EN_CHANGE);
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm::detail
