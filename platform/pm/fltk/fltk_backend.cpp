// The FLTK backend. The window system keeps every window's state; this backend keeps
// one FLTK widget per shown window, refreshed from pmQueryWindow, and hands what the
// user does back as pmUser* input. Widget callbacks only queue such input and return,
// so no program code runs while an FLTK callback is on the stack, and widgets of
// destroyed windows are released through Fl::delete_widget (after the callbacks).
#include "platform/pm/fltk/fltk_backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>
#include <poll.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pm/fltk/fonts.h"
#include "platform/pm/fltk/widgets.h"

// FLTK keeps its font and display caches for the life of the process, and fontconfig
// and Xlib keep theirs; the leak checker of sanitized builds is told to leave those be.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libXft\nleak:libX11\nleak:libxcb\nleak:libfreetype\n"
         "leak:fl_xfont\nleak:Fl_Font_Descriptor\nleak:fl_open_display\n";
}

namespace pmfltk {

using namespace pm;
using pm::Kind;
using pm::WindowInfo;

// ---------------------------------------------------------------- text

// Program texts are single-byte (Latin-1); FLTK draws UTF-8.
std::string toUtf8(const std::string &s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string fromUtf8(const char *s, size_t n) {
  std::string out;
  out.reserve(n);
  const char *end = s + n;
  while (s < end) {
    int len = 0;
    unsigned cp = fl_utf8decode(s, end, &len);
    if (len <= 0) len = 1;
    out += cp < 0x100 ? char(cp) : '?';
    s += len;
  }
  return out;
}

namespace {

// A label for FLTK: "~" marks the mnemonic ("&" in FLTK), a literal "&" doubles, and
// "@" is escaped so that FLTK does not read it as a symbol.
std::string labelText(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '~')
      out += '&';
    else if (c == '&')
      out += "&&";
    else if (c == '@')
      out += "@@";
    else
      out += c;
  }
  return toUtf8(out);
}

std::string withoutTilde(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != '~') out += c;
  return out;
}

Fl_Color rgbColor(ULONG rgb) { return fl_rgb_color(uchar(rgb >> 16), uchar(rgb >> 8), uchar(rgb)); }

FontChoice choiceOf(const pm::FontSpec &f) { return fontFromSpec(int(f.points), f.face.c_str()); }

FontChoice choiceOfInfo(const WindowInfo &info) {
  pm::FontSpec spec = pm::pmParseFont(info.font.empty() ? nullptr : info.font.c_str());
  return choiceOf(spec);
}

// Byte offset in UTF-8 text of character offset n, and back.
int byteOfChar(const std::string &utf8, long n) {
  size_t i = 0;
  long c = 0;
  while (i < utf8.size() && c < n) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    ++c;
  }
  return int(i);
}

long charOfByte(Fl_Text_Buffer *b, int pos) {
  long c = 0;
  for (int i = 0; i < pos && i < b->length(); ++i)
    if ((static_cast<unsigned char>(b->byte_at(i)) & 0xC0) != 0x80) ++c;
  return c;
}

}  // namespace

// ---------------------------------------------------------------- surface

// Draws a pm window's content with fl_draw: (ox, oy) is the window's upper left corner
// in FLTK's coordinates and h its height, so pm's y (upward from the bottom) maps to
// oy + h - y.
class FlSurface : public pm::Surface {
 public:
  FlSurface(int ox, int oy, int h) : ox_(ox), oy_(oy), h_(h) {}
  void fillRect(const RECTL &r, ULONG rgb) override {
    if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
    fl_color(rgbColor(rgb));
    fl_rectf(ox_ + r.xLeft, oy_ + h_ - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom);
  }
  void drawText(LONG x, LONG y, const char *text, LONG len, ULONG rgb) override {
    if (!text || len <= 0) return;
    std::string u = toUtf8(std::string(text, size_t(len)));
    fl_font(font_.face, font_.size);
    fl_color(rgbColor(rgb));
    fl_draw(u.c_str(), int(u.size()), ox_ + x, oy_ + h_ - y);
  }
  LONG textWidth(const char *text, LONG len) override {
    if (!text || len <= 0) return 0;
    std::string u = toUtf8(std::string(text, size_t(len)));
    fl_font(font_.face, font_.size);
    return LONG(std::lround(fl_width(u.c_str(), int(u.size()))));
  }
  void fontMetrics(FONTMETRICS *fm) override;
  void invertRect(const RECTL &r) override {
    if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
    XSetFunction(fl_display, fl_gc, GXinvert);
    XFillRectangle(fl_display, fl_window, fl_gc, ox_ + r.xLeft, oy_ + h_ - r.yTop, unsigned(r.xRight - r.xLeft),
                   unsigned(r.yTop - r.yBottom));
    XSetFunction(fl_display, fl_gc, GXcopy);
  }
  void setFont(const pm::FontSpec &f) override {
    spec_ = f;
    font_ = choiceOf(f);
  }

 private:
  int ox_, oy_, h_;
  pm::FontSpec spec_;
  FontChoice font_ = fontFromName("8.Helv");
};

static void fillMetrics(const pm::FontSpec &spec, FONTMETRICS *fm) {
  FontChoice c = choiceOf(spec);
  memset(fm, 0, sizeof *fm);
  fl_font(c.face, c.size);
  // The real font's descender; the line is the mapped size's line (at least the font's
  // own height), the rest above the baseline.
  int d = fl_descent();
  int h = std::max(fl_height(), c.line);
  const char *family = spec.face.empty() ? "Helv" : spec.face.c_str();
  snprintf(fm->szFamilyname, sizeof fm->szFamilyname, "%s", family);
  snprintf(fm->szFacename, sizeof fm->szFacename, "%s", family);
  fm->lEmHeight = c.size;
  fm->lMaxAscender = h - d;
  fm->lMaxDescender = d;
  fm->lMaxBaselineExt = h;
  fm->lInternalLeading = std::max(0, h - int(c.size));
  fm->lExternalLeading = 0;
  fm->lXHeight = LONG(std::lround(c.size * 0.52));
  fm->lLowerCaseAscent = fm->lMaxAscender;
  fm->lLowerCaseDescent = d;
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  fm->lAveCharWidth = LONG(std::lround(fl_width(alphabet) / 52.0));
  fm->lMaxCharInc = LONG(std::lround(fl_width("W")));
  fm->sNominalPointSize = SHORT(spec.points * 10);
}

void FlSurface::fontMetrics(FONTMETRICS *fm) { fillMetrics(spec_, fm); }

// ---------------------------------------------------------------- backend

class FltkBackend;
static FltkBackend *g = nullptr;  // the one backend alive

// Per-window record.
struct Node {
  HWND hwnd = 0;
  WindowInfo info;
  bool made = false;
  Fl_Widget *widget = nullptr;      // null: not shown by a widget of its own
  class FrameWindow *frame = nullptr;  // top-level frames
  Fl_Group *container = nullptr;    // where the children's widgets go
  // menus
  std::vector<std::string> labels;
  std::vector<Fl_Menu_Item> items;
  // MLE: the last text and selection handed to or taken from the window system
  std::string mleText;
  std::string mleShown;  // the same as shown (CR LF as blank LF)
  long selA = -1, selC = -1;
  bool iconShown = false;
};

class FltkBackend : public pm::Backend {
 public:
  FltkBackend();
  ~FltkBackend() override;
  const char *name() const override { return "fltk"; }

  void windowCreated(HWND hwnd) override;
  void windowChanged(HWND hwnd, ULONG what) override;
  void windowDestroyed(HWND hwnd) override;
  void pump(int64_t deadline) override;
  int pumpFds(int64_t deadline, struct pollfd *fds, int count) override;
  void screenSize(LONG *cx, LONG *cy) override;
  LONG textWidth(const pm::FontSpec &font, const char *text, LONG len) override;
  void fontMetrics(const pm::FontSpec &font, FONTMETRICS *fm) override { fillMetrics(font, fm); }
  ULONG messageBox(const pm::MessageBoxRequest &req) override;
  bool fileDialog(const pm::FileDialogRequest &req, std::string *hostPath) override;
  void setClipboardText(const std::string &text) override;
  bool clipboardText(std::string *text) override;

  // used by the widgets
  Node *node(HWND h) {
    auto it = nodes_.find(h);
    return it == nodes_.end() ? nullptr : it->second.get();
  }
  bool inputAllowed(HWND h);
  void focusFromUser(HWND h);
  bool applying() const { return applying_ > 0; }
  void frameMovedByUser(Node *n);
  void syncAll();
  void place(Node *n);

 private:
  void make(Node *n);
  void apply(Node *n, ULONG what);
  void applyMenu(Node *n);
  void buildMenuItems(Node *n, const std::vector<pm::MenuItemInfo> &src, const FontChoice &f, bool callbacks);
  void applyFrame(Node *n, ULONG what);
  void runPopup(HWND menu);
  Fl_Group *containerOf(HWND parent);
  static void wakeReadable(FL_SOCKET fd, void *);
  static void fdReady(FL_SOCKET fd, void *data);

  std::map<HWND, std::unique_ptr<Node>> nodes_;
  std::set<HWND> dirty_;
  std::map<HWND, ULONG> dirtyWhat_;
  std::vector<HWND> popups_;
  int applying_ = 0;
  bool wakeWatched_ = false;
  int wakeFd_ = -1;
  bool woke_ = false;
  Fl_RGB_Image *icon_ = nullptr;
  ULONG iconId_ = 0;
  friend class FrameWindow;
};

struct Applying {
  explicit Applying(int &c) : c_(c) { ++c_; }
  ~Applying() { --c_; }
  int &c_;
};

// ---------------------------------------------------------------- widgets

// Mouse and keyboard input to a window that is disabled, or inside a disabled window,
// is swallowed here, as the window system would drop it.
static bool isUserInput(int e) {
  return e == FL_PUSH || e == FL_RELEASE || e == FL_DRAG || e == FL_KEYBOARD || e == FL_KEYUP ||
         e == FL_MOUSEWHEEL || e == FL_PASTE || e == FL_DND_ENTER || e == FL_DND_DRAG || e == FL_DND_RELEASE;
}

template <class W>
class Guarded : public W {
 public:
  Guarded(HWND h, int x, int y, int w, int hh) : W(x, y, w, hh), hwnd(h) {}
  HWND hwnd;
  int handle(int e) override {
    if (g && isUserInput(e) && !g->inputAllowed(hwnd)) return 1;
    if (e == FL_FOCUS) {
      if (g && !g->inputAllowed(hwnd)) return 0;
      int r = W::handle(e);
      if (r && g) g->focusFromUser(hwnd);
      return r;
    }
    return W::handle(e);
  }
};

// A static text: background and text, aligned as its DT_* style says; no symbols.
class StaticView : public Fl_Widget {
 public:
  StaticView(HWND h, int x, int y, int w, int hh) : Fl_Widget(x, y, w, hh), hwnd(h) {
    box(FL_FLAT_BOX);
  }
  HWND hwnd;
  std::string text;  // UTF-8
  Fl_Align textAlign = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;
  bool groupBox = false;
  void draw() override {
    if (groupBox) {
      fl_font(labelfont(), labelsize());
      int th = fl_height();
      draw_box(FL_ENGRAVED_FRAME, x(), y() + th / 2, w(), h() - th / 2, color());
      int tw = int(fl_width(text.c_str())) + 6;
      fl_color(color());
      fl_rectf(x() + 6, y(), std::min(tw, w() - 8), th);
      fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
      fl_draw(text.c_str(), x() + 9, y() + th - fl_descent());
      return;
    }
    draw_box(box(), color());
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    fl_push_clip(x(), y(), w(), h());
    fl_draw(text.c_str(), x(), y(), w(), h(), textAlign, nullptr, 0);
    fl_pop_clip();
  }
};

// A window of a registered class (a client window): painted by its procedure through
// WM_PAINT, holding its children's widgets.
class PaintGroup : public Fl_Group {
 public:
  PaintGroup(HWND h, int x, int y, int w, int hh) : Fl_Group(x, y, w, hh), hwnd(h) {
    end();
    resizable(nullptr);
    clip_children(1);
  }
  HWND hwnd;
  void draw() override {
    if (damage() & ~FL_DAMAGE_CHILD) {
      fl_push_clip(x(), y(), w(), h());
      fl_color(color());
      fl_rectf(x(), y(), w(), h());
      FlSurface s(x(), y(), h());
      RECTL area{0, 0, w(), h()};
      pm::pmPaintWindow(hwnd, s, area);
      fl_pop_clip();
      draw_children();
    } else {
      update_children();
    }
  }
  void update_children() {
    Fl_Widget *const *a = array();
    for (int i = children(); i--;) update_child(**a++);
  }
  int handle(int e) override {
    if (g && isUserInput(e) && !g->inputAllowed(hwnd)) return 1;
    int r = Fl_Group::handle(e);
    if (!r && e == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE && Fl::event_inside(this)) {
      pm::pmUserContextMenu(hwnd, Fl::event_x() - x(), h() - (Fl::event_y() - y()));
      return 1;
    }
    if (!r && e == FL_PUSH && Fl::event_inside(this)) return 1;
    return r;
  }
};

// One top-level frame. Its content is the frame less its border and title bar (the
// window manager draws those); the menu bar and the client are children.
class FrameWindow : public Fl_Double_Window {
 public:
  FrameWindow(HWND h, int x, int y, int w, int hh) : Fl_Double_Window(x, y, w, hh), hwnd(h) {
    end();
    resizable(nullptr);
    callback(closed, nullptr);
  }
  HWND hwnd;
  int bx = 0, byBottom = 0, byTop = 0;  // border and title bar thickness in pm's frame
  int handle(int e) override {
    if (e == FL_SHORTCUT && g) {
      int k = Fl::event_key();
      if (k == FL_Escape) {
        if (g->inputAllowed(hwnd)) pm::pmUserEscapeKey(hwnd);
        return 1;
      }
      if ((k == FL_Enter || k == FL_KP_Enter) && !Fl::event_state(FL_ALT | FL_CTRL)) {
        if (g->inputAllowed(hwnd)) pm::pmUserEnterKey(hwnd);
        return 1;
      }
    }
    if (e == FL_HIDE && g && !g->applying() && shown()) pm::pmUserFrameState(hwnd, SWP_MINIMIZE);
    if (e == FL_SHOW && g && !g->applying()) {
      Node *n = g->node(hwnd);
      if (n && n->info.minimized) pm::pmUserFrameState(hwnd, SWP_RESTORE);
    }
    return Fl_Double_Window::handle(e);
  }
  void resize(int x, int y, int w, int hh) override {
    bool moved = x != this->x() || y != this->y() || w != this->w() || hh != this->h();
    Fl_Double_Window::resize(x, y, w, hh);
    if (moved && g && !g->applying()) {
      Node *n = g->node(hwnd);
      if (n) g->frameMovedByUser(n);
    }
  }
 private:
  static void closed(Fl_Widget *w, void *) {
    auto *f = static_cast<FrameWindow *>(w);
    if (!g) return;
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
      if (g->inputAllowed(f->hwnd)) pm::pmUserEscapeKey(f->hwnd);
      return;
    }
    pm::pmUserClose(f->hwnd);  // pm decides; the window stays until it is destroyed
  }
};

class EntryView : public Guarded<Fl_Input> {
 public:
  EntryView(HWND h, int x, int y, int w, int hh) : Guarded<Fl_Input>(h, x, y, w, hh) {
    when(FL_WHEN_CHANGED);
    callback(changed, nullptr);
  }
  static void changed(Fl_Widget *w, void *) {
    auto *e = static_cast<EntryView *>(w);
    if (!g || g->applying()) return;
    pm::pmUserSetText(e->hwnd, fromUtf8(e->value(), strlen(e->value())));
  }
};

class MleNode : public MleView {
 public:
  MleNode(HWND h, int x, int y, int w, int hh) : MleView(x, y, w, hh), hwnd(h) {}
  HWND hwnd;
  int handle(int e) override {
    if (g && isUserInput(e) && !g->inputAllowed(hwnd)) return 1;
    if (e == FL_FOCUS && g && !g->inputAllowed(hwnd)) return 0;
    int r = MleView::handle(e);
    if (e == FL_FOCUS && r && g) g->focusFromUser(hwnd);
    if (g && !g->applying() && (e == FL_RELEASE || e == FL_KEYBOARD || e == FL_DRAG || e == FL_PASTE)) report();
    return r;
  }
  // Hands the text and selection to the window system when the user changed them.
  void report() {
    Node *n = g ? g->node(hwnd) : nullptr;
    if (!n) return;
    char *t = text()->text();
    std::string now = t ? fromUtf8(t, strlen(t)) : std::string();
    free(t);
    bool textChanged = now != n->mleShown;
    if (textChanged) {
      n->mleShown = now;
      n->mleText = now;
      pm::pmUserSetText(hwnd, now);  // which puts the cursor at the end: the selection follows
    }
    int s = 0, e = 0;
    int cur = insert_position();
    long a, c;
    if (text()->selection_position(&s, &e)) {
      a = charOfByte(text(), cur == s ? e : s);
      c = charOfByte(text(), cur);
    } else {
      a = c = charOfByte(text(), cur);
    }
    if (textChanged || a != n->selA || c != n->selC) {
      n->selA = a;
      n->selC = c;
      pm::pmUserSetSelection(hwnd, a, c);
    }
  }
};

// ---------------------------------------------------------------- callbacks

static void buttonClicked(Fl_Widget *w, void *data) {
  HWND h = HWND(reinterpret_cast<uintptr_t>(data));
  if (!g) return;
  // The window system owns the check state: show its state until it says otherwise.
  Node *n = g->node(h);
  if (n && n->info.kind == Kind::Button && (n->info.style & BS_PRIMARYSTYLES) != BS_PUSHBUTTON)
    static_cast<Fl_Button *>(w)->value(n->info.checkState ? 1 : 0);
  pm::pmUserClick(h);
}

static void menuChosen(Fl_Widget *, void *data) {
  // user_data packs the menu window (high) and the item id (low 16 bits)
  uintptr_t v = reinterpret_cast<uintptr_t>(data);
  if (g) pm::pmUserMenuSelect(HWND(v >> 16), USHORT(v & 0xFFFF));
}

// ---------------------------------------------------------------- backend

FltkBackend::FltkBackend() {
  g = this;
  Fl::scheme("gtk+");
  // FLTK's own keyboard focus and tab order between widgets stay on (its default); pm
  // windows decide about closing: no window hides itself.
}

FltkBackend::~FltkBackend() {
  for (auto &kv : nodes_) {
    Node *n = kv.second.get();
    if (n->frame) {
      n->frame->hide();
      Fl::delete_widget(n->frame);
    }
  }
  nodes_.clear();
  if (wakeWatched_) Fl::remove_fd(wakeFd_);
  Fl::check();  // runs the deferred deletions
  delete icon_;
  g = nullptr;
}

void FltkBackend::screenSize(LONG *cx, LONG *cy) {
  int x, y, w, h;
  Fl::screen_xywh(x, y, w, h, 0);
  *cx = w;
  *cy = h;
}

LONG FltkBackend::textWidth(const pm::FontSpec &font, const char *text, LONG len) {
  if (!text || len <= 0) return 0;
  FontChoice c = choiceOf(font);
  std::string u = toUtf8(std::string(text, size_t(len)));
  fl_font(c.face, c.size);
  return LONG(std::lround(fl_width(u.c_str(), int(u.size()))));
}

bool FltkBackend::inputAllowed(HWND h) {
  for (int guard = 0; h && h != HWND_DESKTOP && guard < 64; ++guard) {
    Node *n = node(h);
    if (!n) return false;
    if (!n->info.enabled) return false;
    h = n->info.parent;
  }
  return true;
}

void FltkBackend::focusFromUser(HWND h) {
  if (applying()) return;
  Node *n = node(h);
  if (n && !n->info.focused) pm::pmUserSetFocus(h);
}

void FltkBackend::windowCreated(HWND hwnd) {
  auto n = std::make_unique<Node>();
  n->hwnd = hwnd;
  nodes_[hwnd] = std::move(n);
  dirty_.insert(hwnd);
  dirtyWhat_[hwnd] = ~ULONG(0);
}

void FltkBackend::windowChanged(HWND hwnd, ULONG what) {
  if (!nodes_.count(hwnd)) return;
  dirty_.insert(hwnd);
  dirtyWhat_[hwnd] |= what;
  if (what & CHG_POPUP) popups_.push_back(hwnd);
}

void FltkBackend::windowDestroyed(HWND hwnd) {
  auto it = nodes_.find(hwnd);
  if (it == nodes_.end()) return;
  Node *n = it->second.get();
  Fl_Widget *w = n->frame ? static_cast<Fl_Widget *>(n->frame) : n->widget;
  Applying a(applying_);  // hiding it is no user action
  if (w) {
    if (Fl::focus() == w) Fl::focus(nullptr);
    w->hide();
    if (w->parent()) w->parent()->remove(w);
    Fl::delete_widget(w);
  }
  dirty_.erase(hwnd);
  dirtyWhat_.erase(hwnd);
  nodes_.erase(it);
}

Fl_Group *FltkBackend::containerOf(HWND parent) {
  Node *p = node(parent);
  return p ? p->container : nullptr;
}

void FltkBackend::make(Node *n) {
  n->made = true;
  const WindowInfo &i = n->info;
  bool top = i.parent == HWND_DESKTOP;
  if (top) {
    if (i.kind != Kind::Frame) return;  // only frames appear on their own
    auto *f = new FrameWindow(n->hwnd, 0, 0, std::max(1, int(i.cx)), std::max(1, int(i.cy)));
    f->color(rgbColor(pm::pmColorToRGB(SYSCLR_DIALOGBACKGROUND)));
    n->frame = f;
    n->container = f;
    return;
  }
  Fl_Group *parent = containerOf(i.parent);
  if (!parent) return;  // inside something we do not show (a menu, a hidden object window)
  Fl_Widget *w = nullptr;
  switch (i.kind) {
    case Kind::Window: {
      auto *pg = new PaintGroup(n->hwnd, 0, 0, 1, 1);
      pg->color(rgbColor(pm::pmColorToRGB(SYSCLR_WINDOW)));
      pg->box(FL_NO_BOX);
      n->container = pg;
      w = pg;
      break;
    }
    case Kind::Static: {
      auto *s = new StaticView(n->hwnd, 0, 0, 1, 1);
      Node *p = node(i.parent);
      bool inClient = p && p->info.kind == Kind::Window;
      s->color(rgbColor(pm::pmColorToRGB(inClient ? SYSCLR_WINDOW : SYSCLR_DIALOGBACKGROUND)));
      s->groupBox = (i.style & 0x7F) == SS_GROUPBOX;
      w = s;
      break;
    }
    case Kind::Button: {
      ULONG prim = i.style & BS_PRIMARYSTYLES;
      Fl_Button *b;
      if (prim == BS_CHECKBOX || prim == BS_AUTOCHECKBOX || prim == BS_3STATE || prim == BS_AUTO3STATE)
        b = new Guarded<Fl_Check_Button>(n->hwnd, 0, 0, 1, 1);
      else if (prim == BS_RADIOBUTTON || prim == BS_AUTORADIOBUTTON)
        b = new Guarded<Fl_Round_Button>(n->hwnd, 0, 0, 1, 1);
      else if (i.style & BS_DEFAULT)
        b = new Guarded<Fl_Return_Button>(n->hwnd, 0, 0, 1, 1);
      else
        b = new Guarded<Fl_Button>(n->hwnd, 0, 0, 1, 1);
      if (prim != BS_PUSHBUTTON) b->type(FL_TOGGLE_BUTTON);
      if (prim == BS_PUSHBUTTON && (i.style & BS_DEFAULT)) b->shortcut(0);  // Enter goes to the frame
      b->callback(buttonClicked, reinterpret_cast<void *>(uintptr_t(n->hwnd)));
      w = b;
      break;
    }
    case Kind::ListBox: {
      ListView *l = new Guarded<ListView>(n->hwnd, 0, 0, 1, 1);  // focus moves reach pm too
      HWND h = n->hwnd;
      l->multiple = (i.style & (LS_MULTIPLESEL | LS_EXTENDEDSEL)) != 0;
      l->hooks.count = [h] {
        Node *x = g ? g->node(h) : nullptr;
        return x ? int(x->info.items.size()) : 0;
      };
      l->hooks.text = [h](int k) {
        Node *x = g ? g->node(h) : nullptr;
        return x && k < int(x->info.items.size()) ? toUtf8(x->info.items[size_t(k)]) : std::string();
      };
      l->hooks.selected = [h](int k) {
        Node *x = g ? g->node(h) : nullptr;
        return x && k < int(x->info.selected.size()) && x->info.selected[size_t(k)];
      };
      l->hooks.top = [h] {
        Node *x = g ? g->node(h) : nullptr;
        return x ? int(x->info.topIndex) : 0;
      };
      l->hooks.setTop = [h](int t) {
        Node *x = g ? g->node(h) : nullptr;
        if (!x || !g->inputAllowed(h)) return;
        x->info.topIndex = t;
        pm::pmUserScrollList(h, t);
      };
      l->hooks.itemHeight = [h] {
        Node *x = g ? g->node(h) : nullptr;
        return x ? int(x->info.itemHeight) : 0;
      };
      if (i.style & LS_OWNERDRAW) {
        l->hooks.drawItem = [h, l](int k, int x, int y, int w, int hh, bool sel) {
          FlSurface s(l->x(), l->y(), l->h());
          RECTL r;
          r.xLeft = x - l->x();
          r.xRight = r.xLeft + w;
          r.yTop = l->h() - (y - l->y());
          r.yBottom = r.yTop - hh;
          fl_color(FL_WHITE);
          fl_rectf(x, y, w, hh);
          pm::pmDrawListItem(h, k, s, r, sel);
        };
      }
      l->hooks.choose = [h, l](int k, bool toggle) {
        Node *x = g ? g->node(h) : nullptr;
        if (!x) return;
        bool on = true;
        if (l->multiple && toggle) on = !(k < int(x->info.selected.size()) && x->info.selected[size_t(k)]);
        pm::pmUserSelectItem(h, k, on);
      };
      l->hooks.enter = [h](int k) { pm::pmUserEnterItem(h, k); };
      l->hooks.context = [h, l](int x, int y) { pm::pmUserContextMenu(h, x - l->x(), l->h() - (y - l->y())); };
      w = l;
      break;
    }
    case Kind::Mle: {
      auto *m = new MleNode(n->hwnd, 0, 0, 1, 1);
      HWND h = n->hwnd;
      m->context = [h, m](int x, int y) {
        if (g && g->inputAllowed(h)) pm::pmUserContextMenu(h, x - m->x(), m->h() - (y - m->y()));
      };
      if (!(i.style & MLS_BORDER)) m->box(FL_FLAT_BOX);
      if (!(i.style & MLS_WORDWRAP)) m->wrap_mode(Fl_Text_Display::WRAP_NONE, 0);
      m->scrollbar_width((i.style & (MLS_VSCROLL | MLS_HSCROLL)) ? 16 : 0);
      w = m;
      break;
    }
    case Kind::Entry: {
      auto *e = new EntryView(n->hwnd, 0, 0, 1, 1);
      if (i.style & ES_UNREADABLE) e->type(FL_SECRET_INPUT);
      w = e;
      break;
    }
    case Kind::Spin: {
      auto *s = new Guarded<SpinView>(n->hwnd, 0, 0, 1, 1);
      HWND h = n->hwnd;
      s->hooks.value = [h] {
        Node *x = g ? g->node(h) : nullptr;
        return x ? long(x->info.value) : 0L;
      };
      s->hooks.lower = [h] {
        Node *x = g ? g->node(h) : nullptr;
        return x ? long(x->info.lower) : 0L;
      };
      s->hooks.upper = [h] {
        Node *x = g ? g->node(h) : nullptr;
        return x ? long(x->info.upper) : 0L;
      };
      s->hooks.change = [h](long v) {
        Node *x = g ? g->node(h) : nullptr;
        if (!x) return;
        x->info.value = LONG(v);  // shown at once; the window system confirms it
        pm::pmUserSpin(h, LONG(v));
      };
      w = s;
      break;
    }
    case Kind::Menu: {
      Node *p = node(i.parent);
      if (!p || p->info.kind != Kind::Frame || i.id != FID_MENU) return;  // pop-ups have no widget
      auto *mb = new Guarded<Fl_Menu_Bar>(n->hwnd, 0, 0, 1, 1);
      mb->box(FL_FLAT_BOX);
      w = mb;
      break;
    }
    case Kind::Frame:
      return;  // a frame inside a window is not shown
  }
  if (!w) return;
  n->widget = w;
  // Sibling order: FLTK draws its children in order, so the widget goes where the
  // window stands among its siblings; apply() keeps that up to date.
  parent->add(w);
}

void FltkBackend::buildMenuItems(Node *n, const std::vector<pm::MenuItemInfo> &src, const FontChoice &f,
                                 bool callbacks) {
  for (const auto &m : src) {
    Fl_Menu_Item it;
    memset(&it, 0, sizeof it);
    if (m.style & MIS_SEPARATOR) {
      if (!n->items.empty()) n->items.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    n->labels.push_back(labelText(m.text));
    it.text = nullptr;  // set after the labels stop moving
    it.labelfont_ = f.face;
    it.labelsize_ = f.size;
    it.labelcolor_ = FL_FOREGROUND_COLOR;
    if (m.attr & MIA_DISABLED) it.flags |= FL_MENU_INACTIVE;
    if (m.attr & MIA_CHECKED) it.flags |= FL_MENU_TOGGLE | FL_MENU_VALUE;
    bool sub = (m.style & MIS_SUBMENU) || !m.submenu.empty();
    // text index kept in user_data_ until the labels are final
    it.user_data_ = reinterpret_cast<void *>(uintptr_t(n->labels.size() - 1));
    if (sub) {
      it.flags |= FL_SUBMENU;
      n->items.push_back(it);
      buildMenuItems(n, m.submenu, f, callbacks);
      Fl_Menu_Item end;
      memset(&end, 0, sizeof end);
      end.user_data_ = reinterpret_cast<void *>(~uintptr_t(0));
      n->items.push_back(end);
    } else {
      if (callbacks) it.callback_ = menuChosen;
      it.labeltype_ = FL_NORMAL_LABEL;
      it.user_data_ = reinterpret_cast<void *>(uintptr_t(n->labels.size() - 1) | (uintptr_t(m.id) << 32));
      n->items.push_back(it);
    }
  }
}

// Builds the FLTK item array of a menu window: each item's text from the kept labels,
// its user data the menu window and the item id.
void FltkBackend::applyMenu(Node *n) {
  n->labels.clear();
  n->items.clear();
  FontChoice f = choiceOfInfo(n->info);
  buildMenuItems(n, n->info.menuItems, f, true);
  Fl_Menu_Item end;
  memset(&end, 0, sizeof end);
  end.user_data_ = reinterpret_cast<void *>(~uintptr_t(0));
  n->items.push_back(end);
  for (auto &it : n->items) {
    uintptr_t v = reinterpret_cast<uintptr_t>(it.user_data_);
    if (v == ~uintptr_t(0)) {
      it.user_data_ = nullptr;
      continue;
    }
    size_t label = size_t(v & 0xFFFFFFFFu);
    USHORT id = USHORT(v >> 32);
    it.text = label < n->labels.size() ? n->labels[label].c_str() : "";
    it.user_data_ = reinterpret_cast<void *>((uintptr_t(n->hwnd) << 16) | id);
  }
  if (auto *mb = dynamic_cast<Fl_Menu_Bar *>(n->widget)) {
    mb->menu(n->items.data());
    mb->textfont(f.face);
    mb->textsize(f.size);
    mb->redraw();
  }
}

// Where a window's widget goes in FLTK's coordinates (relative to its FLTK window).
void FltkBackend::place(Node *n) {
  const WindowInfo &i = n->info;
  if (n->frame) return;
  if (!n->widget) return;
  Node *p = node(i.parent);
  if (!p) return;
  int x, y;
  if (p->frame) {
    FrameWindow *f = p->frame;
    int contentTop = int(p->info.cy) - f->byTop;  // frame y of the content's top edge
    x = int(i.x) - f->bx;
    y = contentTop - int(i.y + i.cy);
  } else if (p->widget) {
    x = p->widget->x() + int(i.x);
    y = p->widget->y() + p->widget->h() - int(i.y + i.cy);
  } else {
    return;
  }
  Applying a(applying_);
  Fl_Widget *w = n->widget;
  int cw = std::max(0, int(i.cx)), ch = std::max(0, int(i.cy));
  if (x != w->x() || y != w->y() || cw != w->w() || ch != w->h()) {
    // The place it leaves is the parent's to paint again.
    if (w->visible() && w->parent()) w->parent()->redraw();
    w->resize(x, y, cw, ch);
  }
  w->redraw();
  // Children are placed relative to the window, so they follow their parent.
  for (HWND c : i.children)
    if (Node *cn = node(c)) place(cn);
}

void FltkBackend::frameMovedByUser(Node *n) {
  FrameWindow *f = n->frame;
  LONG sx, sy;
  screenSize(&sx, &sy);
  LONG cx = f->w() + 2 * f->bx;
  LONG cy = f->h() + f->byBottom + f->byTop;
  LONG x = f->x() - f->bx;
  LONG y = sy - f->y() - f->h() - f->byBottom;
  if (cx == n->info.cx && cy == n->info.cy && x == n->info.x && y == n->info.y) return;
  pm::pmUserMoveSize(n->hwnd, x, y, cx, cy);
}

void FltkBackend::applyFrame(Node *n, ULONG what) {
  FrameWindow *f = n->frame;
  const WindowInfo &i = n->info;
  Applying a(applying_);
  ULONG fcf = i.frameFlags;
  LONG bx = 0, by = 0;
  if ((fcf & FCF_SIZEBORDER) || (i.style & FS_SIZEBORDER)) {
    bx = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
    by = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  } else if ((fcf & FCF_DLGBORDER) || (i.style & FS_DLGBORDER)) {
    bx = WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME);
    by = WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
  } else if ((fcf & FCF_BORDER) || (i.style & FS_BORDER)) {
    bx = WinQuerySysValue(HWND_DESKTOP, SV_CXBORDER);
    by = WinQuerySysValue(HWND_DESKTOP, SV_CYBORDER);
  }
  // The window manager draws the title bar above our window. A frame with a client or
  // menu bar lays them out below pm's title bar area, which is left out; a dialog's
  // controls are placed in the whole frame (templates may put them up there), so a
  // dialog keeps that strip.
  bool laidOut = i.client != 0 || i.menu != 0;
  LONG title = (fcf & FCF_TITLEBAR) && laidOut ? WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) : 0;
  f->bx = int(bx);
  f->byBottom = int(by);
  f->byTop = int(by + title);
  if (what & CHG_TEXT) {
    f->copy_label(toUtf8(withoutTilde(i.text)).c_str());
  }
  if (what & (CHG_POS | CHG_FRAMESTATE)) {
    LONG sx, sy;
    screenSize(&sx, &sy);
    int w = std::max(1, int(i.cx - 2 * bx));
    int h = std::max(1, int(i.cy - 2 * by - title));
    int x = int(i.x + bx);
    int y = int(sy - (i.y + i.cy - by - title));
    if (x != f->x() || y != f->y() || w != f->w() || h != f->h()) {
      f->resize(x, y, w, h);
    }
    if ((fcf & FCF_SIZEBORDER) || (i.style & FS_SIZEBORDER))
      f->size_range(60, 40);
    else
      f->size_range(w, h, w, h);
    for (HWND c : i.children)
      if (Node *cn = node(c)) place(cn);
  }
  if ((fcf & FCF_ICON) && g) {
    ULONG id = i.id;
    const char *const *xpm = WinQueryIconTemplate(id);
    if (xpm && (!icon_ || iconId_ != id)) {
      Fl_Pixmap pm(xpm);
      delete icon_;
      icon_ = new Fl_RGB_Image(&pm, FL_GRAY);
      iconId_ = id;
    }
    if (xpm && icon_ && !n->iconShown) {
      f->icon(icon_);  // FLTK keeps a copy
      n->iconShown = true;
    }
  }
  if (what & (CHG_VISIBLE | CHG_FRAMESTATE | CHG_ACTIVE | CHG_ORDER | CHG_POS)) {
    if (i.visible && !f->shown()) {
      f->position(f->x(), f->y());  // asks the window manager for this very place
      if (i.minimized)
        f->iconize();  // mapped as an icon from the start
      else
        f->show();
    } else if (!i.visible && f->shown()) {
      f->hide();
    } else if (f->shown()) {
      if (i.minimized && (what & CHG_FRAMESTATE)) {
        f->iconize();
      } else if (!i.minimized && (what & CHG_FRAMESTATE)) {
        f->show();  // restored from the icon
      } else if ((what & CHG_ACTIVE) && i.active) {
        f->show();  // raises it
      }
      if (what & CHG_ORDER) {
        std::vector<HWND> tops = pm::pmTopLevelWindows();
        if (!tops.empty() && tops.front() == n->hwnd) XLowerWindow(fl_display, fl_xid(f));
      }
    }
  }
  if (what & CHG_ENABLED) f->redraw();
}

// Redraws a widget and the siblings above it that overlap it (FLTK redraws damaged
// children alone, in order, so an overlapping upper sibling would otherwise be covered):
// the progress field lies over the trailer line.
static void redrawStacked(Fl_Widget *w) {
  w->redraw();
  Fl_Group *p = w->parent();
  if (!p) return;
  for (int k = p->find(w) + 1; k < p->children(); ++k) {
    Fl_Widget *o = p->child(k);
    bool overlap = o->visible() && o->x() < w->x() + w->w() && w->x() < o->x() + o->w() &&
                   o->y() < w->y() + w->h() && w->y() < o->y() + o->h();
    if (overlap) o->redraw();
  }
}

void FltkBackend::apply(Node *n, ULONG what) {
  if (!pm::pmQueryWindow(n->hwnd, &n->info)) return;
  if (!n->made) make(n);
  const WindowInfo &i = n->info;
  if (n->frame) {
    applyFrame(n, what);
    return;
  }
  if (i.kind == Kind::Menu && (what & (CHG_ITEMS | CHG_FONT))) applyMenu(n);
  Fl_Widget *w = n->widget;
  if (!w) return;
  Applying a(applying_);
  FontChoice font = choiceOfInfo(i);
  if (what & CHG_FONT) {
    w->labelfont(font.face);
    w->labelsize(font.size);
    if (auto *in = dynamic_cast<Fl_Input_ *>(w)) {
      in->textfont(font.face);
      in->textsize(font.size);
    }
    if (auto *m = dynamic_cast<MleView *>(w)) {
      m->textfont(font.face);
      m->textsize(font.size);
    }
    if (auto *l = dynamic_cast<ListView *>(w)) {
      l->font = font.face;
      l->fontSize = font.size;
    }
    if (auto *s = dynamic_cast<SpinView *>(w)) {
      s->font = font.face;
      s->fontSize = font.size;
    }
    if (auto *mb = dynamic_cast<Fl_Menu_Bar *>(w)) {
      mb->textfont(font.face);
      mb->textsize(font.size);
    }
    w->redraw();
  }
  if (what & CHG_TEXT) {
    switch (i.kind) {
      case Kind::Static: {
        auto *s = static_cast<StaticView *>(w);
        std::string t = i.text;
        if (i.style & DT_MNEMONIC) t = withoutTilde(t);
        s->text = toUtf8(t);
        Fl_Align al = FL_ALIGN_INSIDE;
        if (i.style & DT_CENTER)
          al |= 0;  // centred horizontally is FLTK's default
        else if (i.style & DT_RIGHT)
          al |= FL_ALIGN_RIGHT;
        else
          al |= FL_ALIGN_LEFT;
        if (i.style & DT_BOTTOM)
          al |= FL_ALIGN_BOTTOM;
        else if (!(i.style & DT_VCENTER))
          al |= FL_ALIGN_TOP;
        if (i.style & DT_WORDBREAK) al |= FL_ALIGN_WRAP;
        s->textAlign = al;
        redrawStacked(s);
        break;
      }
      case Kind::Button:
        w->copy_label(labelText(i.text).c_str());
        w->redraw();
        break;
      case Kind::Entry: {
        auto *e = static_cast<Fl_Input *>(w);
        std::string u = toUtf8(i.text);
        if (u != e->value()) e->value(u.c_str());
        break;
      }
      case Kind::Mle: {
        auto *m = static_cast<MleNode *>(w);
        if (i.text != n->mleText) {
          n->mleText = i.text;
          // A carriage return before a line feed (CR LF line ends) would show as a box;
          // it is shown as a blank, one character for one, so offsets stay the same.
          std::string shown = i.text;
          for (size_t k = 0; k + 1 < shown.size(); ++k)
            if (shown[k] == '\r' && shown[k + 1] == '\n') shown[k] = ' ';
          n->mleShown = shown;
          m->text()->text(toUtf8(shown).c_str());
          n->selA = n->selC = -1;
          what |= CHG_SELECTION;
        }
        break;
      }
      default:
        break;
    }
  }
  if (what & CHG_VALUE) {
    if (i.kind == Kind::Entry) {
      auto *e = static_cast<Fl_Input *>(w);
      e->maximum_size(i.textLimit > 0 ? int(i.textLimit) : 32767);
      e->readonly(i.readOnly ? 1 : 0);
    } else if (i.kind == Kind::Mle) {
      auto *m = static_cast<MleNode *>(w);
      m->readOnly = i.readOnly;
      m->limit = i.textLimit > 0 ? int(i.textLimit) : 0;
    }
    w->redraw();
  }
  if (what & CHG_SELECTION) {
    if (i.kind == Kind::Button && (i.style & BS_PRIMARYSTYLES) != BS_PUSHBUTTON) {
      static_cast<Fl_Button *>(w)->value(i.checkState ? 1 : 0);
    } else if (i.kind == Kind::Mle) {
      auto *m = static_cast<MleNode *>(w);
      if (i.selAnchor != n->selA || i.selCursor != n->selC) {
        n->selA = i.selAnchor;
        n->selC = i.selCursor;
        std::string u = toUtf8(n->mleText);
        int a = byteOfChar(u, i.selAnchor), c = byteOfChar(u, i.selCursor);
        if (a == c)
          m->text()->unselect();
        else
          m->text()->select(std::min(a, c), std::max(a, c));
        m->insert_position(c);
        m->show_insert_position();
      }
    }
    w->redraw();
  }
  if (what & (CHG_ITEMS | CHG_REDRAW)) redrawStacked(w);
  if (what & CHG_ENABLED) {
    // Controls show their own state greyed; a disabled ancestor only stops input.
    bool control = i.kind != Kind::Window && i.kind != Kind::Menu;
    if (control) {
      if (i.enabled)
        w->activate();
      else
        w->deactivate();
    }
  }
  if (what & CHG_POS) place(n);
  if (what & CHG_ORDER) {
    // The parent's children in pm order: bottom first, so later widgets draw on top.
    Node *p = node(i.parent);
    WindowInfo parentNow;
    if (p && p->container && pm::pmQueryWindow(p->hwnd, &parentNow)) {
      p->info.children = parentNow.children;
      int k = 0;
      for (HWND c : parentNow.children) {
        Node *cn = node(c);
        if (!cn || !cn->widget || cn->widget->parent() != p->container) continue;
        if (p->container->find(cn->widget) != k) p->container->insert(*cn->widget, k);
        ++k;
      }
      p->container->redraw();
    }
  }
  if (what & CHG_VISIBLE) {
    if (i.visible)
      w->show();
    else
      w->hide();
    if (w->parent()) w->parent()->redraw();
  }
  if ((what & CHG_FOCUS) && i.focused && Fl::focus() != w) {
    Node *top = node(pm::pmTopFrame(n->hwnd));
    if (top && top->frame && top->frame->shown()) Fl::focus(w);
  }
}

void FltkBackend::syncAll() {
  // Windows in the order they were made (handles grow), so parents come first.
  while (!dirty_.empty()) {
    HWND h = *dirty_.begin();
    dirty_.erase(dirty_.begin());
    ULONG what = dirtyWhat_[h];
    dirtyWhat_.erase(h);
    Node *n = node(h);
    if (!n) continue;
    apply(n, what);
  }
}

void FltkBackend::wakeReadable(FL_SOCKET fd, void *) {
  // The window system drains the descriptor; stop watching it until the next pump so
  // that a nested FLTK loop does not spin on it.
  Fl::remove_fd(fd);
  if (g) {
    g->wakeWatched_ = false;
    g->woke_ = true;
  }
}

void FltkBackend::runPopup(HWND menu) {
  Node *n = node(menu);
  if (!n || !pm::pmQueryWindow(menu, &n->info) || !n->info.poppedUp) return;
  applyMenu(n);
  // Build a copy without callbacks: popup() only returns the chosen item.
  std::vector<Fl_Menu_Item> items = n->items;
  for (auto &it : items) it.callback_ = nullptr;
  LONG sx, sy;
  screenSize(&sx, &sy);
  int rootX = int(n->info.popupX), rootY = int(sy - n->info.popupY);
  // popup() takes coordinates of the window of the last event.
  int offX = Fl::event_x_root() - Fl::event_x();
  int offY = Fl::event_y_root() - Fl::event_y();
  const Fl_Menu_Item *chosen = items.data()->popup(rootX - offX, rootY - offY);
  Node *still = node(menu);
  if (!still) return;
  if (chosen && chosen->user_data_) {
    uintptr_t v = reinterpret_cast<uintptr_t>(chosen->user_data_);
    pm::pmUserMenuSelect(menu, USHORT(v & 0xFFFF));
  } else {
    pm::pmUserMenuDismiss(menu);
  }
}

void FltkBackend::pump(int64_t deadline) {
  syncAll();
  if (!wakeWatched_ && pm::pmWakeFd() >= 0) {
    wakeFd_ = pm::pmWakeFd();
    Fl::add_fd(wakeFd_, FL_READ, wakeReadable, nullptr);
    wakeWatched_ = true;
  }
  if (deadline == pm::PUMP_NOWAIT) {
    Fl::check();
  } else {
    woke_ = false;
    double wait = 1e6;
    if (deadline != pm::PUMP_FOREVER) {
      int64_t left = deadline - int64_t(DosQuerySysMsec());
      wait = left <= 0 ? 0.0 : double(left) / 1000.0;
    }
    if (wait <= 0)
      Fl::check();
    else
      Fl::wait(wait);
  }
  // Pop-up menus run here, outside every widget callback.
  while (!popups_.empty()) {
    HWND m = popups_.front();
    popups_.erase(popups_.begin());
    syncAll();
    runPopup(m);
  }
}

// FLTK waits with select(): the program's descriptors join its own (the X connection,
// the wake descriptor) for one wait. One beyond select()'s range is polled around a short wait.
int FltkBackend::pumpFds(int64_t deadline, struct pollfd *fds, int count) {
  bool outside = false;
  for (int i = 0; i < count; i++) {
    fds[i].revents = 0;
    if (fds[i].fd < 0) continue;
    if (fds[i].fd >= FD_SETSIZE) {
      outside = true;
      continue;
    }
    int when = ((fds[i].events & POLLIN) ? FL_READ : 0) | ((fds[i].events & POLLOUT) ? FL_WRITE : 0);
    Fl::add_fd(fds[i].fd, when, fdReady, &fds[i]);
  }
  if (outside && deadline - int64_t(DosQuerySysMsec()) > 10) deadline = int64_t(DosQuerySysMsec()) + 10;
  pump(deadline);
  int ready = 0;
  for (int i = 0; i < count; i++) {
    if (fds[i].fd < 0) continue;
    if (fds[i].fd >= FD_SETSIZE) {
      struct pollfd p = fds[i];
      if (poll(&p, 1, 0) > 0) fds[i].revents = p.revents;
    } else {
      Fl::remove_fd(fds[i].fd);
    }
    if (fds[i].revents) ready++;
  }
  return ready;
}

void FltkBackend::fdReady(FL_SOCKET, void *data) {
  auto *p = static_cast<struct pollfd *>(data);
  p->revents = short(p->events & (POLLIN | POLLOUT));
}

// ---------------------------------------------------------------- message box

namespace {

struct BoxState {
  ULONG result = 0;
};

// Each box window keeps its state in the user data of its first child (the text).
void boxButton(Fl_Widget *w, void *data) {
  auto *st = static_cast<BoxState *>(w->window()->child(0)->user_data());
  st->result = ULONG(reinterpret_cast<uintptr_t>(data));
}

}  // namespace

ULONG FltkBackend::messageBox(const pm::MessageBoxRequest &req) {
  syncAll();
  struct Btn {
    const char *label;
    ULONG id;
  };
  std::vector<Btn> buttons;
  switch (req.style & 0x000F) {
    case MB_OKCANCEL: buttons = {{"OK", MBID_OK}, {"Cancel", MBID_CANCEL}}; break;
    case MB_RETRYCANCEL: buttons = {{"Retry", MBID_RETRY}, {"Cancel", MBID_CANCEL}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{"Abort", MBID_ABORT}, {"Retry", MBID_RETRY}, {"Ignore", MBID_IGNORE}}; break;
    case MB_YESNO: buttons = {{"Yes", MBID_YES}, {"No", MBID_NO}}; break;
    case MB_YESNOCANCEL: buttons = {{"Yes", MBID_YES}, {"No", MBID_NO}, {"Cancel", MBID_CANCEL}}; break;
    case MB_CANCEL: buttons = {{"Cancel", MBID_CANCEL}}; break;
    case MB_ENTER: buttons = {{"Enter", MBID_ENTER}}; break;
    case MB_ENTERCANCEL: buttons = {{"Enter", MBID_ENTER}, {"Cancel", MBID_CANCEL}}; break;
    default: buttons = {{"OK", MBID_OK}}; break;
  }
  FontChoice f = fontFromName("10.Helv");
  // As a label: "@" would start a symbol, so it is doubled.
  std::string text;
  for (char c : toUtf8(req.text)) {
    if (c == '@') text += c;
    text += c;
  }
  fl_font(f.face, f.size);
  int tw = 0, th = 0;
  fl_measure(text.c_str(), tw, th, 1);
  tw = std::clamp(tw, 160, 560);
  if (tw == 560) {
    int w2 = tw;
    th = 0;
    fl_measure(text.c_str(), w2, th, 1);
  }
  int bw = 80, bh = 26, gap = 10;
  int W = std::max(tw + 48, int(buttons.size()) * (bw + gap) + 30);  // the label's box keeps a margin
  int H = th + bh + 50;
  LONG sx, sy;
  screenSize(&sx, &sy);
  BoxState st;
  auto *win = new Fl_Double_Window(int(sx / 2 - W / 2), int(sy / 2 - H / 2), W, H);
  win->copy_label(toUtf8(req.title).c_str());
  auto *label = new Fl_Box(20, 15, W - 40, th + 4);
  label->user_data(&st);
  label->copy_label(text.c_str());
  label->labelfont(f.face);
  label->labelsize(f.size);
  label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  label->labeltype(FL_NORMAL_LABEL);
  int total = int(buttons.size()) * bw + int(buttons.size() - 1) * gap;
  int bx = (W - total) / 2;
  ULONG def = (req.style & MB_DEFBUTTON3) ? 2 : (req.style & MB_DEFBUTTON2) ? 1 : 0;
  Fl_Button *first = nullptr;
  for (size_t k = 0; k < buttons.size(); ++k) {
    Fl_Button *b = k == def ? new Fl_Return_Button(bx, H - bh - 12, bw, bh) : new Fl_Button(bx, H - bh - 12, bw, bh);
    b->copy_label(buttons[k].label);
    b->labelfont(f.face);
    b->labelsize(f.size);
    b->callback(boxButton, reinterpret_cast<void *>(uintptr_t(buttons[k].id)));
    if (k == def) first = b;
    bx += bw + gap;
  }
  win->end();
  win->set_modal();
  win->show();
  if (first) first->take_focus();
  // Escape or the window manager's close: Cancel when offered, else the default button.
  ULONG cancelId = buttons.back().id == MBID_CANCEL ? MBID_CANCEL : buttons[def].id;
  static BoxState *current = nullptr;  // message boxes do not nest inside one another's callbacks
  current = &st;
  win->callback([](Fl_Widget *, void *data) {
    if (current) current->result = ULONG(reinterpret_cast<uintptr_t>(data));
  }, reinterpret_cast<void *>(uintptr_t(cancelId)));
  while (st.result == 0 && win->shown()) Fl::wait();
  if (st.result == 0) st.result = cancelId;
  win->hide();
  Fl::delete_widget(win);
  return st.result;
}

// ---------------------------------------------------------------- file dialog

bool FltkBackend::fileDialog(const pm::FileDialogRequest &req, std::string *hostPath) {
  syncAll();
  Fl_Native_File_Chooser fc(req.save ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE : Fl_Native_File_Chooser::BROWSE_FILE);
  // FLTK's own chooser keeps pointers to these texts: they live until show() returns.
  std::string title = toUtf8(req.title.empty() ? std::string("Open") : req.title);
  fc.title(title.c_str());
  std::string dir = req.initial, pattern;
  size_t slash = dir.rfind('/');
  std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  if (name.find_first_of("*?") != std::string::npos) {
    pattern = name;
    name.clear();
  }
  std::string dirU = toUtf8(dir), nameU = toUtf8(name), patternU = toUtf8(pattern);
  if (!dirU.empty()) fc.directory(dirU.c_str());
  if (!nameU.empty()) fc.preset_file(nameU.c_str());
  if (!patternU.empty() && patternU != "*" && patternU != "*.*") fc.filter(patternU.c_str());
  int r = fc.show();  // 0 chosen, 1 cancelled, -1 failed
  if (r != 0 || !fc.filename() || !*fc.filename()) return false;
  *hostPath = fromUtf8(fc.filename(), strlen(fc.filename()));
  return true;
}

// ---------------------------------------------------------------- clipboard

namespace {

class PasteReceiver : public Fl_Widget {
 public:
  PasteReceiver() : Fl_Widget(0, 0, 0, 0) {}
  void draw() override {}
  int handle(int e) override {
    if (e == FL_PASTE) {
      got = true;
      data.assign(Fl::event_text() ? Fl::event_text() : "", size_t(std::max(0, Fl::event_length())));
      return 1;
    }
    return 0;
  }
  bool got = false;
  std::string data;
};

}  // namespace

void FltkBackend::setClipboardText(const std::string &text) {
  std::string u = toUtf8(text);
  Fl::copy(u.c_str(), int(u.size()), 1);
}

bool FltkBackend::clipboardText(std::string *text) {
  if (!Fl::clipboard_contains(Fl::clipboard_plain_text)) return false;
  if (!Fl::first_window()) return false;  // the request needs a window of ours
  PasteReceiver r;
  Fl::paste(r, 1);
  // The answer comes as an event when another program owns the clipboard: wait for it
  // a short, bounded time.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!r.got && std::chrono::steady_clock::now() < end) Fl::wait(0.02);
  if (!r.got) return false;
  *text = fromUtf8(r.data.data(), r.data.size());
  return true;
}

}  // namespace pmfltk

pm::Backend *pmCreateFltkBackend() {
  if (pmfltk::g) return nullptr;  // one at a time
  const char *d = getenv("DISPLAY");
  if (!d || !*d) return nullptr;
  // Opened here so that a missing server gives null instead of FLTK's fatal error; FLTK
  // then uses this connection.
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  fl_open_display(dpy);
  return new pmfltk::FltkBackend();
}
