// Text editing shared by the entry field and the multi-line entry field: the
// selection, replacing it, and copy, cut, paste and clear through the clipboard.
#include <algorithm>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace {

std::string selectedText(Win *w) {
  clampSel(w);
  LONG a = std::min(w->anchor, w->cursor), b = std::max(w->anchor, w->cursor);
  return w->text.substr((size_t)a, (size_t)(b - a));
}

}  // namespace

namespace pm::detail {

void clampSel(Win *w) {
  LONG n = (LONG)w->text.size();
  w->anchor = std::clamp<LONG>(w->anchor, 0, n);
  w->cursor = std::clamp<LONG>(w->cursor, 0, n);
}

// Replaces the selection with t (cut to the text limit); returns the bytes inserted.
LONG replaceSel(Win *w, const std::string &t) {
  clampSel(w);
  LONG a = std::min(w->anchor, w->cursor), b = std::max(w->anchor, w->cursor);
  std::string ins = t;
  if (w->limit >= 0) {
    LONG room = w->limit - ((LONG)w->text.size() - (b - a));
    if (room < 0) room = 0;
    ins = withinLimit(ins, room);
  }
  w->text.replace((size_t)a, (size_t)(b - a), ins);
  w->anchor = w->cursor = a + (LONG)ins.size();
  w->changed = true;
  notify(w->h, CHG_TEXT | CHG_SELECTION);
  return (LONG)ins.size();
}

MRESULT editOp(Win *w, ULONG op, USHORT changeCode) {
  // op: 0 copy, 1 cut, 2 paste, 3 clear
  Backend *b = windowSystem()->backend;
  std::string sel = selectedText(w);
  if (op == 0 || op == 1) {
    if (!sel.empty()) b->setClipboardText(sel);
    if (op == 0) return MRFROMLONG((LONG)sel.size());
  }
  if (w->readOnly) return MRFROMLONG(0);
  if (op == 2) {
    std::string clip;
    if (!b->clipboardText(&clip)) return MRFROMLONG(0);
    LONG n = replaceSel(w, clip);
    controlNote(w, changeCode);
    return MRFROMLONG(n);
  }
  if (sel.empty()) return MRFROMLONG(0);
  replaceSel(w, "");
  controlNote(w, changeCode);
  return MRFROMLONG((LONG)sel.size());
}

}  // namespace pm::detail
