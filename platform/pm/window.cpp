// Windows: classes, creation and destruction, the tree, text, state, position, focus and
// presentation parameters.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/pm/internal.h"

namespace pm::detail {

State *g_state = nullptr;
Backend *g_pendingBackend = nullptr;

State *S() { return g_state; }

Win *W(HWND h) {
  if (!g_state || h == 0) return nullptr;
  auto it = g_state->wins.find(h);
  return it == g_state->wins.end() ? nullptr : it->second.get();
}

void notify(HWND h, ULONG what) {
  if (g_state && g_state->backend && W(h)) g_state->backend->windowChanged(h, what);
}

bool enabledChain(HWND h) {
  for (Win *w = W(h); w; w = W(w->parent)) {
    if (w->style & WS_DISABLED) return false;
  }
  return W(h) != nullptr;
}

std::string effectiveFontText(HWND h) {
  for (Win *w = W(h); w; w = W(w->parent)) {
    auto it = w->pres.find(PP_FONTNAMESIZE);
    if (it != w->pres.end()) return it->second;
  }
  return std::string();
}

FontSpec effectiveFont(HWND h) { return pmParseFont(effectiveFontText(h).c_str()); }

LONG copyOut(char *dest, LONG size, const std::string &src) {
  if (!dest || size <= 0) return 0;
  LONG n = (LONG)std::min<size_t>(src.size(), (size_t)size - 1);
  std::memcpy(dest, src.data(), (size_t)n);
  dest[n] = 0;
  return n;
}

static std::vector<HWND> *siblings(Win *w) {
  if (w->parent == HWND_DESKTOP) return &g_state->top;
  if (w->parent == HWND_OBJECT) return &g_state->objects;
  Win *p = W(w->parent);
  return p ? &p->children : nullptr;
}

static void insertSibling(Win *w, HWND behind) {
  std::vector<HWND> *sib = siblings(w);
  if (!sib) return;
  sib->erase(std::remove(sib->begin(), sib->end(), w->h), sib->end());
  if (behind == HWND_BOTTOM) {
    sib->insert(sib->begin(), w->h);
    return;
  }
  auto it = std::find(sib->begin(), sib->end(), behind);
  if (behind == HWND_TOP || it == sib->end()) {
    sib->push_back(w->h);
  } else {
    sib->insert(it, w->h);  // just below the sibling named
  }
}

void layoutFrame(HWND frame) {
  Win *f = W(frame);
  if (!f || f->kind != Kind::Frame) return;
  LONG b = 0;
  if ((f->fcf & FCF_SIZEBORDER) || (f->style & FS_SIZEBORDER)) {
    b = 4;
  } else if ((f->fcf & FCF_DLGBORDER) || (f->style & FS_DLGBORDER)) {
    b = 3;
  } else if ((f->fcf & FCF_BORDER) || (f->style & FS_BORDER)) {
    b = 1;
  }
  LONG title = (f->fcf & FCF_TITLEBAR) ? 20 : 0;
  LONG menuH = W(WinWindowFromID(frame, FID_MENU)) ? 20 : 0;
  LONG inner = std::max<LONG>(0, f->cx - 2 * b);
  LONG top = f->cy - b - title;
  if (HWND m = WinWindowFromID(frame, FID_MENU)) {
    WinSetWindowPos(m, 0, b, std::max<LONG>(0, top - menuH), inner, menuH, SWP_MOVE | SWP_SIZE);
  }
  if (HWND c = WinWindowFromID(frame, FID_CLIENT)) {
    WinSetWindowPos(c, 0, b, b, inner, std::max<LONG>(0, top - menuH - b), SWP_MOVE | SWP_SIZE);
  }
}

std::vector<MenuItemInfo> parseMenu(const MENUITEMDEF *items, ULONG count) {
  // Builds the tree from the flat list by level.
  std::vector<MenuItemInfo> root;
  std::vector<std::vector<MenuItemInfo> *> stack{&root};
  for (ULONG i = 0; i < count; i++) {
    const MENUITEMDEF &d = items[i];
    size_t level = d.level < 0 ? 0 : (size_t)d.level;
    if (level >= stack.size()) level = stack.size() - 1;
    stack.resize(level + 1);
    MenuItemInfo mi;
    mi.id = d.id;
    mi.text = d.text ? d.text : "";
    mi.style = d.style;
    mi.attr = d.attr;
    stack.back()->push_back(mi);
    if (d.style & MIS_SUBMENU) stack.push_back(&stack.back()->back().submenu);
  }
  return root;
}

MenuItemInfo *findMenuItem(std::vector<MenuItemInfo> &items, USHORT id) {
  for (auto &mi : items) {
    if (mi.id == id && !(mi.style & MIS_SUBMENU)) return &mi;
    if (MenuItemInfo *f = findMenuItem(mi.submenu, id)) return f;
  }
  for (auto &mi : items) {
    if (mi.id == id) return &mi;
  }
  return nullptr;
}

}  // namespace pm::detail

using namespace pm;
using namespace pm::detail;

// ---- resources
namespace {
std::map<ULONG, std::vector<MENUITEMDEF>> &menuTemplates() {
  static auto *m = new std::map<ULONG, std::vector<MENUITEMDEF>>();
  return *m;
}
std::map<ULONG, const DLGTEMPLATEDEF *> &dlgTemplates() {
  static auto *m = new std::map<ULONG, const DLGTEMPLATEDEF *>();
  return *m;
}
}  // namespace

const std::vector<MENUITEMDEF> *pm::detail::menuTemplate(ULONG id) {
  auto it = menuTemplates().find(id);
  return it == menuTemplates().end() ? nullptr : &it->second;
}

BOOL WinAddMenuTemplate(ULONG id, const MENUITEMDEF *items, ULONG count) {
  if (!items && count) return FALSE;
  menuTemplates()[id] = std::vector<MENUITEMDEF>(items, items + count);
  return TRUE;
}

BOOL WinAddDlgTemplate(const DLGTEMPLATEDEF *tmpl) {
  if (!tmpl) return FALSE;
  dlgTemplates()[tmpl->id] = tmpl;
  return TRUE;
}

const DLGTEMPLATEDEF *WinQueryDlgTemplate(ULONG id) {
  auto it = dlgTemplates().find(id);
  return it == dlgTemplates().end() ? nullptr : it->second;
}

// ---- backends
namespace pm {

void WinSetBackend(Backend *backend) {
  if (g_state) {
    if (g_state->backend != backend) delete g_state->backend;
    g_state->backend = backend;
  } else {
    if (g_pendingBackend != backend) delete g_pendingBackend;
    g_pendingBackend = backend;
  }
}

Backend *WinQueryBackend() { return g_state ? g_state->backend : g_pendingBackend; }

Backend *pmChooseBackend(bool forceHeadless, BackendFactory guiFactory) {
  Backend *b = nullptr;
  const char *d = std::getenv("DISPLAY");
  const char *wd = std::getenv("WAYLAND_DISPLAY");
  bool display = (d && *d) || (wd && *wd);
  if (!forceHeadless && display && guiFactory) b = guiFactory();
  if (!b) b = pmCreateHeadlessBackend();
  WinSetBackend(b);
  return b;
}

FontSpec pmParseFont(const char *s) {
  FontSpec f;
  if (!s || !*s) return f;
  const char *dot = std::strchr(s, '.');
  if (!dot) {
    f.face = s;
    return f;
  }
  LONG pts = std::atoi(s);
  if (pts > 0 && pts < 1000) f.points = pts;
  f.face = dot + 1;
  return f;
}

ULONG pmColorToRGB(LONG color) {
  switch (color) {
    case CLR_WHITE: return 0xFFFFFF;
    case CLR_BLACK: return 0x000000;
    case CLR_DEFAULT: return 0x000000;
    case CLR_BACKGROUND: return 0xFFFFFF;
    case CLR_BLUE: return 0x0000FF;
    case CLR_RED: return 0xFF0000;
    case CLR_PINK: return 0xFF00FF;
    case CLR_GREEN: return 0x00FF00;
    case CLR_CYAN: return 0x00FFFF;
    case CLR_YELLOW: return 0xFFFF00;
    case CLR_NEUTRAL: return 0x000000;
    case CLR_DARKGRAY: return 0x808080;
    case CLR_DARKBLUE: return 0x000080;
    case CLR_DARKRED: return 0x800000;
    case CLR_DARKPINK: return 0x800080;
    case CLR_DARKGREEN: return 0x008000;
    case CLR_DARKCYAN: return 0x008080;
    case CLR_BROWN: return 0x808000;
    case CLR_PALEGRAY: return 0xCCCCCC;
    case SYSCLR_WINDOW: return 0xFFFFFF;
    case SYSCLR_WINDOWTEXT: return 0x000000;
    case SYSCLR_HILITEBACKGROUND: return 0x000080;
    case SYSCLR_HILITEFOREGROUND: return 0xFFFFFF;
    case SYSCLR_DIALOGBACKGROUND: return 0xCCCCCC;
    case SYSCLR_BUTTONMIDDLE: return 0xCCCCCC;
    default: return color >= 0 ? ((ULONG)color & 0xFFFFFF) : 0;
  }
}

bool pmQueryWindow(HWND hwnd, WindowInfo *out) {
  Win *w = W(hwnd);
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
  i.focused = g_state->focus == hwnd;
  i.text = w->kind == Kind::Spin ? std::to_string(w->value) : w->text;
  i.font = effectiveFontText(hwnd);
  i.children = w->children;
  i.frameFlags = w->fcf;
  i.client = w->kind == Kind::Frame ? WinWindowFromID(hwnd, FID_CLIENT) : 0;
  i.menu = w->kind == Kind::Frame ? WinWindowFromID(hwnd, FID_MENU) : 0;
  i.minimized = w->minimized;
  i.maximized = w->maximized;
  i.active = g_state->active == hwnd;
  i.modal = w->modal;
  i.checkState = w->check;
  for (auto &it : w->items) {
    i.items.push_back(it.text);
    i.selected.push_back(it.selected);
  }
  i.topIndex = w->top;
  if (w->kind == Kind::ListBox) {
    FONTMETRICS fm{};
    g_state->backend->fontMetrics(effectiveFont(hwnd), &fm);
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

std::vector<HWND> pmTopLevelWindows() { return g_state ? g_state->top : std::vector<HWND>(); }

HWND pmTopFrame(HWND hwnd) {
  Win *w = W(hwnd);
  while (w && w->parent != HWND_DESKTOP && w->parent != HWND_OBJECT) w = W(w->parent);
  return w ? w->h : 0;
}

}  // namespace pm

// ---- anchor block
HAB WinInitialize(ULONG) {
  if (g_state) return 1;
  g_state = new State();
  g_state->backend = g_pendingBackend ? g_pendingBackend : pmCreateHeadlessBackend();
  g_pendingBackend = nullptr;
  auto reg = [](const char *name, Kind k) {
    g_state->classes[name] = ClassInfo{builtinProc(k), 0, 0, k};
  };
  reg(WC_FRAME, Kind::Frame);
  reg(WC_BUTTON, Kind::Button);
  reg(WC_MENU, Kind::Menu);
  reg(WC_STATIC, Kind::Static);
  reg(WC_ENTRYFIELD, Kind::Entry);
  reg(WC_LISTBOX, Kind::ListBox);
  reg(WC_MLE, Kind::Mle);
  reg(WC_SPINBUTTON, Kind::Spin);
  extern void pmQueueStart();
  pmQueueStart();
  return 1;
}

BOOL WinTerminate(HAB) {
  if (!g_state) return FALSE;
  WinCloseOnSignal(0);
  std::vector<HWND> all = g_state->top;
  all.insert(all.end(), g_state->objects.begin(), g_state->objects.end());
  for (HWND h : all) WinDestroyWindow(h);
  extern void pmQueueStop();
  pmQueueStop();
  Backend *b = g_state->backend;
  delete g_state;
  g_state = nullptr;
  delete b;
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB, LONG) { return g_state ? 1 : 0; }

BOOL WinDestroyMsgQueue(HMQ) {
  if (!g_state) return FALSE;
  g_state->posted.clear();
  return TRUE;
}

// ---- classes and windows
BOOL WinRegisterClass(HAB, PCSZ name, PFNWP proc, ULONG style, ULONG cb) {
  if (!g_state || !name || !*name || !proc) return FALSE;
  auto it = g_state->classes.find(name);
  if (it != g_state->classes.end() && name[0] == '#') return FALSE;  // built-in classes stay
  g_state->classes[name] = ClassInfo{proc, style, cb, Kind::Window};
  return TRUE;
}

HWND WinCreateWindow(HWND parent, PCSZ cls, PCSZ name, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                     HWND owner, HWND behind, ULONG id, PVOID ctl, PVOID) {
  if (!g_state || !cls) return 0;
  if (parent == 0) parent = HWND_DESKTOP;
  if (parent != HWND_DESKTOP && parent != HWND_OBJECT && !W(parent)) return 0;
  auto ci = g_state->classes.find(cls);
  if (ci == g_state->classes.end()) return 0;
  auto w = std::make_unique<Win>();
  Win *p = w.get();
  p->h = g_state->next++;
  p->kind = ci->second.kind;
  p->cls = cls;
  p->proc = ci->second.proc;
  p->classStyle = ci->second.style;
  p->parent = parent;
  p->owner = W(owner) ? owner : 0;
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
      if ((LONG)p->text.size() > p->limit) p->text.resize((size_t)p->limit);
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
  g_state->wins[h] = std::move(w);
  insertSibling(p, behind ? behind : HWND_TOP);
  g_state->backend->windowCreated(h);
  if (WinSendMsg(h, WM_CREATE, MPFROMP(ctl), MPVOID) != 0) {
    WinDestroyWindow(h);
    return 0;
  }
  return W(h) ? h : 0;
}

HWND WinCreateStdWindow(HWND parent, ULONG flStyle, ULONG *pfl, PCSZ clientClass, PCSZ title,
                        ULONG styleClient, HMODULE, ULONG idResources, HWND *phwndClient) {
  if (phwndClient) *phwndClient = 0;
  if (!g_state) return 0;
  ULONG fcf = pfl ? *pfl : 0;
  const std::vector<MENUITEMDEF> *menu = nullptr;
  if (fcf & FCF_MENU) {
    menu = menuTemplate(idResources);
    if (!menu) return 0;
  }
  if (clientClass && *clientClass && g_state->classes.find(clientClass) == g_state->classes.end()) {
    return 0;
  }
  HWND frame = WinCreateWindow(parent, WC_FRAME, title, flStyle & ~WS_VISIBLE, 0, 0, 0, 0, 0, HWND_TOP,
                               idResources, nullptr, nullptr);
  if (!frame) return 0;
  W(frame)->fcf = fcf;
  if (menu) {
    HWND m = WinCreateWindow(frame, WC_MENU, "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP, FID_MENU,
                             nullptr, nullptr);
    if (Win *mw = W(m)) {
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

static void destroyTree(HWND h, std::vector<HWND> &order) {
  Win *w = W(h);
  if (!w || w->destroying) return;
  w->destroying = true;
  if (w->modal) {
    w->dismissed = true;
    w->result = DID_ERROR;
  }
  WinSendMsg(h, WM_DESTROY, MPVOID, MPVOID);
  if (!(w = W(h))) return;
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) destroyTree(c, order);
  // Top-level windows this one owns go with it.
  std::vector<HWND> owned;
  for (auto &[hh, ww] : g_state->wins) {
    if (ww->owner == h && !ww->destroying &&
        (ww->parent == HWND_DESKTOP || ww->parent == HWND_OBJECT)) {
      owned.push_back(hh);
    }
  }
  for (HWND o : owned) destroyTree(o, order);
  order.push_back(h);
}

BOOL WinDestroyWindow(HWND hwnd) {
  Win *w = W(hwnd);
  if (!w || w->destroying) return FALSE;
  std::vector<HWND> order;
  destroyTree(hwnd, order);
  for (HWND h : order) {
    Win *d = W(h);
    if (!d) continue;
    g_state->backend->windowDestroyed(h);
    if (std::vector<HWND> *sib = siblings(d)) {
      sib->erase(std::remove(sib->begin(), sib->end(), h), sib->end());
    }
    auto &t = g_state->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer &x) { return x.hwnd == h; }), t.end());
    if (g_state->focus == h) g_state->focus = 0;
    if (g_state->active == h) g_state->active = 0;
    if (g_state->signalFrame == h) g_state->signalFrame = 0;
    for (auto &[hh, ww] : g_state->wins) {
      if (ww->owner == h) ww->owner = 0;
    }
    g_state->wins.erase(h);
  }
  return TRUE;
}

BOOL WinIsWindow(HAB, HWND hwnd) {
  Win *w = W(hwnd);
  return w && !w->destroying;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc) {
  Win *w = W(hwnd);
  if (!w || !proc) return nullptr;
  PFNWP old = w->proc;
  w->proc = proc;
  return old;
}

PFNWP WinQueryWindowProc(HWND hwnd) {
  Win *w = W(hwnd);
  return w ? w->proc : nullptr;
}

HWND WinWindowFromID(HWND parent, ULONG id) {
  std::vector<HWND> *kids = nullptr;
  if (!g_state) return 0;
  if (parent == HWND_DESKTOP || parent == 0) {
    kids = &g_state->top;
  } else if (Win *p = W(parent)) {
    kids = &p->children;
  }
  if (!kids) return 0;
  for (auto it = kids->rbegin(); it != kids->rend(); ++it) {
    Win *c = W(*it);
    if (c && c->id == (USHORT)id && !c->destroying) return c->h;
  }
  return 0;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  Win *w = W(hwnd);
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
      if (cmd == QW_NEXT || cmd == QW_NEXTTOP) return it == sib->begin() ? 0 : *(it - 1);
      return it + 1 == sib->end() ? 0 : *(it + 1);
    }
    default: return 0;
  }
}

ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  Win *w = W(hwnd);
  if (!w) return 0;
  if (index == QWL_STYLE) return w->style;
  if (index == QWS_ID) return w->id;
  if (index == QWL_USER) return (ULONG)w->userWord;
  return 0;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  Win *w = W(hwnd);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    w->style = ul;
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
  Win *w = W(hwnd);
  if (!w) return 0;
  if (index == QWS_ID) return w->id;
  if (index == QWL_USER) return (USHORT)w->userWord;
  return 0;
}

BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  Win *w = W(hwnd);
  if (!w) return FALSE;
  if (index == QWS_ID) {
    w->id = us;
    return TRUE;
  }
  if (index == QWL_USER) {
    w->userWord = us;
    return TRUE;
  }
  return FALSE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  Win *w = W(hwnd);
  return w && index == QWL_USER ? (PVOID)w->userWord : nullptr;
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  Win *w = W(hwnd);
  if (!w || index != QWL_USER) return FALSE;
  w->userWord = (uintptr_t)p;
  return TRUE;
}

LONG WinQueryClassName(HWND hwnd, LONG cchMax, char *buf) {
  Win *w = W(hwnd);
  return w ? copyOut(buf, cchMax, w->cls) : 0;
}

// ---- text
BOOL WinSetWindowText(HWND hwnd, PCSZ text) {
  Win *w = W(hwnd);
  if (!w) return FALSE;
  std::string t = text ? text : "";
  switch (w->kind) {
    case Kind::Entry:
      if (w->limit >= 0 && (LONG)t.size() > w->limit) t.resize((size_t)w->limit);
      w->text = t;
      w->anchor = w->cursor = 0;
      break;
    case Kind::Mle:
      if (w->limit >= 0 && (LONG)t.size() > w->limit) t.resize((size_t)w->limit);
      w->text = t;
      w->anchor = w->cursor = 0;
      break;
    case Kind::Spin: {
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
  Win *w = W(hwnd);
  if (!w) {
    if (buf && cch > 0) buf[0] = 0;
    return 0;
  }
  return copyOut(buf, cch, w->kind == Kind::Spin ? std::to_string(w->value) : w->text);
}

LONG WinQueryWindowTextLength(HWND hwnd) {
  Win *w = W(hwnd);
  if (!w) return 0;
  return (LONG)(w->kind == Kind::Spin ? std::to_string(w->value) : w->text).size();
}

BOOL WinSetDlgItemText(HWND dlg, ULONG id, PCSZ text) {
  return WinSetWindowText(WinWindowFromID(dlg, id), text);
}

ULONG WinQueryDlgItemText(HWND dlg, ULONG id, LONG cch, char *buf) {
  return (ULONG)WinQueryWindowText(WinWindowFromID(dlg, id), cch, buf);
}

BOOL WinSetDlgItemShort(HWND dlg, ULONG id, USHORT value, BOOL fSigned) {
  std::string t = fSigned ? std::to_string((SHORT)value) : std::to_string(value);
  return WinSetDlgItemText(dlg, id, t.c_str());
}

BOOL WinQueryDlgItemShort(HWND dlg, ULONG id, SHORT *pResult, BOOL fSigned) {
  HWND h = WinWindowFromID(dlg, id);
  if (!h || !pResult) return FALSE;
  char buf[64];
  WinQueryWindowText(h, sizeof buf, buf);
  char *end = nullptr;
  long v = std::strtol(buf, &end, 10);
  if (end == buf) return FALSE;
  if (fSigned ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return FALSE;
  *pResult = (SHORT)v;
  return TRUE;
}

MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinSendMsg(WinWindowFromID(dlg, id), msg, mp1, mp2);
}

// ---- state
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  Win *w = W(hwnd);
  if (!w) return FALSE;
  bool was = !(w->style & WS_DISABLED);
  if (fEnable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
  }
  if (was != (fEnable != 0)) {
    notify(hwnd, CHG_ENABLED);
    WinSendMsg(hwnd, WM_ENABLE, MPFROMSHORT(fEnable ? TRUE : FALSE), MPVOID);
  }
  return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
  Win *w = W(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL WinEnableControl(HWND dlg, ULONG id, BOOL fEnable) {
  return WinEnableWindow(WinWindowFromID(dlg, id), fEnable);
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  Win *w = W(hwnd);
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

BOOL WinIsWindowVisible(HWND hwnd) {
  Win *w = W(hwnd);
  if (!w) return FALSE;
  for (; w; w = W(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
  }
  return TRUE;
}

static void focusNote(HWND h, bool gaining, HWND other) {
  Win *w = W(h);
  if (!w) return;
  notify(h, CHG_FOCUS);
  WinSendMsg(h, WM_SETFOCUS, MPFROMHWND(other), MPFROMSHORT(gaining ? TRUE : FALSE));
  if (!(w = W(h))) return;
  USHORT code = 0;
  switch (w->kind) {
    case Kind::Entry: code = gaining ? EN_SETFOCUS : EN_KILLFOCUS; break;
    case Kind::ListBox: code = gaining ? LN_SETFOCUS : LN_KILLFOCUS; break;
    case Kind::Spin: code = gaining ? SPBN_SETFOCUS : SPBN_KILLFOCUS; break;
    case Kind::Mle: code = gaining ? MLN_SETFOCUS : MLN_KILLFOCUS; break;
    default: break;
  }
  if (code && w->owner) {
    WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), MPFROMHWND(h));
  }
}

BOOL WinSetFocus(HWND, HWND b) {
  if (!g_state) return FALSE;
  if (b != 0 && !W(b)) return FALSE;
  HWND a = g_state->focus;
  if (a == b) return TRUE;
  g_state->focus = b;
  HWND frameB = pmTopFrame(b);
  if (frameB && g_state->active != frameB) {
    HWND old = g_state->active;
    g_state->active = frameB;
    notify(old, CHG_ACTIVE);
    notify(frameB, CHG_ACTIVE);
  }
  focusNote(a, false, b);
  focusNote(b, true, a);
  if (W(a)) {
    HWND frameA = pmTopFrame(a);
    if (frameA) WinSendMsg(frameA, WM_FOCUSCHANGE, MPFROMHWND(a), MPFROMHWND(b));
  }
  return TRUE;
}

HWND WinQueryFocus(HWND) { return g_state ? g_state->focus : 0; }
HWND WinQueryActiveWindow(HWND) { return g_state ? g_state->active : 0; }

// ---- position
LONG WinQuerySysValue(HWND, LONG i) {
  if (!g_state) return 0;
  LONG cx = 0, cy = 0;
  switch (i) {
    case SV_CXSCREEN: g_state->backend->screenSize(&cx, &cy); return cx;
    case SV_CYSCREEN: g_state->backend->screenSize(&cx, &cy); return cy;
    case SV_CXBORDER:
    case SV_CYBORDER: return 1;
    case SV_CXSIZEBORDER:
    case SV_CYSIZEBORDER: return 4;
    case SV_CXDLGFRAME:
    case SV_CYDLGFRAME: return 3;
    case SV_CYTITLEBAR:
    case SV_CYMENU: return 20;
    default: return 0;
  }
}

BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Win *w = W(hwnd);
  if (!w) return FALSE;
  ULONG what = 0;
  LONG ocx = w->cx, ocy = w->cy;
  bool frame = w->kind == Kind::Frame;
  if (frame && (fl & SWP_MINIMIZE) && !w->minimized) {
    w->minimized = true;
    w->style |= WS_MINIMIZED;
    what |= CHG_FRAMESTATE;
  }
  if (frame && (fl & SWP_RESTORE)) {
    if (w->minimized) {
      w->minimized = false;
      w->style &= ~WS_MINIMIZED;
      what |= CHG_FRAMESTATE;
    } else if (w->maximized) {
      w->maximized = false;
      w->style &= ~WS_MAXIMIZED;
      w->x = w->rx;
      w->y = w->ry;
      w->cx = w->rcx;
      w->cy = w->rcy;
      what |= CHG_FRAMESTATE | CHG_POS;
    }
  }
  if (frame && (fl & SWP_MAXIMIZE)) {
    if (!w->maximized) {
      w->rx = w->x;
      w->ry = w->y;
      w->rcx = w->cx;
      w->rcy = w->cy;
    }
    w->maximized = true;
    w->minimized = false;
    w->style = (w->style | WS_MAXIMIZED) & ~WS_MINIMIZED;
    LONG sw = 0, sh = 0;
    g_state->backend->screenSize(&sw, &sh);
    w->x = 0;
    w->y = 0;
    w->cx = sw;
    w->cy = sh;
    what |= CHG_FRAMESTATE | CHG_POS;
  } else {
    if (fl & SWP_MOVE) {
      if (w->x != x || w->y != y) what |= CHG_POS;
      w->x = x;
      w->y = y;
    }
    if (fl & SWP_SIZE) {
      cx = std::max<LONG>(0, cx);
      cy = std::max<LONG>(0, cy);
      if (w->cx != cx || w->cy != cy) what |= CHG_POS;
      w->cx = cx;
      w->cy = cy;
    }
  }
  if (fl & SWP_ZORDER) {
    insertSibling(w, behind);
    what |= CHG_ORDER;
  }
  if (what) notify(hwnd, what);
  if ((fl & SWP_SHOW) && !(w->style & WS_VISIBLE)) WinShowWindow(hwnd, TRUE);
  if ((fl & SWP_HIDE) && (w->style & WS_VISIBLE)) WinShowWindow(hwnd, FALSE);
  if (!(w = W(hwnd))) return TRUE;
  if (what & CHG_FRAMESTATE) {
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    WinSendMsg(hwnd, WM_MINMAXFRAME, MPFROMP(&swp), MPVOID);
    if (!(w = W(hwnd))) return TRUE;
  }
  if (w->cx != ocx || w->cy != ocy) {
    WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(ocx, ocy), MPFROM2SHORT(w->cx, w->cy));
    if (!(w = W(hwnd))) return TRUE;
  }
  if (fl & SWP_ACTIVATE) {
    HWND f = pmTopFrame(hwnd);
    if (f && g_state->active != f) {
      HWND old = g_state->active;
      g_state->active = f;
      notify(old, CHG_ACTIVE);
      notify(f, CHG_ACTIVE);
      WinSendMsg(f, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(f));
    }
  }
  if ((fl & SWP_DEACTIVATE) && g_state->active == pmTopFrame(hwnd)) {
    g_state->active = 0;
    notify(hwnd, CHG_ACTIVE);
  }
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, SWP *p) {
  Win *w = W(hwnd);
  if (!w || !p) return FALSE;
  p->fl = (w->minimized ? SWP_MINIMIZE : 0) | (w->maximized ? SWP_MAXIMIZE : 0) |
          ((w->style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE);
  p->x = w->x;
  p->y = w->y;
  p->cx = w->cx;
  p->cy = w->cy;
  p->hwndInsertBehind = WinQueryWindow(hwnd, QW_NEXT);
  p->hwnd = hwnd;
  return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, RECTL *r) {
  Win *w = W(hwnd);
  if (!w || !r) return FALSE;
  *r = RECTL{0, 0, w->cx, w->cy};
  return TRUE;
}

static void screenOrigin(HWND h, LONG *x, LONG *y) {
  *x = 0;
  *y = 0;
  for (Win *w = W(h); w; w = W(w->parent)) {
    *x += w->x;
    *y += w->y;
  }
}

BOOL WinMapWindowPoints(HWND from, HWND to, POINTL *pts, LONG n) {
  if (!pts || n < 0) return FALSE;
  LONG fx, fy, tx, ty;
  screenOrigin(from, &fx, &fy);
  screenOrigin(to, &tx, &ty);
  for (LONG i = 0; i < n; i++) {
    pts[i].x += fx - tx;
    pts[i].y += fy - ty;
  }
  return TRUE;
}

BOOL WinMapDlgPoints(HWND dlg, POINTL *pts, ULONG n, BOOL toWindow) {
  if (!g_state || !pts) return FALSE;
  FONTMETRICS fm{};
  g_state->backend->fontMetrics(effectiveFont(dlg), &fm);
  LONG cw = std::max<LONG>(1, fm.lAveCharWidth), ch = std::max<LONG>(1, fm.lMaxBaselineExt);
  for (ULONG i = 0; i < n; i++) {
    if (toWindow) {
      pts[i].x = pts[i].x * cw / 4;
      pts[i].y = pts[i].y * ch / 8;
    } else {
      pts[i].x = pts[i].x * 4 / cw;
      pts[i].y = pts[i].y * 8 / ch;
    }
  }
  return TRUE;
}

// ---- presentation parameters
static void fontChanged(HWND h) {
  Win *w = W(h);
  if (!w) return;
  w->measured = false;
  notify(h, CHG_FONT);
  for (HWND c : std::vector<HWND>(w->children)) {
    Win *cw = W(c);
    if (cw && cw->pres.find(PP_FONTNAMESIZE) == cw->pres.end()) fontChanged(c);
  }
}

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cb, PVOID p) {
  Win *w = W(hwnd);
  if (!w || (!p && cb)) return FALSE;
  std::string v((const char *)p, cb);
  if (id == PP_FONTNAMESIZE) {
    size_t z = v.find('\0');
    if (z != std::string::npos) v.resize(z);
  }
  w->pres[id] = v;
  if (id == PP_FONTNAMESIZE) {
    fontChanged(hwnd);
  } else {
    notify(hwnd, CHG_FONT);
  }
  WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
  return TRUE;
}

ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, ULONG *pulId, ULONG cbMax, PVOID buf, ULONG fs) {
  for (Win *w = W(hwnd); w; w = (fs & QPF_NOINHERIT) ? nullptr : W(w->parent)) {
    for (ULONG id : {id1, id2}) {
      if (!id) continue;
      auto it = w->pres.find(id);
      if (it == w->pres.end()) continue;
      if (pulId) *pulId = id;
      std::string v = it->second;
      if (id == PP_FONTNAMESIZE) v.push_back('\0');
      ULONG n = (ULONG)std::min<size_t>(v.size(), cbMax);
      if (buf && n) std::memcpy(buf, v.data(), n);
      return n;
    }
  }
  return 0;
}

BOOL WinInvalidateRect(HWND hwnd, const RECTL *, BOOL) {
  if (!W(hwnd)) return FALSE;
  notify(hwnd, CHG_REDRAW);
  return TRUE;
}

BOOL WinUpdateWindow(HWND hwnd) { return W(hwnd) ? TRUE : FALSE; }
BOOL WinAlarm(HWND, ULONG) { return TRUE; }
