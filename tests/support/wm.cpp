#include "tests/support/wm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>

namespace xh {

namespace {

// The program's full name found on PATH, or "".
std::string onPath(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string full = dirs.substr(at, end - at) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
    at = end + 1;
  }
  return "";
}

// True once a window manager has taken the root window's substructure redirection (from
// then on every new window is its to map) and announced itself (_NET_SUPPORTING_WM_CHECK).
bool managed(Display *d) {
  XWindowAttributes a;
  Window root = DefaultRootWindow(d);
  if (!XGetWindowAttributes(d, root, &a) || !(a.all_event_masks & SubstructureRedirectMask)) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), type;
  int format;
  unsigned long n = 0, after;
  unsigned char *data = nullptr;
  bool ok = XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                Success &&
            data && n == 1;
  if (data) XFree(data);
  return ok;
}

// True once the window manager's event loop runs: a window mapped now is managed (it gets
// WM_STATE). Openbox announces itself before its start-up is over, and a window mapped in
// between may never be managed: the probe is mapped again, every half second of waiting
// for it, until the manager takes it.
bool managesNewWindows(Display *d, Child &wm) {
  Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  Atom state = XInternAtom(d, "WM_STATE", False);
  bool ok = false;
  for (int waited = 0; waited < kEventWaitMs && !ok && wm.running(); waited += 500) {
    XMapWindow(d, probe);
    ok = waitUntil(
        [&] {
          Atom type;
          int format;
          unsigned long n = 0, after;
          unsigned char *data = nullptr;
          XSync(d, False);
          bool managed = XGetWindowProperty(d, probe, state, 0, 2, False, state, &type, &format, &n, &after,
                                            &data) == Success &&
                         data && n >= 1;
          if (data) XFree(data);
          return managed;
        },
        500);
    if (!ok) XUnmapWindow(d, probe);
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  return ok;
}

}  // namespace

bool WindowManager::start(const std::string &display, const std::string &home, const std::string &logFile) {
  stop();
  std::string openbox = onPath("openbox");
  if (openbox.empty()) return false;
  if (!child_.start({openbox, "--sm-disable", "--config-file", ZORVIK_OPENBOX_CONFIG},
                    {"DISPLAY=" + display, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                     "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share"},
                    "/", logFile))
    return false;
  Display *d = XOpenDisplay(display.c_str());
  if (!d) {
    stop();
    return false;
  }
  bool ok = waitUntil([&] { return managed(d) || !child_.running(); }) && child_.running();
  ok = ok && managesNewWindows(d, child_);
  XCloseDisplay(d);
  if (!ok) stop();
  return ok;
}

void WindowManager::stop() { child_.kill(); }

std::string windowManagerWanted() {
  const char *wm = getenv("ZORVIK_E2E_WM");
  return wm ? wm : "";
}

}  // namespace xh
