// The widgets that show pm windows: top-level frames, client windows painted by their
// procedures, static texts, and wrappers of the controls' widgets that drop input to
// disabled windows and report focus and edits as pm input.
#pragma once
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/trace.h"
#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/surface.h"
#include "platform/pm/fltk/text.h"
#include "platform/pm/fltk/widgets.h"
#include "platform/text/utf8.h"

namespace pmfltk {

// Mouse and keyboard input to a window that is disabled, or inside a disabled window,
// is swallowed here, as the window system would drop it.
inline bool isUserInput(int e) {
  return e == FL_PUSH || e == FL_RELEASE || e == FL_DRAG || e == FL_KEYBOARD || e == FL_KEYUP ||
         e == FL_MOUSEWHEEL || e == FL_PASTE || e == FL_DND_ENTER || e == FL_DND_DRAG || e == FL_DND_RELEASE;
}

template <class Base>
class Guarded : public Base {
 public:
  Guarded(HWND h, int x, int y, int w, int hh) : Base(x, y, w, hh), hwnd(h) {}
  HWND hwnd;
  int handle(int e) override {
    if (theBackend && isUserInput(e) && !theBackend->inputAllowed(hwnd)) return 1;
    if (e == FL_FOCUS) {
      if (theBackend && !theBackend->inputAllowed(hwnd)) return 0;
      int r = Base::handle(e);
      if (r && theBackend) theBackend->focusFromUser(hwnd);
      return r;
    }
    return Base::handle(e);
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
    if (theBackend && isUserInput(e) && !theBackend->inputAllowed(hwnd)) return 1;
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
    if (e == FL_SHORTCUT && theBackend) {
      int k = Fl::event_key();
      if (k == FL_Escape) {
        if (theBackend->inputAllowed(hwnd)) pm::pmUserEscapeKey(hwnd);
        return 1;
      }
      if ((k == FL_Enter || k == FL_KP_Enter) && !Fl::event_state(FL_ALT | FL_CTRL)) {
        if (theBackend->inputAllowed(hwnd)) pm::pmUserEnterKey(hwnd);
        return 1;
      }
    }
    if (e == FL_FOCUS && theBackend && !theBackend->applying()) {
      // The window manager (or the pointer, without one) gave this window the keyboard:
      // the frame becomes pm's active one and pm puts the focus back where it was in it,
      // instead of FLTK moving it to the first control. Not when a menu's grab has ended
      // (a focus event of mode NotifyUngrab): the keyboard only comes back then, and the
      // menu's command may have activated another frame meanwhile.
      bool ungrab = fl_xevent && fl_xevent->type == FocusIn && fl_xevent->xfocus.mode == NotifyUngrab;
      theBackend->frameActivatedFromOutside(theBackend->node(hwnd), !ungrab);
      return 1;
    }
    if (e == FL_HIDE && theBackend && !theBackend->applying() && shown()) {
      if (DosTraceOn(TRACE_WM)) DosTrace(TRACE_WM, "frame 0x%lx hidden from outside: minimized", (unsigned long)hwnd);
      pm::pmUserFrameState(hwnd, SWP_MINIMIZE);
    }
    if (e == FL_SHOW && theBackend && !theBackend->applying()) {
      Node *n = theBackend->node(hwnd);
      if (n && n->info.minimized) pm::pmUserFrameState(hwnd, SWP_RESTORE);
    }
    return Fl_Double_Window::handle(e);
  }
  void resize(int x, int y, int w, int hh) override {
    // Not asked for by the backend: the window manager placed or sized the window. Its
    // place is read from the X server, as FLTK can pass the place of the window manager's
    // frame around it while that frame is being made.
    bool fromScreen = theBackend && !theBackend->applying() && shown();
    if (fromScreen) rootPosition(this, &x, &y);
    Fl_Double_Window::resize(x, y, w, hh);
    if (fromScreen) {
      Node *n = theBackend->node(hwnd);
      if (n) theBackend->frameMovedByUser(n);
    }
  }
 private:
  static void closed(Fl_Widget *w, void *) {
    auto *f = static_cast<FrameWindow *>(w);
    if (!theBackend) return;
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
      if (theBackend->inputAllowed(f->hwnd)) pm::pmUserEscapeKey(f->hwnd);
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
    if (!theBackend || theBackend->applying()) return;
    std::string typed(e->value(), size_t(e->size()));
    // The field's limit counts bytes (FLTK's counts characters): what does not fit is
    // taken back at once, before a character that would not fit whole.
    Node *n = theBackend->node(e->hwnd);
    LONG limit = n ? n->info.textLimit : -1;
    if (limit >= 0 && typed.size() > size_t(limit)) {
      size_t keep = hosttext::fitLength(typed.data(), typed.size(), size_t(limit));
      int cursor = std::min(e->position(), int(keep));
      typed.resize(keep);
      Applying a(theBackend->applyingCount());
      e->value(typed.c_str(), int(typed.size()));
      e->position(cursor);
    }
    pm::pmUserSetText(e->hwnd, programText(typed.data(), typed.size()));
  }
};

class MleNode : public MleView {
 public:
  MleNode(HWND h, int x, int y, int w, int hh) : MleView(x, y, w, hh), hwnd(h) {}
  HWND hwnd;
  int handle(int e) override {
    if (theBackend && isUserInput(e) && !theBackend->inputAllowed(hwnd)) return 1;
    if (e == FL_FOCUS && theBackend && !theBackend->inputAllowed(hwnd)) return 0;
    int r = MleView::handle(e);
    if (e == FL_FOCUS && r && theBackend) theBackend->focusFromUser(hwnd);
    if (theBackend && !theBackend->applying() && (e == FL_RELEASE || e == FL_KEYBOARD || e == FL_DRAG || e == FL_PASTE)) report();
    return r;
  }
  // Hands the text and selection to the window system when the user changed them.
  void report() {
    Node *n = theBackend ? theBackend->node(hwnd) : nullptr;
    if (!n) return;
    char *t = text()->text();
    std::string now = t ? std::string(t) : std::string();
    free(t);
    bool textChanged = now != n->mleShown;
    if (textChanged) {
      // What the user typed is the program's text from now on, as UTF-8.
      n->mleShown = now;
      n->mleText = programText(now.data(), now.size());
      pm::pmUserSetText(hwnd, n->mleText);  // which puts the cursor at the end: the selection follows
    }
    int s = 0, e = 0;
    int cur = insert_position();
    long a, c;
    if (text()->selection_position(&s, &e)) {
      a = programOffset(n->mleText, n->mleShown, cur == s ? e : s);
      c = programOffset(n->mleText, n->mleShown, cur);
    } else {
      a = c = programOffset(n->mleText, n->mleShown, cur);
    }
    if (textChanged || a != n->selA || c != n->selC) {
      n->selA = a;
      n->selC = c;
      pm::pmUserSetSelection(hwnd, a, c);
    }
  }
};

}  // namespace pmfltk
