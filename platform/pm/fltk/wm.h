// The FLTK backend's dealings with the window manager for top-level windows, in X11
// terms: where a window's client area really is, which window a dialog belongs to, its
// modal state, and the events through which the window manager activates a window.
//
// Placement: a pm frame's place is kept as the place of its client area (the FLTK
// window), both when it is asked for and when it is learned back, never as the place of
// the window manager's decorations, whose size pm does not know. The window is asked for
// with its client area's position and static window gravity (FLTK sets it), so a window
// manager keeps the client area there and puts its frame around it.
#pragma once
#include <FL/Fl_Window.H>

namespace pmfltk {

// The top left corner of a shown window's client area on the screen (root coordinates),
// as the X server has it now: false when the window is not shown. (FLTK's own x() and y()
// can hold the window manager frame's place for a while after the frame is made.)
bool rootPosition(Fl_Window *w, int *x, int *y);
// True when a shown window is mapped. While a window manager takes a new window over
// (reparents it and places its frame) the window is not, and passes through places that
// are not its own.
bool isMapped(Fl_Window *w);

// Keeps a rectangle (top left x, y and size, root coordinates) on the work area of the
// screen: moved the least that puts it wholly there, made smaller only where it is larger.
// True when it changed.
bool keepOnWorkArea(int *x, int *y, int *w, int *h);

// Marks shown window w as belonging to owner (WM_TRANSIENT_FOR), so that a window manager
// keeps it above owner; null owner: belongs to none.
void setOwner(Fl_Window *w, Fl_Window *owner);

// Tells the window manager that shown window w is modal for its owner, or no longer
// (_NET_WM_STATE_MODAL): a window manager gives the keyboard to it instead of the owner.
// Set on a window that the window manager does not manage yet, it is taken when it does.
void setModal(Fl_Window *w, bool modal);

// Asks the window manager to activate shown window w (_NET_ACTIVE_WINDOW, as the program
// that has the keyboard): raising and mapping a window gives it no keyboard focus, so a
// frame the program activates (the owner of a dialog that ended) would otherwise stay
// without it when the window manager hands the focus elsewhere. Nothing when w has the
// focus already or no window manager manages it.
void askActivation(Fl_Window *w);

// What the window manager does that the backend hands on: it activated a top-level
// window (gave it the keyboard focus), or mapped one (after taking it over, or restoring
// it from an icon). Watched from the X events before FLTK handles them, which also
// completes setModal for windows the window manager took later.
struct WindowManagerEvents {
  virtual ~WindowManagerEvents() = default;
  virtual void focusedByWindowManager(unsigned long xid) = 0;
  virtual void mappedByWindowManager(unsigned long xid) = 0;
};
void watchWindowManager(WindowManagerEvents *to);  // null: stop

}  // namespace pmfltk
