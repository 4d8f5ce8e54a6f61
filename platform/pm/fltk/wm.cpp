#include "platform/pm/fltk/wm.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <set>

#include "platform/dos/trace.h"

// FLTK makes a modal window transient for whichever of its windows it shows last, and
// leaves it unmapped when that one is iconified; the backend names each window's owner
// itself (setOwner) instead.
extern int fl_disable_transient_for;

namespace pmfltk {

bool rootPosition(Fl_Window *w, int *x, int *y) {
  if (!w || !w->shown()) return false;
  Window child;
  return XTranslateCoordinates(fl_display, fl_xid(w), RootWindow(fl_display, fl_screen), 0, 0, x, y, &child) != 0;
}

bool isMapped(Fl_Window *w) {
  XWindowAttributes a;
  return w && w->shown() && XGetWindowAttributes(fl_display, fl_xid(w), &a) && a.map_state != IsUnmapped;
}

bool keepOnWorkArea(int *x, int *y, int *w, int *h) {
  int ax, ay, aw, ah;
  Fl::screen_work_area(ax, ay, aw, ah, 0);
  int nw = std::min(*w, aw), nh = std::min(*h, ah);
  int nx = std::clamp(*x, ax, ax + aw - nw), ny = std::clamp(*y, ay, ay + ah - nh);
  bool changed = nx != *x || ny != *y || nw != *w || nh != *h;
  *x = nx;
  *y = ny;
  *w = nw;
  *h = nh;
  return changed;
}

void setOwner(Fl_Window *w, Fl_Window *owner) {
  if (!w || !w->shown()) return;
  if (owner && owner->shown())
    XSetTransientForHint(fl_display, fl_xid(w), fl_xid(owner));
  else
    XDeleteProperty(fl_display, fl_xid(w), XA_WM_TRANSIENT_FOR);
}

namespace {

// True when a window manager has taken shown window xid over (it set WM_STATE).
bool managed(Window xid) {
  Atom wmState = XInternAtom(fl_display, "WM_STATE", False), type;
  int format;
  unsigned long n = 0, after;
  unsigned char *data = nullptr;
  bool is = XGetWindowProperty(fl_display, xid, wmState, 0, 1, False, wmState, &type, &format, &n, &after, &data) ==
                Success &&
            n > 0;
  if (data) XFree(data);
  return is;
}

}  // namespace

void askActivation(Fl_Window *w) {
  if (!w || !w->shown()) return;
  Window xid = fl_xid(w), focus = None;
  int revert;
  XGetInputFocus(fl_display, &focus, &revert);
  if (focus == xid || !managed(xid)) return;
  if (DosTraceOn(TRACE_WM)) DosTrace(TRACE_WM, "asking for the activation of window 0x%lx", (unsigned long)xid);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(fl_display, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // asked by an application
  e.xclient.data.l[1] = long(fl_event_time);
  e.xclient.data.l[2] = long(focus == PointerRoot ? None : focus);
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
}

namespace {

WindowManagerEvents *watcher = nullptr;
// Windows given the modal state before a window manager took them: it may have read their
// state before it was set, so it is told again once it maps them.
std::set<Window> modalPending;

void sendModal(Window xid, bool modal) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = modal ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  e.xclient.data.l[1] = long(XInternAtom(fl_display, "_NET_WM_STATE_MODAL", False));
  e.xclient.data.l[3] = 1;  // asked by an application
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
}

}  // namespace

void setModal(Fl_Window *w, bool modal) {
  if (!w || !w->shown()) return;
  Window xid = fl_xid(w);
  Atom state = XInternAtom(fl_display, "_NET_WM_STATE", False);
  Atom modalAtom = XInternAtom(fl_display, "_NET_WM_STATE_MODAL", False);
  modalPending.erase(xid);
  if (managed(xid)) {
    sendModal(xid, modal);
  } else if (modal) {
    XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&modalAtom), 1);
    modalPending.insert(xid);
  } else {
    XDeleteProperty(fl_display, xid, state);
  }
}

namespace {

int onXEvent(void *event, void *) {
  const XEvent *e = static_cast<const XEvent *>(event);
  if (e->type == MapNotify && modalPending.erase(e->xmap.window)) sendModal(e->xmap.window, true);
  if (e->type == DestroyNotify) modalPending.erase(e->xdestroywindow.window);
  if (!watcher) return 0;
  if (e->type == FocusIn) {
    // The window manager (or a program) gave a top-level window the keyboard focus. Focus
    // that only follows the pointer (no window manager) and the focus moves of grabs
    // (menus) are no activation.
    const XFocusChangeEvent &f = e->xfocus;
    bool normal = f.mode == NotifyNormal || f.mode == NotifyWhileGrabbed;
    bool real = f.detail != NotifyInferior && f.detail != NotifyPointer && f.detail != NotifyPointerRoot &&
                f.detail != NotifyDetailNone;
    // A focus the window manager has moved on from since (the events come later than the
    // moves) is no activation either: the program may have activated another window since.
    Window now = None;
    int revert;
    if (normal && real) XGetInputFocus(fl_display, &now, &revert);
    if (DosTraceOn(TRACE_WM))
      DosTrace(TRACE_WM, "focus in 0x%lx mode %d detail %d, focus now on 0x%lx: %s", (unsigned long)f.window, f.mode,
               f.detail, (unsigned long)now, normal && real && now == f.window ? "an activation" : "ignored");
    if (normal && real && now == f.window) watcher->focusedByWindowManager(f.window);
  } else if (e->type == MapNotify) {
    if (DosTraceOn(TRACE_WM)) DosTrace(TRACE_WM, "window 0x%lx mapped", (unsigned long)e->xmap.window);
    watcher->mappedByWindowManager(e->xmap.window);
  } else if (e->type == UnmapNotify) {
    if (DosTraceOn(TRACE_WM))
      DosTrace(TRACE_WM, "window 0x%lx unmapped%s", (unsigned long)e->xunmap.window,
               e->xunmap.send_event ? " (sent)" : "");
  }
  return 0;  // FLTK handles every event as well
}

}  // namespace

void watchWindowManager(WindowManagerEvents *to) {
  if (to && !watcher) {
    fl_disable_transient_for = 1;
    Fl::add_system_handler(onXEvent, nullptr);
  } else if (!to && watcher) {
    Fl::remove_system_handler(onXEvent);
    modalPending.clear();
  }
  watcher = to;
}

}  // namespace pmfltk
