// List boxes: items, selection, the top index and item heights (owner-drawn lists ask
// their owner).
#include <algorithm>
#include <strings.h>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace {

// Counts only whole rows: a cy of 100 with an item height of 16 gives 6. An unset height falls
// back to the font height, and the result is at least 1 even when no full row fits.
LONG visibleRows(Win *w) {
  LONG ih = w->itemHeight > 0 ? w->itemHeight : fontHeight(w->h);
  return std::max<LONG>(1, w->cy / std::max<LONG>(1, ih));
}

}  // namespace

namespace pm::detail {

// Keeps the top index between 0 and the last value that still fills the window: 10 items with 6
// visible rows allow 0 to 4. When the items all fit, or there are none, top becomes 0.
void clampTop(Win *w) {
  LONG n = (LONG)w->items.size();
  LONG maxTop = std::max<LONG>(0, n - visibleRows(w));
  w->top = std::clamp<LONG>(w->top, 0, maxTop);
}

MRESULT listProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = findWindow(h);
  // Count on entry. It is stale once an item is added or removed, so LM_DELETEITEM reads the size
  // again for its result.
  LONG n = (LONG)w->items.size();
  switch (msg) {
    case LM_QUERYITEMCOUNT:
      return MRFROMLONG(n);
    case LM_INSERTITEM: {
      // The cast to SHORT restores the sign: the LIT_* values are negative but arrive as 16
      // unsigned bits, 0xFFFF for -1.
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      std::string t = mp2 ? (const char *)mp2 : "";
      LONG at;
      if (idx == LIT_SORTASCENDING || idx == LIT_SORTDESCENDING) {
        at = 0;
        // Stops at the first item that sorts after the new text, ignoring case, so the list must
        // already be in that order. Equal texts keep their order of insertion: "b" added ascending
        // to a, B, c lands at index 2.
        while (at < n) {
          int c = strcasecmp(w->items[(size_t)at].text.c_str(), t.c_str());
          if (idx == LIT_SORTASCENDING ? c > 0 : c < 0) break;
          at++;
        }
      } else if (idx < 0 || idx > n) {
        // LIT_END and an index beyond the count both append; other negative values are refused.
        if (idx != LIT_END && idx < 0) return MRFROMLONG(LIT_ERROR);
        at = n;
      } else {
        at = idx;
      }
      w->items.insert(w->items.begin() + at, Item{t, false, 0});
      // The height is settled once, at the first insertion, unless LM_SETITEMHEIGHT has already
      // set it. An owner asked here may destroy the list, so w is looked up again before the
      // notification.
      if (!w->measured) measureItems(w);
      if ((w = findWindow(h))) notify(h, CHG_ITEMS | CHG_REDRAW);
      return MRFROMLONG(at);
    }
    case LM_DELETEITEM: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      if (idx < 0 || idx >= n) return MRFROMLONG(n);
      w->items.erase(w->items.begin() + idx);
      // Removing an item above the top row shifts the rest up by one, so top follows to keep the
      // same item first: with top 5, deleting index 2 makes it 4.
      if (w->top > idx) w->top--;
      clampTop(w);
      notify(h, CHG_ITEMS | CHG_REDRAW);
      return MRFROMLONG((LONG)w->items.size());
    }
    case LM_DELETEALL:
      w->items.clear();
      w->top = 0;
      notify(h, CHG_ITEMS | CHG_REDRAW);
      return MRFROMLONG(TRUE);
    case LM_SETTOPINDEX: {
      w->top = (SHORT)SHORT1FROMMP(mp1);
      clampTop(w);
      notify(h, CHG_SELECTION);
      return MRFROMLONG(TRUE);
    }
    case LM_QUERYTOPINDEX:
      return MRFROMLONG(n ? w->top : LIT_NONE);
    case LM_QUERYITEMTEXT: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      LONG max = SHORT2FROMMP(mp1);
      if (idx < 0 || idx >= n) {
        if (mp2 && max > 0) *(char *)mp2 = 0;
        return MRFROMLONG(0);
      }
      return MRFROMLONG(copyOut((char *)mp2, max, w->items[(size_t)idx].text));
    }
    case LM_QUERYITEMTEXTLENGTH: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      if (idx < 0 || idx >= n) return MRFROMLONG(LIT_ERROR);
      return MRFROMLONG((LONG)w->items[(size_t)idx].text.size());
    }
    case LM_SETITEMTEXT: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      if (idx < 0 || idx >= n) return MRFROMLONG(FALSE);
      w->items[(size_t)idx].text = mp2 ? (const char *)mp2 : "";
      notify(h, CHG_ITEMS | CHG_REDRAW);
      return MRFROMLONG(TRUE);
    }
    case LM_SETITEMHANDLE:
    case LM_QUERYITEMHANDLE: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      if (idx < 0 || idx >= n) return MRFROMLONG(msg == LM_SETITEMHANDLE ? FALSE : 0);
      if (msg == LM_QUERYITEMHANDLE) return MRFROMLONG((LONG)w->items[(size_t)idx].handle);
      w->items[(size_t)idx].handle = ULONGFROMMP(mp2);
      return MRFROMLONG(TRUE);
    }
    case LM_SELECTITEM: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      bool on = SHORT1FROMMP(mp2) != 0;
      bool multi = (w->style & (LS_MULTIPLESEL | LS_EXTENDEDSEL)) != 0;
      bool changed = false;
      if (idx == LIT_NONE) {
        if (on) return MRFROMLONG(FALSE);
        for (auto &it : w->items) {
          changed |= it.selected;
          it.selected = false;
        }
      } else {
        if (idx < 0 || idx >= n) return MRFROMLONG(FALSE);
        // Without a multiple-selection style at most one item stays selected, so the others are
        // cleared before the new one is set.
        if (on && !multi) {
          for (LONG i = 0; i < n; i++) {
            if (i != idx && w->items[(size_t)i].selected) {
              w->items[(size_t)i].selected = false;
              changed = true;
            }
          }
        }
        changed |= w->items[(size_t)idx].selected != on;
        w->items[(size_t)idx].selected = on;
      }
      // Selecting an item that is already selected still returns TRUE, but neither redraws nor
      // tells the owner.
      if (changed) {
        notify(h, CHG_SELECTION | CHG_REDRAW);
        controlNote(w, LN_SELECT);
      }
      return MRFROMLONG(TRUE);
    }
    case LM_QUERYSELECTION: {
      SHORT start = (SHORT)SHORT1FROMMP(mp1);
      // The search begins after the given index: 2 starts at 3. Passing each result back in walks
      // through the whole selection until LIT_NONE.
      LONG from = start == LIT_FIRST ? 0 : start + 1;
      for (LONG i = std::max<LONG>(0, from); i < n; i++) {
        if (w->items[(size_t)i].selected) return MRFROMLONG(i);
      }
      return MRFROMLONG(LIT_NONE);
    }
    case LM_SETITEMHEIGHT:
      w->itemHeight = LONGFROMMP(mp1);
      w->measured = true;
      notify(h, CHG_REDRAW);
      return MRFROMLONG(TRUE);
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm::detail

// Sets the row height from the owner's answer for owner-drawn lists and from the font otherwise,
// or when the owner answers 0. It can return with the window gone, so callers must look w up
// again.
void pm::detail::measureItems(Win *w) {
  HWND h = w->h;
  LONG ih = 0;
  if ((w->style & LS_OWNERDRAW) && w->owner) {
    w->measured = true;  // no second request while the owner answers
    MRESULT r = WinSendMsg(w->owner, WM_MEASUREITEM, MPFROMSHORT(w->id), MPFROMSHORT(0));
    ih = SHORT1FROMMR(r);
    if (!(w = findWindow(h))) return;
  }
  if (ih <= 0) ih = fontHeight(h);
  w->itemHeight = ih;
  w->measured = true;
}
