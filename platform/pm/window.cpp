// Windows: classes, creation and destruction, the tree, window words, text, enabling
// and showing, and the snapshot backends read (pmQueryWindow).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/pm/internal.h"
#include "platform/text/utf8.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

// Climbs the parent links until a lookup finds no window; one disabled ancestor is enough to make
// the whole chain disabled.
bool enabledChain(HWND h) {
  for (Win *w = findWindow(h); w; w = findWindow(w->parent)) {
    if (w->style & WS_DISABLED) return false;
  }
  // An unknown handle skips the loop entirely, so it is looked up again here to answer false for
  // it.
  return findWindow(h) != nullptr;
}

// The size counts the closing NUL and the result does not: a buffer of 4 holds at most 3 bytes of
// text. With a null buffer or a size of zero or less nothing is written.
LONG copyOut(char *dest, LONG size, const std::string &src) {
  if (!dest || size <= 0) return 0;
  LONG n = (LONG)hosttext::fitLength(src.data(), src.size(), (size_t)size - 1);
  std::memcpy(dest, src.data(), (size_t)n);
  dest[n] = 0;
  return n;
}

// A negative limit means unlimited, while 0 leaves no room for text.
std::string withinLimit(const std::string &t, LONG limit) {
  return limit >= 0 ? hosttext::fit(t, (size_t)limit) : t;
}

// Goes to the owner, not the parent, with the id in the low half of mp1 and the code in the high
// half. The send runs the owner's procedure before returning, so callers update the window first.
void controlNote(Win *w, USHORT code) {
  if (w && w->owner) WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), MPFROMHWND(w->h));
}

namespace {
// Gives the live list that holds this window's handle, not a copy, so callers can edit the order
// in place. Null means the parent no longer exists.
std::vector<HWND> *siblings(Win *w) {
  if (w->parent == HWND_DESKTOP) return &windowSystem()->top;
  if (w->parent == HWND_OBJECT) return &windowSystem()->objects;
  Win *p = findWindow(w->parent);
  return p ? &p->children : nullptr;
}
}  // namespace

// Sibling lists run from bottom to top: the front is the lowest window and the back the topmost.
// Taking the handle out first lets the same call restack a window without listing it twice. With
// [A, B, C], placing D behind C gives [A, B, D, C].
void insertSibling(Win *w, HWND behind) {
  std::vector<HWND> *sib = siblings(w);
  if (!sib) return;
  sib->erase(std::remove(sib->begin(), sib->end(), w->h), sib->end());
  if (behind == HWND_BOTTOM) {
    sib->insert(sib->begin(), w->h);
    return;
  }
  auto it = std::find(sib->begin(), sib->end(), behind);
  // A sibling that is not in the list counts as HWND_TOP.
  if (behind == HWND_TOP || it == sib->end()) {
    sib->push_back(w->h);
  } else {
    sib->insert(it, w->h);  // just below the sibling named
  }
}

}  // namespace pm::detail

namespace pm {

// The snapshot is built in a local and moved out at the end, so a failed call leaves the caller's
// structure untouched.
bool pmQueryWindow(HWND hwnd, WindowInfo *out) {
  Win *w = findWindow(hwnd);
  if (!w || !out) return false;
  WindowInfo i;
  i.hwnd = w->h;
  i.kind = w->kind;
  i.className = w->cls;
  i.parent = w->parent;
  i.owner = w->owner;
  i.id = w->id;
  i.style = w->style;
  i.x = w->x;
  i.y = w->y;
  i.cx = w->cx;
  i.cy = w->cy;
  i.visible = (w->style & WS_VISIBLE) != 0;
  i.enabled = !(w->style & WS_DISABLED);
  i.focused = windowSystem()->focus == hwnd;
  // A spin button's state is its number, so its text is made from that instead of the stored
  // string.
  i.text = w->kind == Kind::Spin ? std::to_string(w->value) : w->text;
  i.font = effectiveFontText(hwnd);
  i.children = w->children;
  i.frameFlags = w->fcf;
  i.client = w->kind == Kind::Frame ? WinWindowFromID(hwnd, FID_CLIENT) : 0;
  i.menu = w->kind == Kind::Frame ? WinWindowFromID(hwnd, FID_MENU) : 0;
  if (w->kind == Kind::Frame) {
    frameEdges(w, &i.border, &i.titleBar);
    if (w->fcf & FCF_ICON) i.icon = WinQueryIconTemplate(w->id);
  }
  i.minimized = w->minimized;
  i.maximized = w->maximized;
  i.active = windowSystem()->active == hwnd;
  i.modal = w->modal;
  i.checkState = w->check;
  // Both lists grow together, so index n in one matches index n in the other.
  for (auto &it : w->items) {
    i.items.push_back(it.text);
    i.selected.push_back(it.selected);
  }
  i.topIndex = w->top;
  if (w->kind == Kind::ListBox) {
    FONTMETRICS fm{};
    windowSystem()->backend->fontMetrics(effectiveFont(hwnd), &fm);
    // A measured height counts only when positive; otherwise a row is as tall as the window's
    // effective font.
    i.itemHeight = w->measured && w->itemHeight > 0 ? w->itemHeight : fm.lMaxBaselineExt;
  }
  i.readOnly = w->readOnly;
  i.textLimit = w->limit;
  i.selAnchor = w->anchor;
  i.selCursor = w->cursor;
  i.value = w->value;
  i.lower = w->lower;
  i.upper = w->upper;
  i.menuItems = w->menu;
  i.poppedUp = w->popped;
  i.popupX = w->px;
  i.popupY = w->py;
  *out = std::move(i);
  return true;
}

std::vector<HWND> pmTopLevelWindows() { return windowSystem() ? windowSystem()->top : std::vector<HWND>(); }

// Climbs to the ancestor whose parent is the desktop or the object window, which may be the window
// itself; a broken parent link gives 0.
HWND pmTopFrame(HWND hwnd) {
  Win *w = findWindow(hwnd);
  while (w && w->parent != HWND_DESKTOP && w->parent != HWND_OBJECT) w = findWindow(w->parent);
  return w ? w->h : 0;
}

}  // namespace pm

// ---- classes and windows
BOOL WinRegisterClass(HAB, PCSZ name, PFNWP proc, ULONG style, ULONG cb) {
  if (!windowSystem() || !name || !*name || !proc) return FALSE;
  auto it = windowSystem()->classes.find(name);
  // A registered name starting with '#' cannot be replaced. Other names can be registered again,
  // which affects later windows only, since each window copies the procedure and style at
  // creation.
  if (it != windowSystem()->classes.end() && name[0] == '#') return FALSE;  // built-in classes stay
  windowSystem()->classes[name] = ClassInfo{proc, style, cb, Kind::Window};
  return TRUE;
}

HWND WinCreateWindow(HWND parent, PCSZ cls, PCSZ name, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                     HWND owner, HWND behind, ULONG id, PVOID ctl, PVOID) {
  if (!windowSystem() || !cls) return 0;
  if (parent == 0) parent = HWND_DESKTOP;
  if (parent != HWND_DESKTOP && parent != HWND_OBJECT && !findWindow(parent)) return 0;
  auto ci = windowSystem()->classes.find(cls);
  if (ci == windowSystem()->classes.end()) return 0;
  auto w = std::make_unique<Win>();
  Win *p = w.get();
  p->h = windowSystem()->next++;
  p->kind = ci->second.kind;
  p->cls = cls;
  p->proc = ci->second.proc;
  p->classStyle = ci->second.style;
  p->parent = parent;
  // An unknown owner is dropped, whereas an unknown parent makes creation fail.
  p->owner = findWindow(owner) ? owner : 0;
  p->id = (USHORT)id;
  p->style = style;
  p->x = x;
  p->y = y;
  p->cx = std::max<LONG>(0, cx);
  p->cy = std::max<LONG>(0, cy);
  p->text = name ? name : "";
  switch (p->kind) {
    case Kind::Entry:
      p->limit = 32;
      p->readOnly = (style & ES_READONLY) != 0;
      // The entry field's initial limit of 32 already applies to the text it is created with.
      p->text = withinLimit(p->text, p->limit);
      break;
    case Kind::Mle:
      p->readOnly = (style & MLS_READONLY) != 0;
      break;
    case Kind::Spin:
      p->value = std::atoi(p->text.c_str());
      break;
    default:
      break;
  }
  HWND h = p->h;
  // Moving the unique_ptr leaves the object where it is, so p stays usable. The window must be in
  // the table and among its siblings before WM_CREATE, because its procedure may already use the
  // handle.
  windowSystem()->wins[h] = std::move(w);
  insertSibling(p, behind ? behind : HWND_TOP);
  windowSystem()->backend->windowCreated(h);
  // A nonzero answer refuses the creation, and the window is destroyed again through the normal
  // path.
  if (WinSendMsg(h, WM_CREATE, MPFROMP(ctl), MPVOID) != 0) {
    WinDestroyWindow(h);
    return 0;
  }
  // The procedure may have destroyed its own window while handling WM_CREATE, so the handle is
  // checked and p is not touched after the send.
  return findWindow(h) ? h : 0;
}

// Sends WM_DESTROY from the parent down but records handles from the leaves up, freeing nothing
// itself. For P with child C, the messages go to P then C, and the order becomes [C, P].
static void destroyTree(HWND h, std::vector<HWND> &order) {
  Win *w = findWindow(h);
  if (!w || w->destroying) return;
  // Set before any message goes out, so a handler that destroys the same window again gets FALSE,
  // and ownership loops end.
  w->destroying = true;
  if (w->modal) {
    w->dismissed = true;
    w->result = DID_ERROR;
  }
  WinSendMsg(h, WM_DESTROY, MPVOID, MPVOID);
  // The handler can run arbitrary code, so the window is looked up afresh before its children are
  // read.
  if (!(w = findWindow(h))) return;
  // A copy, because handlers called during the recursion may change the child list.
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) destroyTree(c, order);
  // Top-level windows this one owns go with it.
  std::vector<HWND> owned;
  // Owned windows are gathered before any is destroyed, since their handlers could add windows to
  // the map being walked.
  for (auto &[hh, ww] : windowSystem()->wins) {
    if (ww->owner == h && !ww->destroying &&
        (ww->parent == HWND_DESKTOP || ww->parent == HWND_OBJECT)) {
      owned.push_back(hh);
    }
  }
  for (HWND o : owned) destroyTree(o, order);
  order.push_back(h);
}

// Works in two passes: destroyTree first lets every procedure react while the windows still exist,
// then this loop removes them, children before parents.
BOOL WinDestroyWindow(HWND hwnd) {
  Win *w = findWindow(hwnd);
  if (!w || w->destroying) return FALSE;
  std::vector<HWND> order;
  destroyTree(hwnd, order);
  for (HWND h : order) {
    Win *d = findWindow(h);
    if (!d) continue;
    // The backend hears of it while the window is still in the table and can be queried.
    windowSystem()->backend->windowDestroyed(h);
    if (std::vector<HWND> *sib = siblings(d)) {
      sib->erase(std::remove(sib->begin(), sib->end(), h), sib->end());
    }
    // Timers, focus, activation and owner links are cleared before the erase so that none keeps a
    // dead handle.
    auto &t = windowSystem()->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer &x) { return x.hwnd == h; }), t.end());
    if (windowSystem()->focus == h) windowSystem()->focus = 0;
    if (windowSystem()->active == h) windowSystem()->active = 0;
    if (windowSystem()->signalFrame == h) windowSystem()->signalFrame = 0;
    for (auto &[hh, ww] : windowSystem()->wins) {
      if (ww->owner == h) ww->owner = 0;
    }
    windowSystem()->wins.erase(h);
  }
  return TRUE;
}

// A window under destruction no longer counts, although findWindow still returns it.
BOOL WinIsWindow(HAB, HWND hwnd) {
  Win *w = findWindow(hwnd);
  return w && !w->destroying;
}

// The previous procedure is returned so the new one can pass messages on to it.
PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc) {
  Win *w = findWindow(hwnd);
  if (!w || !proc) return nullptr;
  PFNWP old = w->proc;
  w->proc = proc;
  return old;
}

PFNWP WinQueryWindowProc(HWND hwnd) {
  Win *w = findWindow(hwnd);
  return w ? w->proc : nullptr;
}

HWND WinWindowFromID(HWND parent, ULONG id) {
  std::vector<HWND> *kids = nullptr;
  if (!windowSystem()) return 0;
  if (parent == HWND_DESKTOP || parent == 0) {
    kids = &windowSystem()->top;
  } else if (Win *p = findWindow(parent)) {
    kids = &p->children;
  }
  if (!kids) return 0;
  // Searches from the top down, so among siblings with equal ids the topmost wins.
  for (auto it = kids->rbegin(); it != kids->rend(); ++it) {
    Win *c = findWindow(*it);
    if (c && c->id == (USHORT)id && !c->destroying) return c->h;
  }
  return 0;
}

BOOL WinSetOwner(HWND hwnd, HWND newOwner) {
  Win *w = findWindow(hwnd);
  // Owner 0 is allowed and detaches the window; a window cannot own itself.
  if (!w || (newOwner && (!findWindow(newOwner) || newOwner == hwnd))) return FALSE;
  w->owner = newOwner;
  notify(hwnd, CHG_OWNER);
  return TRUE;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  Win *w = findWindow(hwnd);
  if (!w) return 0;
  std::vector<HWND> *sib = siblings(w);
  switch (cmd) {
    case QW_PARENT: return w->parent;
    case QW_OWNER:
    case QW_FRAMEOWNER: return w->owner;
    case QW_TOP: return w->children.empty() ? 0 : w->children.back();
    case QW_BOTTOM: return w->children.empty() ? 0 : w->children.front();
    case QW_NEXT:
    case QW_PREV:
    case QW_NEXTTOP:
    case QW_PREVTOP: {
      if (!sib) return 0;
      auto it = std::find(sib->begin(), sib->end(), hwnd);
      if (it == sib->end()) return 0;
      // Next means one step lower in the stack: in [A, B, C], next after C is B and previous from
      // A is B. Either end gives 0.
      if (cmd == QW_NEXT || cmd == QW_NEXTTOP) return it == sib->begin() ? 0 : *(it - 1);
      return it + 1 == sib->end() ? 0 : *(it + 1);
    }
    default: return 0;
  }
}

ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  Win *w = findWindow(hwnd);
  if (!w) return 0;
  if (index == QWL_STYLE) return w->style;
  if (index == QWS_ID) return w->id;
  if (index == QWL_USER) return (ULONG)w->userWord;
  return 0;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  Win *w = findWindow(hwnd);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    w->style = ul;
    // Visibility and enabling live in the style bits, so both are reported without comparing old
    // and new. No WM_SHOW or WM_ENABLE is sent here.
    notify(hwnd, CHG_VISIBLE | CHG_ENABLED | CHG_REDRAW);
    return TRUE;
  }
  if (index == QWL_USER) {
    w->userWord = ul;
    return TRUE;
  }
  return FALSE;
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index) {
  Win *w = findWindow(hwnd);
  if (!w) return 0;
  if (index == QWS_ID) return w->id;
  if (index == QWL_USER) return (USHORT)w->userWord;
  return 0;
}

BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  Win *w = findWindow(hwnd);
  if (!w) return FALSE;
  if (index == QWS_ID) {
    w->id = us;
    return TRUE;
  }
  if (index == QWL_USER) {
    // Replaces the whole user word, which the ULONG and pointer calls share; the upper bits become
    // zero.
    w->userWord = us;
    return TRUE;
  }
  return FALSE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  Win *w = findWindow(hwnd);
  return w && index == QWL_USER ? (PVOID)w->userWord : nullptr;
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  Win *w = findWindow(hwnd);
  if (!w || index != QWL_USER) return FALSE;
  w->userWord = (uintptr_t)p;
  return TRUE;
}

LONG WinQueryClassName(HWND hwnd, LONG cchMax, char *buf) {
  Win *w = findWindow(hwnd);
  return w ? copyOut(buf, cchMax, w->cls) : 0;
}

// ---- text
BOOL WinSetWindowText(HWND hwnd, PCSZ text) {
  Win *w = findWindow(hwnd);
  if (!w) return FALSE;
  std::string t = text ? text : "";
  switch (w->kind) {
    case Kind::Entry:
      w->text = withinLimit(t, w->limit);
      // Old offsets could lie beyond the end of the new text, so the selection returns to the
      // start.
      w->anchor = w->cursor = 0;
      break;
    case Kind::Mle:
      w->text = withinLimit(t, w->limit);
      w->anchor = w->cursor = 0;
      break;
    case Kind::Spin: {
      // Text without a leading number reads as 0 and is then clamped: "abc" under limits 5 to 10
      // gives 5.
      LONG v = std::atoi(t.c_str());
      w->value = std::clamp(v, std::min(w->lower, w->upper), std::max(w->lower, w->upper));
      notify(hwnd, CHG_VALUE);
      return TRUE;
    }
    default:
      w->text = t;
      break;
  }
  notify(hwnd, CHG_TEXT);
  return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cch, char *buf) {
  Win *w = findWindow(hwnd);
  if (!w) {
    // An unknown window still leaves the caller with a terminated, empty string.
    if (buf && cch > 0) buf[0] = 0;
    return 0;
  }
  return copyOut(buf, cch, w->kind == Kind::Spin ? std::to_string(w->value) : w->text);
}

LONG WinQueryWindowTextLength(HWND hwnd) {
  Win *w = findWindow(hwnd);
  if (!w) return 0;
  return (LONG)(w->kind == Kind::Spin ? std::to_string(w->value) : w->text).size();
}

// ---- enabling and showing
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  Win *w = findWindow(hwnd);
  if (!w) return FALSE;
  bool was = !(w->style & WS_DISABLED);
  if (fEnable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
  }
  // Repeating the current state sends nothing. The style is already updated when WM_ENABLE
  // arrives, so a handler reads the new state.
  if (was != (fEnable != 0)) {
    notify(hwnd, CHG_ENABLED);
    WinSendMsg(hwnd, WM_ENABLE, MPFROMSHORT(fEnable ? TRUE : FALSE), MPVOID);
  }
  return TRUE;
}

// Looks at the window's own bit only; enabledChain also takes the ancestors into account.
BOOL WinIsWindowEnabled(HWND hwnd) {
  Win *w = findWindow(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  Win *w = findWindow(hwnd);
  if (!w) return FALSE;
  bool was = (w->style & WS_VISIBLE) != 0;
  if (fShow) {
    w->style |= WS_VISIBLE;
  } else {
    w->style &= ~WS_VISIBLE;
  }
  if (was != (fShow != 0)) {
    notify(hwnd, CHG_VISIBLE);
    WinSendMsg(hwnd, WM_SHOW, MPFROMSHORT(fShow ? TRUE : FALSE), MPVOID);
  }
  return TRUE;
}

// Each ancestor must be visible too, so a shown child of a hidden parent reports FALSE.
BOOL WinIsWindowVisible(HWND hwnd) {
  Win *w = findWindow(hwnd);
  if (!w) return FALSE;
  for (; w; w = findWindow(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
  }
  return TRUE;
}

// The rectangle is ignored and a redraw is announced for the window as a whole.
BOOL WinInvalidateRect(HWND hwnd, const RECTL *, BOOL) {
  if (!findWindow(hwnd)) return FALSE;
  notify(hwnd, CHG_REDRAW);
  return TRUE;
}

BOOL WinUpdateWindow(HWND hwnd) {
  if (!findWindow(hwnd)) return FALSE;
  windowSystem()->backend->sync();
  return TRUE;
}
BOOL WinAlarm(HWND, ULONG) { return TRUE; }
