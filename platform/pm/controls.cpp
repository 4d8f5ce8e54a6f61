// Built-in window procedures (frame, static, button, list box, entry field, multi-line entry
// field, spin button, menu), default processing, dialogs, message boxes, menus, the
// clipboard, the file dialog and user input.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/dos/dos.h"
#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace {

// The owner is called synchronously and may destroy the control while it answers, so callers make
// this their last use of w.
void controlNote(Win *w, USHORT code) {
  if (w && w->owner) WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), MPFROMHWND(w->h));
}

LONG fontHeight(HWND h) {
  FONTMETRICS fm{};
  S()->backend->fontMetrics(effectiveFont(h), &fm);
  // At least 1, because the value serves as a row height and callers divide by it.
  return fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 1;
}

// ---- text editing shared by the entry field and the MLE
void clampSel(Win *w) {
  // The text can become shorter without the selection being adjusted, so both ends are brought
  // back into 0..n before they are used as string positions. The anchor may lie after the cursor;
  // callers order the two themselves.
  LONG n = (LONG)w->text.size();
  w->anchor = std::clamp<LONG>(w->anchor, 0, n);
  w->cursor = std::clamp<LONG>(w->cursor, 0, n);
}

std::string selectedText(Win *w) {
  clampSel(w);
  LONG a = std::min(w->anchor, w->cursor), b = std::max(w->anchor, w->cursor);
  return w->text.substr((size_t)a, (size_t)(b - a));
}

// Replaces the selection with t (cut to the text limit); returns the characters inserted.
LONG replaceSel(Win *w, const std::string &t) {
  clampSel(w);
  LONG a = std::min(w->anchor, w->cursor), b = std::max(w->anchor, w->cursor);
  std::string ins = t;
  if (w->limit >= 0) {
    // Room is what the limit leaves once the selected text is gone. With limit 10, 8 characters of
    // text and 3 of them selected, room is 10 - (8 - 3) = 5, so a 9-character insert is cut to 5.
    // A negative limit means no limit.
    LONG room = w->limit - ((LONG)w->text.size() - (b - a));
    if (room < 0) room = 0;
    if ((LONG)ins.size() > room) ins.resize((size_t)room);
  }
  w->text.replace((size_t)a, (size_t)(b - a), ins);
  // The selection collapses to a caret just behind the inserted text.
  w->anchor = w->cursor = a + (LONG)ins.size();
  w->changed = true;
  notify(w->h, CHG_TEXT | CHG_SELECTION);
  return (LONG)ins.size();
}

MRESULT editOp(Win *w, ULONG op, USHORT changeCode) {
  // op: 0 copy, 1 cut, 2 paste, 3 clear
  Backend *b = S()->backend;
  // Kept as a copy because its length is still needed for the result after replaceSel has removed
  // the text.
  std::string sel = selectedText(w);
  if (op == 0 || op == 1) {
    // An empty selection leaves the clipboard as it was instead of clearing it.
    if (!sel.empty()) b->setClipboardText(sel);
    if (op == 0) return MRFROMLONG((LONG)sel.size());
  }
  // Tested after the copy branch has returned, so copying works in a read-only field while cut,
  // paste and clear return 0.
  if (w->readOnly) return MRFROMLONG(0);
  if (op == 2) {
    std::string clip;
    if (!b->clipboardText(&clip)) return MRFROMLONG(0);
    // The count is what was really inserted, which the text limit may have made smaller than the
    // clipboard text.
    LONG n = replaceSel(w, clip);
    controlNote(w, changeCode);
    return MRFROMLONG(n);
  }
  if (sel.empty()) return MRFROMLONG(0);
  replaceSel(w, "");
  controlNote(w, changeCode);
  return MRFROMLONG((LONG)sel.size());
}

MRESULT frameProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_SIZE:
      layoutFrame(h);
      return MRVOID;
    case WM_CLOSE:
      // The client decides about closing. A frame without one falls through to WinDefWindowProc,
      // which posts WM_QUIT.
      if (HWND c = WinWindowFromID(h, FID_CLIENT)) return WinSendMsg(c, WM_CLOSE, mp1, mp2);
      break;
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_HELP:
      // Controls and menus owned by the frame report to it, so their messages are handed on to the
      // client with the client's result. Without a client they end here with no effect.
      if (HWND c = WinWindowFromID(h, FID_CLIENT)) return WinSendMsg(c, msg, mp1, mp2);
      return MRVOID;
    default:
      break;
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

MRESULT staticProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(h, msg, mp1, mp2); }

// The group runs from the nearest WS_GROUP at or before b up to the next WS_GROUP after it.
// Siblings that are not buttons do not end the group but are left out of the result. A button
// whose parent is not found forms a group of its own.
std::vector<HWND> radioGroup(Win *b) {
  std::vector<HWND> group;
  Win *p = W(b->parent);
  std::vector<HWND> sib = p ? p->children : std::vector<HWND>{b->h};
  auto it = std::find(sib.begin(), sib.end(), b->h);
  if (it == sib.end()) return group;
  size_t i = (size_t)(it - sib.begin());
  size_t start = i;
  while (start > 0 && !(W(sib[start])->style & WS_GROUP)) start--;
  for (size_t k = start; k < sib.size(); k++) {
    Win *c = W(sib[k]);
    if (k > start && (c->style & WS_GROUP)) break;
    if (c->kind == Kind::Button) group.push_back(c->h);
  }
  return group;
}

bool isRadio(Win *w) {
  ULONG p = w->style & BS_PRIMARYSTYLES;
  return w->kind == Kind::Button && (p == BS_RADIOBUTTON || p == BS_AUTORADIOBUTTON);
}

MRESULT buttonProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = W(h);
  switch (msg) {
    case BM_QUERYCHECK:
      return MRFROMSHORT(w->check);
    case BM_SETCHECK: {
      USHORT old = w->check;
      w->check = SHORT1FROMMP(mp1);
      if (old != w->check) notify(h, CHG_SELECTION);
      return MRFROMSHORT(old);
    }
    case BM_CLICK:
      clickButton(h, false);
      return MRVOID;
    case BM_QUERYCHECKINDEX: {
      LONG i = 0;
      // Counts radio buttons only: in a group of a check box and three radio buttons with the last
      // one checked, the answer is 2. With none checked it is -1.
      for (HWND g : radioGroup(w)) {
        Win *c = W(g);
        if (!isRadio(c)) continue;
        if (c->check) return MRFROMSHORT(i);
        i++;
      }
      return MRFROMSHORT(-1);
    }
    case BM_SETDEFAULT:
      if (SHORT1FROMMP(mp1)) {
        w->style |= BS_DEFAULT;
      } else {
        w->style &= ~BS_DEFAULT;
      }
      notify(h, CHG_REDRAW);
      return MRFROMLONG(TRUE);
    case BM_QUERYHILITE:
    case BM_SETHILITE:
      return MRVOID;
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

LONG visibleRows(Win *w) {
  LONG ih = w->itemHeight > 0 ? w->itemHeight : fontHeight(w->h);
  // Only whole rows count: a list 100 high with 16-pixel items has 6. The minimum of 1 lets a list
  // lower than one item still scroll through all its items.
  return std::max<LONG>(1, w->cy / std::max<LONG>(1, ih));
}

void clampTop(Win *w) {
  LONG n = (LONG)w->items.size();
  // The last page stays full: 10 items with 6 visible rows allow a top index of at most 4. When
  // everything fits, the top is 0.
  LONG maxTop = std::max<LONG>(0, n - visibleRows(w));
  w->top = std::clamp<LONG>(w->top, 0, maxTop);
}

MRESULT listProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = W(h);
  LONG n = (LONG)w->items.size();
  switch (msg) {
    case LM_QUERYITEMCOUNT:
      return MRFROMLONG(n);
    case LM_INSERTITEM: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      std::string t = mp2 ? (const char *)mp2 : "";
      LONG at;
      if (idx == LIT_SORTASCENDING || idx == LIT_SORTDESCENDING) {
        at = 0;
        // A linear search that ignores case and stops only at a strictly greater item (smaller
        // when descending), so a new item goes behind its equals. "Beta" put into alpha, beta,
        // gamma gets index 2. This relies on the existing items being in that order already.
        while (at < n) {
          int c = strcasecmp(w->items[(size_t)at].text.c_str(), t.c_str());
          if (idx == LIT_SORTASCENDING ? c > 0 : c < 0) break;
          at++;
        }
      } else if (idx < 0 || idx > n) {
        // LIT_END and an index beyond the end both append; other negative values are refused. The
        // sort codes were taken care of above.
        if (idx != LIT_END && idx < 0) return MRFROMLONG(LIT_ERROR);
        at = n;
      } else {
        at = idx;
      }
      w->items.insert(w->items.begin() + at, Item{t, false, 0});
      // The first insertion finds the item height, which for an owner-drawn list sends a message
      // to the owner. The list may be gone afterwards, hence the new lookup on the next line.
      if (!w->measured) measureItems(w);
      if ((w = W(h))) notify(h, CHG_ITEMS | CHG_REDRAW);
      return MRFROMLONG(at);
    }
    case LM_DELETEITEM: {
      SHORT idx = (SHORT)SHORT1FROMMP(mp1);
      if (idx < 0 || idx >= n) return MRFROMLONG(n);
      w->items.erase(w->items.begin() + idx);
      // Removing an item above the view moves the rest up by one, so the top follows to keep the
      // same items in sight: top 3 becomes 2 when item 1 goes. clampTop then handles a list that
      // has become too short.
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
      // The high word of mp1 is the size of the buffer mp2 points to.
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
        // LIT_NONE together with "off" clears the whole selection; with "on" it makes no sense and
        // is refused.
        if (on) return MRFROMLONG(FALSE);
        for (auto &it : w->items) {
          changed |= it.selected;
          it.selected = false;
        }
      } else {
        if (idx < 0 || idx >= n) return MRFROMLONG(FALSE);
        // In a single-selection list the other items are deselected first, so at most one stays
        // selected. Deselecting touches just the given item.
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
      // Nothing is reported when the selection stays the same. A real change sends LN_SELECT
      // whether the program or the user made it, so an owner that selects items from its LN_SELECT
      // handler is called again for each change.
      if (changed) {
        notify(h, CHG_SELECTION | CHG_REDRAW);
        controlNote(w, LN_SELECT);
      }
      return MRFROMLONG(TRUE);
    }
    case LM_QUERYSELECTION: {
      SHORT start = (SHORT)SHORT1FROMMP(mp1);
      // The search begins behind the given item, so a caller walks a multiple selection by passing
      // each result back in. LIT_FIRST begins at item 0.
      LONG from = start == LIT_FIRST ? 0 : start + 1;
      for (LONG i = std::max<LONG>(0, from); i < n; i++) {
        if (w->items[(size_t)i].selected) return MRFROMLONG(i);
      }
      return MRFROMLONG(LIT_NONE);
    }
    case LM_SETITEMHEIGHT:
      w->itemHeight = LONGFROMMP(mp1);
      // A height set by the program counts as measured, so later insertions do not ask the owner
      // and overwrite it.
      w->measured = true;
      notify(h, CHG_REDRAW);
      return MRFROMLONG(TRUE);
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

MRESULT mleProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = W(h);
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
      clampSel(w);
      notify(h, CHG_SELECTION);
      return MRFROMLONG(TRUE);
    case MLM_QUERYSEL:
      clampSel(w);
      switch (SHORT1FROMMP(mp1)) {
        case MLFQS_MINSEL: return MRFROMLONG(std::min(w->anchor, w->cursor));
        case MLFQS_MAXSEL: return MRFROMLONG(std::max(w->anchor, w->cursor));
        case MLFQS_ANCHORSEL: return MRFROMLONG(w->anchor);
        default: return MRFROMLONG(w->cursor);
      }
    case MLM_INSERT:
      return MRFROMLONG(replaceSel(w, mp1 ? (const char *)mp1 : ""));
    case MLM_DELETE: {
      LONG start = std::clamp<LONG>(LONGFROMMP(mp1), 0, (LONG)w->text.size());
      // Both values are cut to the text: with 10 characters, start 7 and count 9 delete 3. The
      // result is the number really deleted.
      LONG cnt = std::clamp<LONG>(LONGFROMMP(mp2), 0, (LONG)w->text.size() - start);
      w->text.erase((size_t)start, (size_t)cnt);
      w->anchor = w->cursor = start;
      notify(h, CHG_TEXT | CHG_SELECTION);
      return MRFROMLONG(cnt);
    }
    case MLM_COPY: return editOp(w, 0, MLN_CHANGE);
    case MLM_CUT: return editOp(w, 1, MLN_CHANGE);
    case MLM_PASTE: return editOp(w, 2, MLN_CHANGE);
    case MLM_CLEAR: return editOp(w, 3, MLN_CHANGE);
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

MRESULT entryProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = W(h);
  switch (msg) {
    case EM_SETTEXTLIMIT:
      w->limit = (SHORT)SHORT1FROMMP(mp1);
      // An entry field takes a negative limit as 0, whereas in replaceSel a negative limit means
      // none. Text that is already too long is cut at once and the selection brought back inside
      // it.
      if (w->limit < 0) w->limit = 0;
      if ((LONG)w->text.size() > w->limit) {
        w->text.resize((size_t)w->limit);
        clampSel(w);
        notify(h, CHG_TEXT);
      }
      notify(h, CHG_VALUE);
      return MRFROMLONG(TRUE);
    case EM_QUERYSEL:
      clampSel(w);
      return MRFROM2SHORT(std::min(w->anchor, w->cursor), std::max(w->anchor, w->cursor));
    case EM_SETSEL:
      w->anchor = SHORT1FROMMP(mp1);
      w->cursor = SHORT2FROMMP(mp1);
      clampSel(w);
      notify(h, CHG_SELECTION);
      return MRFROMLONG(TRUE);
    case EM_QUERYCHANGED: {
      bool c = w->changed;
      // Asking resets the flag, so the answer covers the changes made since the previous query.
      w->changed = false;
      return MRFROMLONG(c);
    }
    case EM_SETREADONLY: {
      bool old = w->readOnly;
      w->readOnly = SHORT1FROMMP(mp1) != 0;
      notify(h, CHG_VALUE);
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

void setSpin(Win *w, LONG v) {
  // The limits may arrive in either order, and std::clamp needs the lower one first.
  LONG lo = std::min(w->lower, w->upper), hi = std::max(w->lower, w->upper);
  v = std::clamp(v, lo, hi);
  // Tells the backend, and only about a real change. The owner is not told here; pmUserSpin does
  // that for changes made by the user.
  if (v != w->value) {
    w->value = v;
    notify(w->h, CHG_VALUE | CHG_TEXT);
  }
}

MRESULT spinProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = W(h);
  switch (msg) {
    case SPBM_SETLIMITS:
    case SPBM_OVERRIDESETLIMITS:
      w->upper = LONGFROMMP(mp1);
      w->lower = LONGFROMMP(mp2);
      notify(h, CHG_VALUE);
      // Pulls the current value inside the new limits: with 50 set, limits of 1 to 10 make it 10.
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
        // The low word of mp2 is a buffer size and also selects the form: 0 stores a LONG through
        // mp1, anything else writes the value as text of at most that size.
        if (SHORT1FROMMP(mp2) == 0) {
          *(LONG *)mp1 = w->value;
        } else {
          copyOut((char *)mp1, SHORT1FROMMP(mp2), std::to_string(w->value));
        }
      }
      return MRFROMLONG(TRUE);
    case SPBM_SPINUP:
      // A step of 0 or less counts as 1. setSpin stops at the limit, so the value does not wrap
      // round to the other end.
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

bool deleteMenuItem(std::vector<MenuItemInfo> &items, USHORT id, bool sub) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->id == id) {
      items.erase(it);
      // Returns straight after the erase because the loop's iterators are no longer valid.
      return true;
    }
  }
  if (sub) {
    // The level at hand is searched completely before any submenu, so an item here wins over one
    // with the same id further down.
    for (auto &mi : items) {
      if (deleteMenuItem(mi.submenu, id, true)) return true;
    }
  }
  return false;
}

// The pointer leads into the window's own item vectors, so it holds only until items are added or
// deleted. With sub false only the top level is searched.
MenuItemInfo *menuItem(Win *w, USHORT id, bool sub) {
  if (!sub) {
    for (auto &mi : w->menu) {
      if (mi.id == id) return &mi;
    }
    return nullptr;
  }
  return findMenuItem(w->menu, id);
}

MRESULT menuProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = W(h);
  USHORT id = SHORT1FROMMP(mp1);
  // In most of these messages the high word asks for a search through submenus too;
  // MM_QUERYITEMTEXT uses it as the buffer size and always searches them.
  bool sub = SHORT2FROMMP(mp1) != 0;
  switch (msg) {
    case MM_SETITEMATTR: {
      MenuItemInfo *mi = menuItem(w, id, sub);
      if (!mi) return MRFROMLONG(FALSE);
      USHORT mask = SHORT1FROMMP(mp2), val = SHORT2FROMMP(mp2);
      // Only bits in the mask change: attr 5 with mask 4 and value 0 becomes 1. Value bits outside
      // the mask are ignored.
      mi->attr = (mi->attr & ~(ULONG)mask) | (val & mask);
      notify(h, CHG_ITEMS);
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMATTR: {
      MenuItemInfo *mi = menuItem(w, id, sub);
      return MRFROMLONG(mi ? (LONG)(mi->attr & SHORT1FROMMP(mp2)) : 0);
    }
    case MM_QUERYITEMTEXT: {
      MenuItemInfo *mi = findMenuItem(w->menu, id);
      LONG max = SHORT2FROMMP(mp1);
      return MRFROMLONG(mi ? copyOut((char *)mp2, max, mi->text) : 0);
    }
    case MM_SETITEMTEXT: {
      MenuItemInfo *mi = findMenuItem(w->menu, id);
      if (!mi) return MRFROMLONG(FALSE);
      mi->text = mp2 ? (const char *)mp2 : "";
      notify(h, CHG_ITEMS);
      return MRFROMLONG(TRUE);
    }
    case MM_DELETEITEM:
      deleteMenuItem(w->menu, id, sub);
      notify(h, CHG_ITEMS);
      // The count is that of the top level, so deleting a submenu's item, or an id that was not
      // found, leaves it the same.
      return MRFROMLONG((LONG)w->menu.size());
    case MM_QUERYITEMCOUNT:
      return MRFROMLONG((LONG)w->menu.size());
    case MM_ISITEMVALID: {
      MenuItemInfo *mi = menuItem(w, id, sub);
      return MRFROMLONG(mi && !(mi->attr & MIA_DISABLED));
    }
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

HWND firstTabStop(HWND dlg) {
  Win *d = W(dlg);
  if (!d) return 0;
  HWND any = 0;
  for (HWND c : d->children) {
    Win *cw = W(c);
    if (!cw || cw->kind == Kind::Menu) continue;
    if ((cw->style & WS_TABSTOP) && !(cw->style & WS_DISABLED)) return c;
    // Remembers the first child that is not a static text, for dialogs in which no enabled control
    // has WS_TABSTOP. Only direct children are considered.
    if (!any && cw->kind != Kind::Static) any = c;
  }
  return any;
}

bool focusWithin(HWND dlg) {
  // Climbs from the focus window through its parents, so the dialog itself having the focus counts
  // as well.
  for (Win *w = W(S()->focus); w; w = W(w->parent)) {
    if (w->h == dlg) return true;
  }
  return false;
}

}  // namespace

PFNWP pm::detail::builtinProc(Kind k) {
  switch (k) {
    case Kind::Frame: return frameProc;
    case Kind::Static: return staticProc;
    case Kind::Button: return buttonProc;
    case Kind::ListBox: return listProc;
    case Kind::Mle: return mleProc;
    case Kind::Entry: return entryProc;
    case Kind::Spin: return spinProc;
    case Kind::Menu: return menuProc;
    // Windows of registered classes have no built-in behaviour and get the default processing.
    default: return WinDefWindowProc;
  }
}

void pm::detail::measureItems(Win *w) {
  HWND h = w->h;
  LONG ih = 0;
  if ((w->style & LS_OWNERDRAW) && w->owner) {
    // Set before the message is sent: an owner that inserts items while answering would otherwise
    // set off another WM_MEASUREITEM from within this one.
    w->measured = true;  // no second request while the owner answers
    MRESULT r = WinSendMsg(w->owner, WM_MEASUREITEM, MPFROMSHORT(w->id), MPFROMSHORT(0));
    ih = SHORT1FROMMR(r);
    if (!(w = W(h))) return;
  }
  // Lists that are not owner-drawn, and owners that answer 0, get the height of the list's font.
  if (ih <= 0) ih = fontHeight(h);
  w->itemHeight = ih;
  w->measured = true;
}

void pm::detail::clickButton(HWND b, bool byUser) {
  Win *w = W(b);
  if (!w || w->kind != Kind::Button) return;
  // Only a user's click moves the focus; BM_CLICK from the program leaves it where it is. The
  // button is looked up again since it may not survive the focus change.
  if (byUser && !(w->style & BS_NOPOINTERFOCUS)) {
    WinSetFocus(HWND_DESKTOP, b);
    if (!(w = W(b))) return;
  }
  switch (w->style & BS_PRIMARYSTYLES) {
    case BS_AUTOCHECKBOX:
      w->check = w->check ? 0 : 1;
      notify(b, CHG_SELECTION);
      break;
    case BS_AUTO3STATE:
      // Goes from 0 to 1 to 2 and back to 0.
      w->check = (USHORT)((w->check + 1) % 3);
      notify(b, CHG_SELECTION);
      break;
    case BS_AUTORADIOBUTTON:
      for (HWND g : radioGroup(w)) {
        Win *c = W(g);
        // Other buttons in the group, such as check boxes or plain radio buttons, keep their
        // state. Among the automatic ones the clicked button ends up as the only one checked.
        if ((c->style & BS_PRIMARYSTYLES) != BS_AUTORADIOBUTTON) continue;
        USHORT v = g == b ? 1 : 0;
        if (c->check != v) {
          c->check = v;
          notify(g, CHG_SELECTION);
        }
      }
      break;
    case BS_CHECKBOX:
    case BS_RADIOBUTTON:
    case BS_3STATE:
      // The check state of these is left to the owner, which learns of the click through
      // BN_CLICKED below.
      break;
    default:
      // Push buttons, and styles not listed above, post WM_COMMAND instead of sending BN_CLICKED.
      // The owner therefore acts after the click is finished and may destroy the button freely.
      if (w->owner) {
        WinPostMsg(w->owner, WM_COMMAND, MPFROMSHORT(w->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, byUser));
      }
      return;
  }
  controlNote(w, BN_CLICKED);
}

// ---- default processing
MRESULT WinDefWindowProc(HWND h, ULONG msg, MPARAM mp1, MPARAM) {
  switch (msg) {
    case WM_CLOSE: {
      HWND f = pmTopFrame(h);
      if (f) {
        // The quit carries the top frame's handle, which lets WinProcessDlg tell whose loop it is
        // meant to end. Without a frame it is posted for handle 0, which ends whichever modal loop
        // reads it.
        WinPostMsg(f, WM_QUIT, MPVOID, MPVOID);
      } else {
        WinPostQueueMsg(0, WM_QUIT, MPVOID, MPVOID);
      }
      return MRVOID;
    }
    case WM_PAINT: {
      RECTL r;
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

MRESULT WinDefDlgProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_COMMAND: {
      USHORT id = SHORT1FROMMP(mp1);
      // Other commands are ignored, so a dialog with more buttons needs a procedure of its own to
      // handle them.
      if (id == DID_OK || id == DID_CANCEL) WinDismissDlg(h, id);
      return MRVOID;
    }
    case WM_CLOSE:
      // Closing becomes a Cancel command posted to the dialog itself, so its own procedure sees
      // one kind of cancel whether it comes from a button, Escape or the window manager.
      WinPostMsg(h, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return MRVOID;
    case WM_INITDLG:
      return MRFROMLONG(FALSE);
    case WM_SIZE:
      layoutFrame(h);
      return MRVOID;
    case WM_CONTROL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      return MRVOID;
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

// ---- dialogs
HWND WinLoadDlg(HWND parent, HWND owner, PFNWP proc, HMODULE, ULONG idDlg, PVOID params) {
  State *s = S();
  const DLGTEMPLATEDEF *t = WinQueryDlgTemplate(idDlg);
  if (!s || !t) return 0;
  if (parent == 0) parent = HWND_DESKTOP;
  FONTMETRICS fm{};
  s->backend->fontMetrics(pmParseFont(t->font), &fm);
  LONG cw = std::max<LONG>(1, fm.lAveCharWidth), ch = std::max<LONG>(1, fm.lMaxBaselineExt);
  // Template measures are in dialog units: a quarter of the average character width across and an
  // eighth of the line height up. With a font 8 wide and 16 high, 40 by 10 units become 80 by 20
  // pixels. The dialog thus grows with its font.
  auto px = [cw](LONG v) { return v * cw / 4; };
  auto py = [ch](LONG v) { return v * ch / 8; };
  LONG x = px(t->x), y = py(t->y);
  // The template position is relative to the owner's top frame, so a dialog on the desktop opens
  // near the window it belongs to.
  if (parent == HWND_DESKTOP && W(owner)) {
    SWP o;
    WinQueryWindowPos(pmTopFrame(owner), &o);
    x += o.x;
    y += o.y;
  }
  // Created without WS_VISIBLE, so that the controls and WM_INITDLG are finished before the user
  // sees anything; the flag is honoured at the end.
  HWND d = WinCreateWindow(parent, WC_FRAME, t->title, t->flStyle & ~WS_VISIBLE, x, y, px(t->cx), py(t->cy),
                           owner, HWND_TOP, idDlg, nullptr, nullptr);
  Win *dw = W(d);
  if (!dw) return 0;
  dw->isDialog = true;
  dw->fcf = t->flCreate;
  // Installed after creation, so the dialog procedure misses the messages of the frame's own
  // creation but gets those its controls cause.
  dw->proc = proc ? proc : WinDefDlgProc;
  // Set before the controls are created, so they inherit the font the units were computed from.
  // The length includes the terminating zero.
  if (t->font) WinSetPresParam(d, PP_FONTNAMESIZE, (ULONG)std::strlen(t->font) + 1, (PVOID)t->font);
  for (ULONG i = 0; i < t->count; i++) {
    const DLGCONTROLDEF &c = t->controls[i];
    WinCreateWindow(d, c.cls, c.text, c.style, px(c.x), py(c.y), px(c.cx), py(c.cy), d, HWND_TOP, c.id,
                    nullptr, nullptr);
  }
  HWND first = firstTabStop(d);
  MRESULT r = WinSendMsg(d, WM_INITDLG, MPFROMHWND(first), params);
  // The procedure may have destroyed the dialog while it was initialising.
  if (!W(d)) return 0;
  // A true result from WM_INITDLG says that the procedure has chosen the focus itself. Otherwise
  // the first tab stop gets it, looked up afresh because the procedure may have enabled or
  // disabled controls.
  if (!r && !focusWithin(d)) WinSetFocus(HWND_DESKTOP, firstTabStop(d) ? firstTabStop(d) : d);
  if (t->flStyle & WS_VISIBLE) WinShowWindow(d, TRUE);
  return d;
}

ULONG WinProcessDlg(HWND d) {
  State *s = S();
  Win *w = W(d);
  if (!s || !w) return DID_ERROR;
  HWND owner = w->owner;
  HWND ownerFrame = pmTopFrame(owner);
  bool disabled = false;
  // Remembers whether this call disabled the owner, so an owner that was already disabled, say by
  // an outer dialog, is not enabled too early.
  if (W(owner) && WinIsWindowEnabled(owner)) {
    WinEnableWindow(owner, FALSE);
    disabled = true;
  }
  w->modal = true;
  // Cleared so that the outcome of an earlier run does not end this one at once.
  w->dismissed = false;
  notify(d, CHG_MODAL);
  WinSetWindowPos(d, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
  if (W(d) && !focusWithin(d)) {
    HWND f = firstTabStop(d);
    WinSetFocus(HWND_DESKTOP, f ? f : d);
  }
  QMSG q;
  // The dialog is looked up on each turn, since any dispatched message may destroy it.
  while ((w = W(d)) && !w->dismissed) {
    if (!WinGetMsg(0, &q, 0, 0, 0)) {
      // WinGetMsg returns false for WM_QUIT. One for the whole queue, the owner's frame or this
      // dialog ends the loop; a quit meant for another window is dispatched like any message.
      if (q.hwnd == 0 || q.hwnd == ownerFrame || q.hwnd == d) {
        // Ends the dialog; the outer loop gets the quit too.
        if (q.hwnd == 0) {
          WinPostQueueMsg(0, WM_QUIT, q.mp1, q.mp2);
        } else if (q.hwnd != d) {
          // Reached only for the owner's frame. A quit addressed to the dialog ends the dialog
          // alone and is not passed on.
          WinPostMsg(q.hwnd, WM_QUIT, q.mp1, q.mp2);
        }
        w->dismissed = true;
        w->result = DID_ERROR;
        break;
      }
    }
    WinDispatchMsg(0, &q);
  }
  // Stays DID_ERROR when the dialog was destroyed inside the loop and has no result to read.
  ULONG result = DID_ERROR;
  if ((w = W(d))) {
    result = w->result;
    w->modal = false;
    notify(d, CHG_MODAL);
    WinShowWindow(d, FALSE);
  }
  if (disabled && W(owner)) WinEnableWindow(owner, TRUE);
  // The focus returns to the owner only if it is nowhere or still in the dialog; a handler that
  // moved it elsewhere keeps its choice. The owner has been enabled again by then.
  if (W(owner) && (!W(s->focus) || focusWithin(d))) WinSetFocus(HWND_DESKTOP, owner);
  return result;
}

ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE hmod, ULONG idDlg, PVOID params) {
  HWND d = WinLoadDlg(parent, owner, proc, hmod, idDlg, params);
  if (!d) return DID_ERROR;
  ULONG r = WinProcessDlg(d);
  // WinProcessDlg only hides the dialog, so it is destroyed here, after the result has been
  // fetched.
  WinDestroyWindow(d);
  return r;
}

BOOL WinDismissDlg(HWND d, ULONG result) {
  Win *w = W(d);
  if (!w) return FALSE;
  // Only marks and hides the dialog. The loop in WinProcessDlg sees the mark once the current
  // message is done, so the window is still there for the rest of the handler.
  w->dismissed = true;
  w->result = result;
  WinShowWindow(d, FALSE);
  return TRUE;
}

// ---- message boxes
ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ caption, ULONG id, ULONG style) {
  State *s = S();
  if (!s) return MBID_ERROR;
  MessageBoxRequest r;
  r.parent = parent;
  r.owner = W(owner) ? owner : 0;
  r.text = text ? text : "";
  r.title = caption ? caption : "";
  r.id = id;
  r.style = style;
  bool disabled = false;
  if (r.owner && WinIsWindowEnabled(r.owner)) {
    // The owner takes no input while the box is open. It is enabled again only if this call
    // disabled it and it still exists.
    WinEnableWindow(r.owner, FALSE);
    disabled = true;
  }
  ULONG res = s->backend->messageBox(r);
  if (disabled && W(r.owner)) WinEnableWindow(r.owner, TRUE);
  return res;
}

// ---- menus
HWND WinLoadMenu(HWND owner, HMODULE, ULONG idMenu) {
  const std::vector<MENUITEMDEF> *t = menuTemplate(idMenu);
  if (!S() || !t) return 0;
  // The menu has HWND_OBJECT as its parent and so is no child of the desktop; its owner is the
  // window that receives the commands.
  HWND m = WinCreateWindow(HWND_OBJECT, WC_MENU, "", 0, 0, 0, 0, 0, owner, HWND_TOP, idMenu, nullptr, nullptr);
  if (Win *w = W(m)) {
    w->menu = parseMenu(t->data(), (ULONG)t->size());
    notify(m, CHG_ITEMS);
  }
  return m;
}

BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG, ULONG fs) {
  Win *m = W(menu);
  if (!m || m->kind != Kind::Menu) return FALSE;
  POINTL p{x, y};
  // The caller's point is relative to parent, while the backend wants screen coordinates.
  WinMapWindowPoints(parent, HWND_DESKTOP, &p, 1);
  FontSpec font = effectiveFont(menu);
  LONG width = 0;
  for (auto &mi : m->menu) {
    width = std::max(width, S()->backend->textWidth(font, mi.text.c_str(), (LONG)mi.text.size()));
  }
  width += 24;
  // An estimate from the top-level items, used only to keep the menu on the screen: 5 items in a
  // 16-pixel font give 5 * 20 + 4 = 104.
  LONG height = (LONG)m->menu.size() * (fontHeight(menu) + 4) + 4;
  LONG sw = 0, sh = 0;
  S()->backend->screenSize(&sw, &sh);
  if (fs & PU_HCONSTRAIN) p.x = std::clamp<LONG>(p.x, 0, std::max<LONG>(0, sw - width));
  // y is the top edge and grows upward, so it must be at least the menu's height for the bottom to
  // stay on the screen. On a screen 600 high, a menu of 104 asked for at 50 moves up to 104.
  if (fs & PU_VCONSTRAIN) p.y = std::clamp<LONG>(p.y, std::min(height, sh), sh);
  if (W(owner)) m->owner = owner;
  m->popped = true;
  m->px = p.x;
  m->py = p.y;
  // The call does not wait for a choice; that arrives later through pmUserMenuSelect or
  // pmUserMenuDismiss.
  notify(menu, CHG_POPUP);
  return TRUE;
}

BOOL WinEnableMenuItem(HWND menu, USHORT id, BOOL f) {
  // The attribute is a "disabled" bit, so enabling clears it. TRUE beside the id extends the
  // search to submenus.
  return WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, f ? 0 : MIA_DISABLED)) != 0;
}

BOOL WinCheckMenuItem(HWND menu, USHORT id, BOOL f) {
  return WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, f ? MIA_CHECKED : 0)) != 0;
}

// ---- clipboard
BOOL WinSetClipbrdText(HAB, PCSZ text) {
  if (!S()) return FALSE;
  S()->backend->setClipboardText(text ? text : "");
  return TRUE;
}

LONG WinQueryClipbrdText(HAB, char *buf, LONG cchMax) {
  if (!S()) return 0;
  std::string t;
  if (!S()->backend->clipboardText(&t)) {
    if (buf && cchMax > 0) buf[0] = 0;
    return 0;
  }
  copyOut(buf, cchMax, t);
  // Gives the full length even when buf is too small for the text.
  return (LONG)t.size();
}

// ---- the file dialog
HWND WinFileDlg(HWND, HWND owner, FILEDLG *fd) {
  State *s = S();
  if (!s || !fd) return 0;
  FileDialogRequest r;
  r.owner = W(owner) ? owner : 0;
  r.title = fd->pszTitle ? fd->pszTitle : "";
  r.save = (fd->fl & FDS_SAVEAS_DIALOG) != 0;
  // The record's buffer need not be terminated, so the length is bounded by its size.
  std::string init(fd->szFullFile, strnlen(fd->szFullFile, sizeof fd->szFullFile));
  if (!init.empty()) {
    // A pattern keeps its last component; the folder part is mapped to the host.
    size_t cut = init.find_last_of("\\/");
    // "C:\DOCS\*.TXT" splits into the folder "C:\DOCS\" and the pattern "*.TXT". A bare name
    // belongs to the current folder.
    std::string dir = cut == std::string::npos ? std::string(".") : init.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? init : init.substr(cut + 1);
    std::string hostDir = DosHostPath(dir.c_str());
    if (!hostDir.empty() && hostDir.back() != '/') hostDir += '/';
    r.initial = hostDir + name;
  }
  bool disabled = false;
  if (r.owner && WinIsWindowEnabled(r.owner)) {
    WinEnableWindow(r.owner, FALSE);
    disabled = true;
  }
  std::string host;
  bool ok = s->backend->fileDialog(r, &host);
  if (disabled && W(r.owner)) WinEnableWindow(r.owner, TRUE);
  fd->lSRC = 0;
  if (ok && !host.empty() && host[0] == '/') {
    // The chosen path is handed back in drive form: "/tmp/a.txt" becomes "Z:\tmp\a.txt". Anything
    // but an absolute host path counts as a cancel.
    std::string name = "Z:" + host;
    std::replace(name.begin(), name.end(), '/', '\\');
    // A length equal to the buffer is too long as well, since the terminating zero needs a place.
    if (name.size() >= sizeof fd->szFullFile) {
      fd->lReturn = DID_CANCEL;  // cannot be named within the record
    } else {
      copyOut(fd->szFullFile, (LONG)sizeof fd->szFullFile, name);
      fd->lReturn = DID_OK;
    }
  } else {
    fd->lReturn = DID_CANCEL;
  }
  // Any non-zero value says that the dialog ran; the user's choice is in lReturn.
  return (HWND)1;
}

// ---- user input
namespace pm {

namespace {
void whenAllowed(HWND h, std::function<void(Win *)> f) {
  queueInput([h, f]() {
    // Tested when the queue is read, not when the input arrives, so messages handled in between
    // can still enable, disable or destroy the window. That is also why the handle is captured and
    // not the Win pointer.
    if (!enabledChain(h)) return;
    f(W(h));
  });
}
}  // namespace

void pmUserClick(HWND button) {
  whenAllowed(button, [button](Win *) { clickButton(button, true); });
}

void pmUserMenuSelect(HWND menu, USHORT id) {
  whenAllowed(menu, [menu, id](Win *m) {
    MenuItemInfo *mi = findMenuItem(m->menu, id);
    bool popped = m->popped;
    // The pop-up is closed even when the choice is refused below.
    m->popped = false;
    if (popped) notify(menu, CHG_POPUP);
    if (!mi || (mi->attr & MIA_DISABLED) || (mi->style & (MIS_SUBMENU | MIS_SEPARATOR))) return;
    if (m->owner) WinPostMsg(m->owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  });
}

void pmUserMenuDismiss(HWND menu) {
  // Queued without the enabled test, so that a pop-up whose menu or parent has been disabled does
  // not stay marked as shown.
  queueInput([menu]() {
    Win *m = W(menu);
    // A choice has already cleared popped, so a backend that reports a dismissal after it causes
    // no WM_MENUEND.
    if (!m || !m->popped) return;
    m->popped = false;
    notify(menu, CHG_POPUP);
    if (m->owner) WinSendMsg(m->owner, WM_MENUEND, MPFROMSHORT(m->id), MPFROMHWND(menu));
  });
}

void pmUserClose(HWND frame) {
  whenAllowed(frame, [frame](Win *) { WinPostMsg(frame, WM_CLOSE, MPVOID, MPVOID); });
}

void pmUserMoveSize(HWND frame, LONG x, LONG y, LONG cx, LONG cy) {
  whenAllowed(frame, [=](Win *) { WinSetWindowPos(frame, 0, x, y, cx, cy, SWP_MOVE | SWP_SIZE); });
}

void pmUserFrameState(HWND frame, ULONG swp) {
  whenAllowed(frame, [=](Win *) {
    // The mask keeps other SWP_ bits from a backend out, since the zero position and size passed
    // here would otherwise take effect.
    WinSetWindowPos(frame, 0, 0, 0, 0, 0, swp & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE));
  });
}

void pmUserActivate(HWND frame) {
  queueInput([frame]() {
    // Activation is accepted for a disabled frame too, as the window manager has already carried
    // it out.
    if (W(frame)) WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE);
  });
}

void pmUserSetFocus(HWND hwnd) {
  whenAllowed(hwnd, [hwnd](Win *) { WinSetFocus(HWND_DESKTOP, hwnd); });
}

void pmUserSetText(HWND hwnd, const std::string &text) {
  whenAllowed(hwnd, [hwnd, text](Win *w) {
    if (w->kind != Kind::Entry && w->kind != Kind::Mle) return;
    if (w->readOnly) return;
    WinSetFocus(HWND_DESKTOP, hwnd);
    // The focus change may have destroyed the field.
    if (!(w = W(hwnd))) return;
    std::string t = text;
    // The text replaces the whole content, so the limit applies to its full length. The cursor
    // goes to the end.
    if (w->limit >= 0 && (LONG)t.size() > w->limit) t.resize((size_t)w->limit);
    w->text = t;
    w->anchor = w->cursor = (LONG)t.size();
    w->changed = true;
    notify(hwnd, CHG_TEXT | CHG_SELECTION);
    controlNote(w, w->kind == Kind::Entry ? EN_CHANGE : MLN_CHANGE);
  });
}

void pmUserSetSelection(HWND hwnd, LONG anchor, LONG cursor) {
  whenAllowed(hwnd, [=](Win *w) {
    w->anchor = anchor;
    w->cursor = cursor;
    clampSel(w);
    notify(hwnd, CHG_SELECTION);
  });
}

void pmUserSelectItem(HWND list, LONG index, bool on) {
  whenAllowed(list, [=](Win *) {
    WinSetFocus(HWND_DESKTOP, list);
    // Goes through the list's own message, so the rules for single selection and the LN_SELECT
    // notification are the same as for the program.
    WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(index), MPFROMSHORT(on ? TRUE : FALSE));
  });
}

void pmUserEnterItem(HWND list, LONG index) {
  whenAllowed(list, [=](Win *w) {
    // The list may have become shorter since the input was queued.
    if (index < 0 || index >= (LONG)w->items.size()) return;
    controlNote(w, LN_ENTER);
  });
}

void pmUserScrollList(HWND list, LONG topIndex) {
  whenAllowed(list, [=](Win *w) {
    // The backend's value is only a wish; clampTop limits it. Unlike LM_SETTOPINDEX, this also
    // tells the owner.
    w->top = topIndex;
    clampTop(w);
    notify(list, CHG_SELECTION);
    controlNote(w, LN_SCROLL);
  });
}

void pmUserSpin(HWND spin, LONG value) {
  whenAllowed(spin, [=](Win *) {
    WinSetFocus(HWND_DESKTOP, spin);
    Win *w = W(spin);
    if (!w || w->kind != Kind::Spin) return;
    LONG old = w->value;
    setSpin(w, value);
    // Compared after clamping, so pressing an arrow at the limit sends no SPBN_CHANGE.
    if (w->value != old) controlNote(w, SPBN_CHANGE);
  });
}

void pmUserContextMenu(HWND hwnd, LONG x, LONG y) {
  whenAllowed(hwnd, [=](Win *) { WinPostMsg(hwnd, WM_CONTEXTMENU, MPFROM2SHORT(x, y), MPFROMSHORT(FALSE)); });
}

namespace {
HWND defaultButton(HWND h) {
  Win *w = W(h);
  if (!w) return 0;
  for (HWND c : w->children) {
    Win *cw = W(c);
    // Children are searched in sibling order, each one's descendants before the next sibling. A
    // disabled default button is passed over.
    if (cw->kind == Kind::Button && (cw->style & BS_DEFAULT) && !(cw->style & WS_DISABLED)) return c;
    if (HWND d = defaultButton(c)) return d;
  }
  return 0;
}
}  // namespace

void pmUserEnterKey(HWND frame) {
  whenAllowed(frame, [frame](Win *) {
    Win *f = W(S()->focus);
    HWND b = 0;
    // A focused push button takes Enter; with the focus elsewhere (a check box too) the
    // default button does.
    if (f && f->kind == Kind::Button && (f->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON &&
        pmTopFrame(f->h) == frame) {
      b = f->h;
    }
    if (!b) b = defaultButton(frame);
    Win *bw = W(b);
    // Without a usable push button, Enter does nothing. The command goes to the button's owner
    // directly, so the button neither takes the focus nor runs clickButton.
    if (bw && (bw->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON && bw->owner) {
      WinPostMsg(bw->owner, WM_COMMAND, MPFROMSHORT(bw->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    }
  });
}

void pmUserEscapeKey(HWND frame) {
  whenAllowed(frame, [frame](Win *) {
    // Posted to the frame whether or not it has a Cancel button; WinDefDlgProc answers it by
    // dismissing the dialog.
    WinPostMsg(frame, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
  });
}

}  // namespace pm
