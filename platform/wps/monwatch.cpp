#include "platform/wps/monwatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/wps/command.h"
#include "platform/wps/wlroots.h"
#include "platform/wps/wps.h"

namespace {

// One watch: on X, a display connection with RandR's notifications selected; under
// sway, `swaymsg -m -t subscribe '["output"]'`, which prints a line for each output event;
// on other Wayland compositors the output lister (hyprctl or wlr-randr), asked once a
// second.
struct Watch {
  Display *dpy = nullptr;
  bool polled = false;  // the output lister
  pid_t child = -1;    // swaymsg
  int childOut = -1;   // its standard output
  int stop = -1;  // eventfd: readable once the watch is to end
  int eventBase = 0;
  void (*changed)(void *) = nullptr;
  void *ctx = nullptr;
  std::thread thread;
};

Watch *running = nullptr;

// Reads every event that has come; true when one of them was a monitor change. *gone
// when the source has ended.
bool drain(Watch *w, bool *gone) {
  bool change = false;
  if (w->dpy == nullptr) {
    // swaymsg's lines: each a whole event (a JSON object ending in a line end).
    char buf[4096];
    for (;;) {
      ssize_t n = read(w->childOut, buf, sizeof buf);
      if (n > 0) {
        if (memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) change = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) *gone = true;
      return change;
    }
  }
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

// Time limit of each question to the output lister: short, so that stopping the watch
// never waits long for it.
const unsigned long kListerLimitMs = 2000;

// Asks the output lister once a second and passes a change on when what it reports of
// the outputs differs from the last answer (an answer that does not come is no change).
void pollLister(Watch *w) {
  std::string last = WpsWlrootsOutputState(kListerLimitMs);
  pollfd stop = {w->stop, POLLIN, 0};
  for (;;) {
    int r = poll(&stop, 1, 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) return;
    std::string now = WpsWlrootsOutputState(kListerLimitMs);
    if (now.empty() || now == last) continue;
    bool first = last.empty();
    last = now;
    if (!first) w->changed(w->ctx);
  }
}

void run(Watch *w) {
  if (w->polled) {
    pollLister(w);
    return;
  }
  pollfd fds[2] = {{w->dpy ? ConnectionNumber(w->dpy) : w->childOut, POLLIN, 0}, {w->stop, POLLIN, 0}};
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
    bool gone = (fds[0].revents & POLLERR) != 0 || (w->dpy && (fds[0].revents & POLLHUP));
    if (!gone && drain(w, &gone)) pending = true;
    if (gone) {
      // The display or swaymsg is gone: a change seen last is still passed on.
      if (pending) w->changed(w->ctx);
      return;
    }
  }
}

// Starts swaymsg subscribed to output events, its standard output a non-blocking pipe
// in w->childOut; false when it cannot be started.
bool startSway(Watch *w) {
  int out = -1;
  pid_t pid = WpsStartCommand({"swaymsg", "-m", "-t", "subscribe", "[\"output\"]"}, &out);
  if (pid < 0) return false;
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  w->child = pid;
  w->childOut = out;
  return true;
}

}  // namespace

bool WpsWatchMonitors(void (*changed)(void *ctx), void *ctx) {
  if (running || !changed) return false;
  auto *w = new Watch;
  w->changed = changed;
  w->ctx = ctx;
  w->stop = eventfd(0, EFD_CLOEXEC);
  bool started = false;
  if (w->stop >= 0 && strcmp(WpsDesktopAdapter(), "sway") == 0) {
    started = startSway(w);
  } else if (w->stop >= 0 && strcmp(WpsDesktopAdapter(), "wlroots") == 0) {
    // Without a lister there is nothing to ask.
    w->polled = started = WpsWlrootsListerInstalled();
  } else if (w->stop >= 0) {
    w->dpy = XOpenDisplay(nullptr);
    int errorBase = 0;
    if (w->dpy && XRRQueryExtension(w->dpy, &w->eventBase, &errorBase)) {
      XRRSelectInput(w->dpy, DefaultRootWindow(w->dpy),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
      XFlush(w->dpy);
      started = true;
    }
  }
  if (started) {
    try {
      w->thread = std::thread(run, w);
    } catch (const std::system_error &) {
      started = false;
    }
  }
  if (!started) {
    running = w;
    WpsStopWatchingMonitors();
    return false;
  }
  running = w;
  return true;
}

void WpsStopWatchingMonitors() {
  Watch *w = running;
  if (!w) return;
  running = nullptr;
  if (w->thread.joinable()) {
    uint64_t one = 1;
    if (write(w->stop, &one, sizeof one) < 0) {
      // An eventfd write fails only on overflow: the thread is woken already.
    }
    w->thread.join();
  }
  if (w->child > 0) {
    kill(-w->child, SIGTERM);
    while (waitpid(w->child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (w->childOut >= 0) close(w->childOut);
  if (w->stop >= 0) close(w->stop);
  if (w->dpy) XCloseDisplay(w->dpy);
  delete w;
}
