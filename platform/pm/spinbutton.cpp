// The numeric spin button: a value between limits.
#include <algorithm>
#include <string>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

// The limits may arrive in either order, and std::clamp needs the smaller bound first, so they are
// sorted here: with upper 0 and lower 10, a value of 15 becomes 10. An unchanged value raises no
// notification.
void setSpin(Win *w, LONG v) {
  LONG lo = std::min(w->lower, w->upper), hi = std::max(w->lower, w->upper);
  v = std::clamp(v, lo, hi);
  if (v != w->value) {
    w->value = v;
    notify(w->h, CHG_VALUE | CHG_TEXT);
  }
}

MRESULT spinProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = findWindow(h);
  switch (msg) {
    case SPBM_SETLIMITS:
    case SPBM_OVERRIDESETLIMITS:
      w->upper = LONGFROMMP(mp1);
      w->lower = LONGFROMMP(mp2);
      notify(h, CHG_VALUE);
      // Brings the current value inside the new range: 50 under limits 0 to 20 becomes 20, with a
      // second notification.
      setSpin(w, w->value);
      return MRFROMLONG(TRUE);
    case SPBM_QUERYLIMITS:
      if (mp1) *(LONG *)mp1 = w->upper;
      if (mp2) *(LONG *)mp2 = w->lower;
      return MRFROMLONG(TRUE);
    case SPBM_SETCURRENTVALUE:
      setSpin(w, LONGFROMMP(mp1));
      return MRFROMLONG(TRUE);
    case SPBM_QUERYVALUE:
      if (mp1) {
        // Size 0 asks for the number as a LONG; another size asks for decimal text cut to that
        // buffer.
        if (SHORT1FROMMP(mp2) == 0) {
          *(LONG *)mp1 = w->value;
        } else {
          copyOut((char *)mp1, SHORT1FROMMP(mp2), std::to_string(w->value));
        }
      }
      return MRFROMLONG(TRUE);
    case SPBM_SPINUP:
      // A zero or negative step still moves by 1.
      setSpin(w, w->value + std::max<LONG>(1, LONGFROMMP(mp1)));
      return MRFROMLONG(TRUE);
    case SPBM_SPINDOWN:
      setSpin(w, w->value - std::max<LONG>(1, LONGFROMMP(mp1)));
      return MRFROMLONG(TRUE);
    case SPBM_SETTEXTLIMIT:
      return MRFROMLONG(TRUE);
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm::detail
