// Making the widget that shows a pm window, by the window's kind and style.
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>

#include <algorithm>

#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/views.h"

namespace pmfltk {

using namespace pm;
using pm::Kind;
using pm::WindowInfo;

// Creates the FLTK widget for a window from its snapshot and adds it to the parent's container.
// Frames and client windows are containers themselves, so a parent has to be made before its
// children. Callbacks keep the window handle instead of the node; those that need the snapshot
// look the node up again on each call. User actions go on to the window system through the pmUser
// functions, and the scroll and spin hooks write the new value into the snapshot first.
static void buttonClicked(Fl_Widget *w, void *data) {
  HWND h = HWND(reinterpret_cast<uintptr_t>(data));
  if (!theBackend) return;
  // The window system owns the check state: show its state until it says otherwise.
  Node *n = theBackend->node(h);
  // FLTK has already changed the toggle when this callback runs, so the snapshot's state is put
  // back before the click is reported. A click the program ignores thus leaves the mark as it was.
  // Any nonzero checkState shows as 1.
  if (n && n->info.kind == Kind::Button && (n->info.style & BS_PRIMARYSTYLES) != BS_PUSHBUTTON)
    static_cast<Fl_Button *>(w)->value(n->info.checkState ? 1 : 0);
  pm::pmUserClick(h);
}

// Null means that the parent is unknown or cannot hold children, as with a button; make() then
// creates no widget.
Fl_Group *FltkBackend::containerOf(HWND parent) {
  Node *p = node(parent);
  return p ? p->container : nullptr;
}

void FltkBackend::make(Node *n) {
  // Set ahead of the early returns, so a window that gets no widget counts as made too.
  n->made = true;
  const WindowInfo &i = n->info;
  bool top = i.parent == HWND_DESKTOP;
  if (top) {
    if (i.kind != Kind::Frame) return;  // only frames appear on their own
    // A frame with no size yet still gets a 1 by 1 window. It is stored as frame and container,
    // not as widget.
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
      // The background has to match what lies behind the text: the window colour inside a client
      // window, the dialog colour elsewhere.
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
      if (prim != BS_PUSHBUTTON) {
        // Radio buttons are toggles as well, not FLTK's radio type, which would switch off its
        // siblings by itself; the window system decides which one is set.
        b->type(FL_TOGGLE_BUTTON);
        // Without a box of its own, a redrawn check or radio button would draw its label
        // again over the old one (the label turns bold): it paints its background.
        Node *p = node(i.parent);
        bool inClient = p && p->info.kind == Kind::Window;
        b->box(FL_FLAT_BOX);
        b->color(rgbColor(pm::pmColorToRGB(inClient ? SYSCLR_WINDOW : SYSCLR_DIALOGBACKGROUND)));
      }
      if (prim == BS_PUSHBUTTON && (i.style & BS_DEFAULT)) b->shortcut(0);  // Enter goes to the frame
      b->callback(buttonClicked, reinterpret_cast<void *>(uintptr_t(n->hwnd)));
      w = b;
      break;
    }
    case Kind::ListBox: {
      ListView *l = new Guarded<ListView>(n->hwnd, 0, 0, 1, 1);  // focus moves reach pm too
      HWND h = n->hwnd;
      l->multiple = (i.style & (LS_MULTIPLESEL | LS_EXTENDEDSEL)) != 0;
      // With the node or the backend gone, the hooks report an empty list, so a late redraw finds
      // nothing to show.
      l->hooks.count = [h] {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        return x ? int(x->info.items.size()) : 0;
      };
      l->hooks.text = [h](int k) {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        return x && k < int(x->info.items.size()) ? shownText(x->info.items[size_t(k)]) : std::string();
      };
      l->hooks.selected = [h](int k) {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        // The selection array may be shorter than the item list; an item beyond its end counts as
        // not selected.
        return x && k < int(x->info.selected.size()) && x->info.selected[size_t(k)];
      };
      l->hooks.top = [h] {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        return x ? int(x->info.topIndex) : 0;
      };
      l->hooks.setTop = [h](int t) {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        if (!x || !theBackend->inputAllowed(h)) return;
        // Stored before the report, so that hooks.top already returns the new position if the list
        // is redrawn meanwhile.
        x->info.topIndex = t;
        pm::pmUserScrollList(h, t);
      };
      l->hooks.itemHeight = [h] {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        return x ? int(x->info.itemHeight) : 0;
      };
      if (i.style & LS_OWNERDRAW) {
        l->hooks.drawItem = [h, l](int k, int x, int y, int w, int hh, bool sel) -> bool {
          FlSurface s(l->x(), l->y(), l->h());
          RECTL r;
          r.xLeft = x - l->x();
          r.xRight = r.xLeft + w;
          // Converts to the list's own bottom-up coordinates: in a list at y 50 with height 100, a
          // row at y 70 that is 16 high gets yTop 80 and yBottom 64.
          r.yTop = l->h() - (y - l->y());
          r.yBottom = r.yTop - hh;
          // The row is cleared first, as the program's drawing need not cover all of it.
          fl_color(FL_WHITE);
          fl_rectf(x, y, w, hh);
          return pm::pmDrawListItem(h, k, s, r, sel);
        };
      }
      l->hooks.choose = [h, l](int k, bool toggle) {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        if (!x) return;
        bool on = true;
        // Only a toggle in a multiple-selection list can switch an item off: if it is selected
        // now, on becomes false. Any other choice selects.
        if (l->multiple && toggle) on = !(k < int(x->info.selected.size()) && x->info.selected[size_t(k)]);
        pm::pmUserSelectItem(h, k, on);
      };
      l->hooks.enter = [h](int k) { pm::pmUserEnterItem(h, k); };
      l->hooks.copy = [h] { pm::pmUserCopy(h); };
      // The click position becomes relative to the list, with y counted up from its lower edge.
      l->hooks.context = [h, l](int x, int y) { pm::pmUserContextMenu(h, x - l->x(), l->h() - (y - l->y())); };
      w = l;
      break;
    }
    case Kind::Mle: {
      auto *m = new MleNode(n->hwnd, 0, 0, 1, 1);
      HWND h = n->hwnd;
      m->context = [h, m](int x, int y) {
        if (theBackend && theBackend->inputAllowed(h)) pm::pmUserContextMenu(h, x - m->x(), m->h() - (y - m->y()));
      };
      if (!(i.style & MLS_BORDER)) m->box(FL_FLAT_BOX);
      if (!(i.style & MLS_WORDWRAP)) m->wrap_mode(Fl_Text_Display::WRAP_NONE, 0);
      // Without either scroll style the width is 0, so no room is taken for scroll bars.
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
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        return x ? long(x->info.value) : 0L;
      };
      s->hooks.lower = [h] {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        return x ? long(x->info.lower) : 0L;
      };
      s->hooks.upper = [h] {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        return x ? long(x->info.upper) : 0L;
      };
      s->hooks.change = [h](long v) {
        Node *x = theBackend ? theBackend->node(h) : nullptr;
        if (!x) return;
        x->info.value = LONG(v);  // shown at once; the window system confirms it
        pm::pmUserSpin(h, LONG(v));
      };
      w = s;
      break;
    }
    case Kind::Menu: {
      Node *p = node(i.parent);
      // Only the menu that is a frame's direct child with the id FID_MENU becomes a menu bar.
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
  // After the add below, the parent group owns the widget and deletes it along with itself, so
  // this pointer is valid only as long as the parent's widget lives.
  n->widget = w;
  // Sibling order: FLTK draws its children in order, so the widget goes where the
  // window stands among its siblings; apply() keeps that up to date.
  parent->add(w);
}

}  // namespace pmfltk
