// Buttons: push buttons, check boxes, three-state boxes and radio buttons with their
// groups; clicks from the program and from the user.
#include <algorithm>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace {

// Walks back from b to the nearest sibling with WS_GROUP, or to the first child, then forward
// until the next WS_GROUP. With siblings A (WS_GROUP), B, C, D (WS_GROUP), asking for C gives A, B
// and C.
std::vector<HWND> radioGroup(Win *b) {
  std::vector<HWND> group;
  Win *p = findWindow(b->parent);
  std::vector<HWND> sib = p ? p->children : std::vector<HWND>{b->h};
  auto it = std::find(sib.begin(), sib.end(), b->h);
  if (it == sib.end()) return group;
  size_t i = (size_t)(it - sib.begin());
  size_t start = i;
  while (start > 0 && !(findWindow(sib[start])->style & WS_GROUP)) start--;
  for (size_t k = start; k < sib.size(); k++) {
    Win *c = findWindow(sib[k]);
    if (k > start && (c->style & WS_GROUP)) break;
    if (c->kind == Kind::Button) group.push_back(c->h);
  }
  return group;
}

bool isRadio(Win *w) {
  ULONG p = w->style & BS_PRIMARYSTYLES;
  return w->kind == Kind::Button && (p == BS_RADIOBUTTON || p == BS_AUTORADIOBUTTON);
}

}  // namespace

namespace pm::detail {

MRESULT buttonProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = findWindow(h);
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
      // The index counts radio buttons only, so a check box inside the group does not shift it; -1
      // means that none is checked.
      for (HWND g : radioGroup(w)) {
        Win *c = findWindow(g);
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

}  // namespace pm::detail

void pm::detail::clickButton(HWND b, bool byUser) {
  Win *w = findWindow(b);
  if (!w || w->kind != Kind::Button) return;
  if (byUser && !(w->style & BS_NOPOINTERFOCUS)) {
    WinSetFocus(HWND_DESKTOP, b);
    // Looked up again because the button may be gone once the focus has moved.
    if (!(w = findWindow(b))) return;
  }
  switch (w->style & BS_PRIMARYSTYLES) {
    case BS_AUTOCHECKBOX:
      w->check = w->check ? 0 : 1;
      notify(b, CHG_SELECTION);
      break;
    case BS_AUTO3STATE:
      // Cycles 0, 1, 2 and back to 0.
      w->check = (USHORT)((w->check + 1) % 3);
      notify(b, CHG_SELECTION);
      break;
    case BS_AUTORADIOBUTTON:
      for (HWND g : radioGroup(w)) {
        Win *c = findWindow(g);
        if ((c->style & BS_PRIMARYSTYLES) != BS_AUTORADIOBUTTON) continue;
        USHORT v = g == b ? 1 : 0;
        // Buttons that already have the right state are left alone, so clicking the checked one
        // again sends no CHG_SELECTION.
        if (c->check != v) {
          c->check = v;
          notify(g, CHG_SELECTION);
        }
      }
      break;
    case BS_CHECKBOX:
    case BS_RADIOBUTTON:
    case BS_3STATE:
      // These styles do not change their own check state; the owner hears BN_CLICKED and sets it
      // with BM_SETCHECK.
      break;
    default:
      // A push button reports through a posted WM_COMMAND, which the owner handles later from the
      // queue, and returns before the BN_CLICKED notification.
      if (w->owner) {
        WinPostMsg(w->owner, WM_COMMAND, MPFROMSHORT(w->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, byUser));
      }
      return;
  }
  controlNote(w, BN_CLICKED);
}
