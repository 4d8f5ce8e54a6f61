// The multi-line entry field: text with a limit, a selection and a read-only state.
#include <algorithm>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

MRESULT mleProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = findWindow(h);
  switch (msg) {
    case MLM_SETTEXTLIMIT:
      w->limit = LONGFROMMP(mp1);
      return MRFROMLONG(TRUE);
    case MLM_QUERYTEXTLIMIT:
      return MRFROMLONG(w->limit);
    case MLM_SETREADONLY: {
      bool old = w->readOnly;
      w->readOnly = SHORT1FROMMP(mp1) != 0;
      notify(h, CHG_VALUE);
      return MRFROMLONG(old);
    }
    case MLM_QUERYREADONLY:
      return MRFROMLONG(w->readOnly);
    case MLM_QUERYTEXTLENGTH:
      return MRFROMLONG((LONG)w->text.size());
    case MLM_SETSEL:
      w->anchor = LONGFROMMP(mp1);
      w->cursor = LONGFROMMP(mp2);
      // Both ends are stored as given, then corrected together before anyone is notified.
      clampSel(w);
      notify(h, CHG_SELECTION);
      return MRFROMLONG(TRUE);
    case MLM_QUERYSEL:
      clampSel(w);
      // The anchor may lie after the cursor: anchor 8 and cursor 3 give MINSEL 3 and MAXSEL 8. An
      // unknown code returns the cursor.
      switch (SHORT1FROMMP(mp1)) {
        case MLFQS_MINSEL: return MRFROMLONG(std::min(w->anchor, w->cursor));
        case MLFQS_MAXSEL: return MRFROMLONG(std::max(w->anchor, w->cursor));
        case MLFQS_ANCHORSEL: return MRFROMLONG(w->anchor);
        default: return MRFROMLONG(w->cursor);
      }
    case MLM_INSERT:
      return MRFROMLONG(replaceSel(w, mp1 ? (const char *)mp1 : ""));
    case MLM_DELETE: {
      // Start is limited first so that the count's upper bound cannot be negative. In a text of 10
      // characters, start 8 with count 5 removes 2, and that actual number is the result. The
      // selection collapses to start.
      LONG start = std::clamp<LONG>(LONGFROMMP(mp1), 0, (LONG)w->text.size());
      LONG cnt = std::clamp<LONG>(LONGFROMMP(mp2), 0, (LONG)w->text.size() - start);
      w->text.erase((size_t)start, (size_t)cnt);
      w->anchor = w->cursor = start;
      notify(h, CHG_TEXT | CHG_SELECTION);
      return MRFROMLONG(cnt);
    }
    // The four clipboard operations share editOp, which tells them apart by its second argument.
    case MLM_COPY: return editOp(w, 0, MLN_CHANGE);
    case MLM_CUT: return editOp(w, 1, MLN_CHANGE);
    case MLM_PASTE: return editOp(w, 2, MLN_CHANGE);
    case MLM_CLEAR: return editOp(w, 3, MLN_CHANGE);
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm::detail
