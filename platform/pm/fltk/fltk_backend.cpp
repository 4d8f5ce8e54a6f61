// The FLTK backend. The window system keeps every window's state; this backend keeps
// one FLTK widget per shown window, refreshed from pmQueryWindow, and hands what the
// user does back as pmUser* input. Widget callbacks only queue such input and return,
// so no program code runs while an FLTK callback is on the stack, and widgets of
// destroyed windows are released through Fl::delete_widget (after the callbacks).
// This file keeps the widgets in step: window records, applying changes, placing
// widgets, and the event pump.
#include "platform/pm/fltk/fltk_backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/x.H>
#include <poll.h>
#include <sys/select.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/prefs.h"
#include "platform/pm/fltk/views.h"
#include "platform/pm/fltk/wm.h"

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

FltkBackend *theBackend = nullptr;

FltkBackend::FltkBackend() {
  theBackend = this;
  readFltkOptions();
  Fl::scheme("gtk+");
  // FLTK's own keyboard focus and tab order between widgets stay on (its default); pm
  // windows decide about closing: no window hides itself.
  watchWindowManager(this);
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
  watchWindowManager(nullptr);
  if (wakeWatched_) Fl::remove_fd(wakeFd_);
  for (int fd : modalFds_) Fl::remove_fd(fd, FL_READ);
  if (farArmed_) Fl::remove_timeout(pollFarWatches);
  Fl::check();  // runs the deferred deletions
  // FLTK's wait leaves this backend's X connection: a backend made after this one (on
  // another connection) must not wake for what comes on it, or for its end.
  if (fl_display) Fl::remove_fd(ConnectionNumber(fl_display));
  delete icon_;
  theBackend = nullptr;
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
  std::string u = shownText(text, size_t(len));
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

void FltkBackend::refocus(HWND frame) {
  HWND f = pm::pmFocusWindow();
  if (!f || f == frame || pm::pmTopFrame(f) != frame) return;
  Node *n = node(f);
  if (n && n->widget && Fl::focus() != n->widget) {
    Applying a(applying_);
    Fl::focus(n->widget);
  }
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

// Hands where the screen shows a frame to the window system when that is not where pm
// put it: the window manager placed it, or the user moved or sized it. Read only while
// the window is mapped (see isMapped); its mapping reads it again.
void FltkBackend::frameMovedByUser(Node *n) {
  FrameWindow *f = n->frame;
  int rx, ry;
  if (!isMapped(f) || !rootPosition(f, &rx, &ry)) return;
  LONG sx, sy;
  screenSize(&sx, &sy);
  LONG cx = f->w() + 2 * f->bx;
  LONG cy = f->h() + f->byBottom + f->byTop;
  LONG x = rx - f->bx;
  LONG y = sy - ry - f->h() - f->byBottom;
  if (n->placed && x == n->shownX && y == n->shownY && cx == n->shownCx && cy == n->shownCy) return;
  n->placed = true;
  n->shownX = x;
  n->shownY = y;
  n->shownCx = cx;
  n->shownCy = cy;
  if (cx == n->info.cx && cy == n->info.cy && x == n->info.x && y == n->info.y) return;
  pm::pmUserMoveSize(n->hwnd, x, y, cx, cy);
}

Node *FltkBackend::frameNode(unsigned long xid) {
  for (auto &kv : nodes_) {
    Node *n = kv.second.get();
    if (n->frame && n->frame->shown() && fl_xid(n->frame) == Window(xid)) return n;
  }
  return nullptr;
}

void FltkBackend::mappedByWindowManager(unsigned long xid) {
  if (Node *n = frameNode(xid)) frameMovedByUser(n);
}

void FltkBackend::frameActivatedFromOutside(Node *n, bool activate) {
  if (!n) return;
  if (!n->info.active) {
    if (activate) pm::pmUserActivate(n->hwnd);
  } else {
    refocus(n->hwnd);
  }
}

void FltkBackend::focusedByWindowManager(unsigned long xid) { frameActivatedFromOutside(frameNode(xid), true); }

// Maps a frame for the first time: on the screen, at its place, belonging to its owner.
void FltkBackend::showFrame(Node *n) {
  FrameWindow *f = n->frame;
  const WindowInfo &i = n->info;
  // A place off the screen (stored on a larger one, say) is brought back onto it, as a
  // window manager would; the window system learns the new place as a move by the user.
  LONG sx, sy;
  screenSize(&sx, &sy);
  int x = int(i.x), top = int(sy - (i.y + i.cy)), w = int(i.cx), h = int(i.cy);
  if (keepOnWorkArea(&x, &top, &w, &h)) {
    LONG y = sy - (top + h);
    f->resize(x + f->bx, top + f->byTop, std::max(1, w - 2 * f->bx), std::max(1, h - f->byTop - f->byBottom));
    n->placed = true;
    n->shownX = x;
    n->shownY = y;
    n->shownCx = w;
    n->shownCy = h;
    pm::pmUserMoveSize(n->hwnd, x, y, w, h);
  }
  f->position(f->x(), f->y());  // asks the window manager for this very place
  if (i.minimized)
    f->iconize();  // mapped as an icon from the start
  else
    f->show();
  // A dialog stays above its owner, and while it is modal the owner's keyboard is its.
  Node *owner = node(pm::pmTopFrame(i.owner));
  setOwner(f, owner && owner != n && owner->frame ? owner->frame : nullptr);
  if (i.modal) setModal(f, true);
}

void FltkBackend::applyFrame(Node *n, ULONG what) {
  FrameWindow *f = n->frame;
  const WindowInfo &i = n->info;
  Applying a(applying_);
  ULONG fcf = i.frameFlags;
  LONG bx = i.border, by = i.border;
  // The window manager draws the title bar above our window, so pm's title bar area is
  // left out (a dialog's template lies below it, see WinLoadDlg).
  LONG title = i.titleBar;
  f->bx = int(bx);
  f->byBottom = int(by);
  f->byTop = int(by + title);
  if (what & CHG_TEXT) {
    f->copy_label(shownText(withoutTilde(i.text)).c_str());
  }
  if (what & (CHG_POS | CHG_FRAMESTATE)) {
    LONG sx, sy;
    screenSize(&sx, &sy);
    int w = std::max(1, int(i.cx - 2 * bx));
    int h = std::max(1, int(i.cy - 2 * by - title));
    int x = int(i.x + bx);
    int y = int(sy - (i.y + i.cy - by - title));
    // The screen already shows what the window manager did: it is not asked for again.
    bool shownAlready = n->placed && i.x == n->shownX && i.y == n->shownY && i.cx == n->shownCx && i.cy == n->shownCy;
    if (!shownAlready) {
      f->resize(x, y, w, h);
      // FLTK asks only when its own idea of the place differs, which can lag behind.
      if (f->shown()) XMoveResizeWindow(fl_display, fl_xid(f), x, y, unsigned(w), unsigned(h));
    }
    n->placed = true;
    n->shownX = i.x;
    n->shownY = i.y;
    n->shownCx = i.cx;
    n->shownCy = i.cy;
    if ((fcf & FCF_SIZEBORDER) || (i.style & FS_SIZEBORDER))
      f->size_range(60, 40);
    else
      f->size_range(w, h, w, h);
    for (HWND c : i.children)
      if (Node *cn = node(c)) place(cn);
  }
  if ((fcf & FCF_ICON) && theBackend) {
    ULONG id = i.id;
    const char *const *xpm = i.icon;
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
      showFrame(n);
    } else if (!i.visible && f->shown()) {
      f->hide();
    } else if (f->shown()) {
      if (i.minimized && (what & CHG_FRAMESTATE)) {
        f->iconize();
      } else if (!i.minimized && (what & CHG_FRAMESTATE)) {
        f->show();  // restored from the icon
      } else if ((what & CHG_ACTIVE) && i.active) {
        f->show();  // raises it
        askActivation(f);
      }
      if (what & CHG_ORDER) {
        std::vector<HWND> tops = pm::pmTopLevelWindows();
        if (!tops.empty() && tops.front() == n->hwnd) XLowerWindow(fl_display, fl_xid(f));
      }
    }
  }
  if ((what & CHG_MODAL) && f->shown()) setModal(f, i.modal);
  if ((what & CHG_OWNER) && f->shown()) {
    Node *owner = node(pm::pmTopFrame(i.owner));
    setOwner(f, owner && owner != n && owner->frame ? owner->frame : nullptr);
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
        s->text = shownText(t);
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
        std::string u = shownText(i.text);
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
          n->mleShown = shownText(shown);
          m->text()->text(n->mleShown.c_str());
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
        int a = shownOffset(n->mleText, n->mleShown, i.selAnchor);
        int c = shownOffset(n->mleText, n->mleShown, i.selCursor);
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
  if (theBackend) {
    theBackend->wakeWatched_ = false;
    theBackend->woke_ = true;
  }
}

void FltkBackend::pump(int64_t deadline) {
  waitOnce(deadline);
  runPopups();
}

void FltkBackend::waitOnce(int64_t deadline) {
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
}

// Pop-up menus run here, outside every widget callback and every wait for the caller's
// descriptors.
void FltkBackend::runPopups() {
  while (!popups_.empty()) {
    HWND m = popups_.front();
    popups_.erase(popups_.begin());
    syncAll();
    ModalLoop modal(this);
    runPopup(m);
  }
}

// FLTK makes its calls of one wait from what its select() found before the first of them;
// a call run meanwhile may have read this descriptor already, so it is looked at again.
void FltkBackend::watchedReady(FL_SOCKET fd, void *) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) pm::pmServeWatchedFd(fd);
}

// Descriptors beyond select()'s range are looked at every 10 ms while a modal loop runs.
void FltkBackend::pollFarWatches(void *) {
  if (!theBackend) return;
  theBackend->farArmed_ = false;
  for (int fd : pm::pmWatchedFds()) {
    if (fd < FD_SETSIZE) continue;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) pm::pmServeWatchedFd(fd);
  }
  if (theBackend && theBackend->farWanted_ && !theBackend->farArmed_) {
    Fl::add_timeout(0.01, pollFarWatches);
    theBackend->farArmed_ = true;
  }
}

// While a modal loop runs, FLTK's wait holds the watched descriptors (the window system's
// list of now); otherwise none, as pumpFds is given them.
void FltkBackend::watchesChanged() {
  std::vector<int> want;
  bool far = false;
  if (modal_ > 0) {
    for (int fd : pm::pmWatchedFds()) {
      if (fd < FD_SETSIZE)
        want.push_back(fd);
      else
        far = true;
    }
  }
  for (int fd : modalFds_)
    if (std::find(want.begin(), want.end(), fd) == want.end()) Fl::remove_fd(fd, FL_READ);
  for (int fd : want)
    if (std::find(modalFds_.begin(), modalFds_.end(), fd) == modalFds_.end()) Fl::add_fd(fd, FL_READ, watchedReady);
  modalFds_ = std::move(want);
  farWanted_ = far;
  if (far && !farArmed_) {
    Fl::add_timeout(0.01, pollFarWatches);
    farArmed_ = true;
  } else if (!far && farArmed_) {
    Fl::remove_timeout(pollFarWatches);
    farArmed_ = false;
  }
}

// The X server has carried out every request before it answers the sync, and every
// event it made for us before then is read with the answer.
void FltkBackend::sync() {
  syncAll();
  Fl::flush();
  XSync(fl_display, False);
  pump(pm::PUMP_NOWAIT);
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
  waitOnce(deadline);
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
  // A modal loop's watched descriptors that this wait took over (it runs inside one of
  // their calls) go back to that loop's wait.
  for (int fd : modalFds_) Fl::add_fd(fd, FL_READ, watchedReady);
  runPopups();
  return ready;
}

// A descriptor found ready leaves FLTK's wait until pumpFds returns it: a loop that FLTK
// runs inside this wait (a menu bar's pull-down, inside the bar's event call) then sleeps
// instead of coming back at once for it again and again. Its caller serves it after that
// loop has ended, outside every widget callback.
void FltkBackend::fdReady(FL_SOCKET fd, void *data) {
  auto *p = static_cast<struct pollfd *>(data);
  p->revents = short(p->events & (POLLIN | POLLOUT));
  Fl::remove_fd(fd);
}

}  // namespace pmfltk

pm::Backend *pmCreateFltkBackend() {
  if (pmfltk::theBackend) return nullptr;  // one at a time
  const char *d = getenv("DISPLAY");
  if (!d || !*d) return nullptr;
  // Opened here so that a missing server gives null instead of FLTK's fatal error; FLTK
  // then uses this connection.
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  fl_open_display(dpy);
  return new pmfltk::FltkBackend();
}
