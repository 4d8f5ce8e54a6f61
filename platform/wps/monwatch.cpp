#include "platform/wps/monwatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

namespace {

struct Watch {
  Display *dpy = nullptr;
  int stop = -1;  // eventfd: readable once the watch is to end
  int eventBase = 0;
  void (*changed)(void *) = nullptr;
  void *ctx = nullptr;
  std::thread thread;
};

Watch *running = nullptr;

// Reads every event that has come; true when one of them was a monitor change.
bool drain(Watch *w) {
  bool change = false;
  while (XPending(w->dpy)) {
    XEvent ev;
    XNextEvent(w->dpy, &ev);
    if (ev.type == w->eventBase + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&ev);
      change = true;
    } else if (ev.type == w->eventBase + RRNotify) {
      change = true;
    }
  }
  return change;
}

void run(Watch *w) {
  pollfd fds[2] = {{ConnectionNumber(w->dpy), POLLIN, 0}, {w->stop, POLLIN, 0}};
  bool pending = false;
  for (;;) {
    // Waiting for events; after a change, for a quarter second without more.
    int r = poll(fds, 2, pending ? 250 : -1);
    if (r < 0) continue;
    if (fds[1].revents) return;
    if (r == 0) {
      pending = false;
      w->changed(w->ctx);
      continue;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the display is gone
    if (drain(w)) pending = true;
  }
}

}  // namespace

bool WpsWatchMonitors(void (*changed)(void *ctx), void *ctx) {
  if (running || !changed) return false;
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) {
    XCloseDisplay(dpy);
    return false;
  }
  int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    XCloseDisplay(dpy);
    return false;
  }
  XRRSelectInput(dpy, DefaultRootWindow(dpy),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  XFlush(dpy);
  auto *w = new Watch;
  w->dpy = dpy;
  w->stop = stop;
  w->eventBase = eventBase;
  w->changed = changed;
  w->ctx = ctx;
  w->thread = std::thread(run, w);
  running = w;
  return true;
}

void WpsStopWatchingMonitors() {
  Watch *w = running;
  if (!w) return;
  running = nullptr;
  uint64_t one = 1;
  if (write(w->stop, &one, sizeof one) < 0) {
    // An eventfd write fails only on overflow: the thread is woken already.
  }
  w->thread.join();
  close(w->stop);
  XCloseDisplay(w->dpy);
  delete w;
}
