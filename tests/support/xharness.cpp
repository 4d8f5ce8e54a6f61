/*
 * Runs X servers and client programs as child processes of a test, then drives and inspects a
 * screen as an ordinary X client. Xvfb::launch forks the server and reads the display number it
 * picked; Screen::open connects to such a display, and its other methods use that one connection,
 * dpy_, without checking it, so a successful open has to come first. Input goes in as synthetic
 * XTest events and results come back as pixels (Shot), window properties or window tree queries.
 * Programs under test react in their own time, which is why the helpers that wait poll against a
 * monotonic deadline.
 */
#include "tests/support/xharness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace xh {

namespace {

// The monotonic clock keeps deadlines right when the wall clock is set during a test.
long long nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits for a child up to timeoutMs; true with its status when it ended.
bool waitPid(pid_t pid, int timeoutMs, int &status) {
  // The child is looked at before the deadline, so a timeout of 0 still makes one check;
  // Child::running depends on that. A true result also means the child has been reaped: its pid
  // may be reused, and callers have to forget it.
  long long end = nowMs() + timeoutMs;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    // With an error, such as no child of that pid, waiting longer cannot help, and status has not
    // been filled in.
    if (r < 0) return false;
    if (nowMs() >= end) return false;
    sleepMs(10);
  }
}

Display *D(void *p) { return static_cast<Display *>(p); }

}  // namespace

void sleepMs(int ms) {
  // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // A signal cuts nanosleep short and leaves the remaining time in ts, so the next round sleeps
  // just the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// done runs at least once, even with a timeout of 0, and once more after the last sleep. The time
// it takes itself counts towards the timeout but is not interrupted.
bool waitUntil(const std::function<bool()> &done, int timeoutMs) {
  long long end = nowMs() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (nowMs() >= end) return false;
    sleepMs(10);
  }
}

// ---------------------------------------------------------------- Xvfb

bool Xvfb::start(int width, int height, int depth) {
  // Large enough for any three ints: 3 * 11 characters, two separators and the final zero make 36.
  char geometry[40];
  snprintf(geometry, sizeof geometry, "%dx%dx%d", width, height, depth);
  // With -displayfd the server chooses a free display number and writes it to descriptor 3 once it
  // accepts clients, so parallel tests do not collide. -noreset keeps its state when the last
  // client disconnects.
  return launch({"Xvfb", "-displayfd", "3", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"}, "");
}

// Xephyr shows its screens as windows on the host display. Heads of 800x600 and 1024x768 add
// "-screen 800x600 -screen 1024x768"; the server gets either resizeable screens or Xinerama, not
// both.
bool Xvfb::startHeads(const std::string &host, const std::vector<std::pair<int, int>> &heads, bool resizeable) {
  std::vector<std::string> argv{"Xephyr", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
  argv.push_back(resizeable ? "-resizeable" : "+xinerama");
  for (const auto &h : heads) {
    argv.push_back("-screen");
    argv.push_back(std::to_string(h.first) + "x" + std::to_string(h.second));
  }
  return launch(argv, host);
}

bool Xvfb::launch(const std::vector<std::string> &argv, const std::string &hostDisplay) {
  stop();
  int fds[2];
  // Close-on-exec keeps the pipe's original descriptors out of the server; it is meant to inherit
  // just the copy on descriptor 3.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The setting survives execvp. The kernel ties it to the thread that forked, so that thread
    // has to live as long as the server is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    // The write end becomes fd 3 (without close-on-exec) for -displayfd.
    if (dup2(fds[1], 3) < 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (!hostDisplay.empty()) setenv("DISPLAY", hostDisplay.c_str(), 1);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit leaves out the exit handlers and the stdio buffers copied from the test by fork, which
    // would otherwise run or be written twice.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies early shows up as end of file in the
  // read below instead of costing the whole wait.
  close(fds[1]);
  pid_ = pid;
  std::string number;
  long long end = nowMs() + kEventWaitMs;
  // The number may arrive in pieces, so reading goes on until the newline, with each poll given
  // what is left of the one deadline.
  for (;;) {
    long long left = end - nowMs();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) break;
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // Nothing was read: the server ended or stayed silent until the deadline. stop() reaps it, so a
  // failed launch leaves no process behind.
  if (number.empty()) {
    stop();
    return false;
  }
  // The server's "7\n" becomes ":7", the form XOpenDisplay takes.
  name_ = ":" + number;
  return true;
}

void Xvfb::stop() {
  if (pid_ <= 0) return;
  // SIGTERM lets the server remove its lock file and socket; SIGKILL follows when it is still
  // there after 5 s.
  kill(pid_, SIGTERM);
  int status;
  if (!waitPid(pid_, 5000, status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Makes a second stop() do nothing, so it can be called before each launch and after a failed
  // one.
  pid_ = -1;
  name_.clear();
}

// ---------------------------------------------------------------- Shot

bool Shot::savePpm(const std::string &path) const {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (uint32_t p : px) {
    // The casts keep the low eight bits: 0x336699 is written as the bytes 33 66 99.
    unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                            static_cast<unsigned char>(p)};
    fwrite(rgb, 1, 3, f);
  }
  return fclose(f) == 0;
}

// The plain mean of the three channels, so pure red (255, 0, 0) counts as 85 and is dark under a
// limit of 100.
static int brightness(uint32_t p) { return int(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3; }

// Counts pixels strictly below limit. Parts of the rectangle outside the shot are passed over, so
// it may overhang an edge, and an empty shot gives 0.
int Shot::darkIn(int x, int y, int rw, int rh, int limit) const {
  int n = 0;
  for (int j = y; j < y + rh; ++j)
    for (int i = x; i < x + rw; ++i)
      if (i >= 0 && j >= 0 && i < w && j < h && brightness(at(i, j)) < limit) ++n;
  return n;
}

// Scans column by column, so the result is the leftmost match whatever its row. It is an x of the
// shot, not an offset into the rectangle.
int Shot::firstDarkColumn(int x, int y, int rw, int rh, int limit) const {
  for (int i = x; i < x + rw; ++i)
    for (int j = y; j < y + rh; ++j)
      if (i >= 0 && j >= 0 && i < w && j < h && brightness(at(i, j)) < limit) return i;
  return -1;
}

// ---------------------------------------------------------------- Screen

Screen::~Screen() { close(); }

void Screen::close() {
  if (dpy_) XCloseDisplay(D(dpy_));
  dpy_ = nullptr;
}

// Windows come and go while the tests look at them (a window destroyed between listing
// and reading its name): such errors only mean "not there any more".
static int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

bool Screen::open(const std::string &display) {
  // Xlib's default handler ends the process on a protocol error such as a vanished window. The
  // replacement holds for every connection of the process, so failures have to be noticed from the
  // calls' results.
  XSetErrorHandler(ignoreXErrors);
  if (dpy_) XCloseDisplay(D(dpy_));
  dpy_ = XOpenDisplay(display.c_str());
  return dpy_ != nullptr;
}

int Screen::width() const { return DisplayWidth(D(dpy_), DefaultScreen(D(dpy_))); }
int Screen::height() const { return DisplayHeight(D(dpy_), DefaultScreen(D(dpy_))); }

Shot Screen::grab() const {
  Shot s;
  Display *d = D(dpy_);
  // Waits until the server has handled this connection's requests; other clients may still have
  // drawing to do.
  XSync(d, False);
  Window root = DefaultRootWindow(d);
  s.w = width();
  s.h = height();
  // An image of the root window includes the visible windows on top of it, so this is the screen
  // as seen.
  XImage *img = XGetImage(d, root, 0, 0, unsigned(s.w), unsigned(s.h), AllPlanes, ZPixmap);
  if (!img) {
    // A failed capture is reported as a shot of size 0 with no pixels.
    s.w = s.h = 0;
    return s;
  }
  s.px.resize(size_t(s.w) * s.h);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      // The mask's lowest set bit gives the shift: with 0xff0000 it is 16, and 0x336699 yields
      // 0x33. Values are not scaled, so the range 0 to 255 needs eight bits per channel.
      uint32_t r = uint32_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
      uint32_t g = uint32_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
      uint32_t b = uint32_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
      s.px[size_t(y) * s.w + x] = (r << 16) | (g << 8) | b;
    }
  XDestroyImage(img);
  return s;
}

// Searches the whole tree, not just the root's children, because a window manager puts a client's
// window inside its frame. The title must match exactly; 0 means no match.
unsigned long Screen::findWindow(const std::string &title, bool viewableOnly) const {
  Display *d = D(dpy_);
  XSync(d, False);
  std::function<Window(Window)> walk = [&](Window w) -> Window {
    Window rootRet, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &rootRet, &parent, &kids, &n)) return 0;
    Window found = 0;
    // XQueryTree lists children bottom to top. Testing before the decrement lets the unsigned
    // index run from n - 1 down to 0 without wrapping.
    for (unsigned i = n; i-- > 0 && !found;) {  // topmost first
      char *name = nullptr;
      if (XFetchName(d, kids[i], &name) && name) {
        XWindowAttributes a;
        if (title == name && XGetWindowAttributes(d, kids[i], &a) && (a.map_state == IsViewable || !viewableOnly))
          found = kids[i];
        XFree(name);
      }
      if (!found) found = walk(kids[i]);
    }
    if (kids) XFree(kids);
    return found;
  };
  return walk(DefaultRootWindow(d));
}

std::vector<unsigned long> Screen::findWindows(const std::string &title) const {
  Display *d = D(dpy_);
  XSync(d, False);
  std::vector<unsigned long> out;
  // Unlike findWindow, the walk goes on after a match and into it, so a window comes before its
  // descendants.
  std::function<void(Window)> walk = [&](Window w) {
    Window rootRet, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &rootRet, &parent, &kids, &n)) return;
    for (unsigned i = n; i-- > 0;) {  // topmost first
      char *name = nullptr;
      if (XFetchName(d, kids[i], &name) && name) {
        XWindowAttributes a;
        if (title == name && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
          out.push_back(kids[i]);
        XFree(name);
      }
      walk(kids[i]);
    }
    if (kids) XFree(kids);
  };
  walk(DefaultRootWindow(d));
  return out;
}

Rect Screen::outerGeometry(unsigned long window) const {
  Display *d = D(dpy_);
  Window w = window, root = DefaultRootWindow(d);
  // Climbs to the ancestor directly below the root: the manager's frame, or the window itself on a
  // bare server. The limit bounds the climb should the tree change meanwhile.
  for (int guard = 0; guard < 16; guard++) {
    Window rootRet, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &rootRet, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    if (parent == root || parent == 0) break;
    w = parent;
  }
  return geometry(w);
}


unsigned long Screen::waitWindow(const std::string &title, int timeoutMs) const {
  unsigned long w = 0;
  // w keeps the result of the last poll, so it is 0 after a timeout.
  waitUntil([&] { return (w = findWindow(title)) != 0; }, timeoutMs);
  return w;
}

bool Screen::waitFocus(unsigned long window, int timeoutMs) const {
  Display *d = D(dpy_);
  long long end = nowMs() + timeoutMs;
  for (;;) {
    Window focus = None, root = DefaultRootWindow(d);
    int revert;
    XGetInputFocus(d, &focus, &revert);
    // The focus window itself or one of its ancestors below the root.
    for (int guard = 0; focus != None && focus != PointerRoot && focus != root && guard < 32; ++guard) {
      // The focus often sits in a child, such as an input field, so a match on any ancestor counts
      // too.
      if (focus == window) return true;
      Window rootRet, parent, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, focus, &rootRet, &parent, &kids, &n)) break;
      if (kids) XFree(kids);
      focus = parent;
    }
    if (nowMs() >= end) return false;
    sleepMs(20);
  }
}

bool Screen::waitGone(const std::string &title, int timeoutMs) const {
  return waitUntil([&] { return findWindow(title) == 0; }, timeoutMs);
}

Rect Screen::geometry(unsigned long window) const {
  Display *d = D(dpy_);
  Rect r;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a)) return r;
  Window child;
  // The attributes give a position relative to the parent, which may be a frame; translating the
  // window's own origin yields root coordinates.
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child);
  r.w = a.width;
  r.h = a.height;
  return r;
}

void Screen::pointTo(int x, int y) const {
  Display *d = D(dpy_);
  // Screen -1 stands for the one the pointer is on.
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSync(d, False);
}

int Screen::viewableTopLevels() const { return int(viewableTopLevelRects().size()); }

std::vector<Rect> Screen::viewableTopLevelRects() const {
  Display *d = D(dpy_);
  XSync(d, False);
  Window rootRet, parent, *kids = nullptr;
  unsigned n = 0;
  std::vector<Rect> out;
  if (XQueryTree(d, DefaultRootWindow(d), &rootRet, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      // These are direct children of the root, so their attributes already hold root coordinates.
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) out.push_back({a.x, a.y, a.width, a.height});
    }
  }
  if (kids) XFree(kids);
  return out;
}

void Screen::iconSize(unsigned long window, int &w, int &h) const {
  Display *d = D(dpy_);
  w = h = 0;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = nullptr;
  Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  // Two items are enough: the property starts with the first icon's width and height, and its
  // pixels stay unread.
  if (XGetWindowProperty(d, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 2 && format == 32) {
    // Xlib hands out format 32 items as longs, even where a long has 64 bits.
    const long *v = reinterpret_cast<const long *>(data);
    w = int(v[0]);
    h = int(v[1]);
  }
  if (data) XFree(data);
}

std::string Screen::windowClass(unsigned long window) const {
  XClassHint hint{nullptr, nullptr};
  std::string cls;
  if (XGetClassHint(D(dpy_), window, &hint)) {
    if (hint.res_class) cls = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return cls;
}

std::string Screen::windowRole(unsigned long window) const {
  Display *d = D(dpy_);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char *data = nullptr;
  std::string role;
  // The length counts 32-bit units, so up to 1024 bytes are read. A property of another type than
  // STRING leaves the role empty.
  if (XGetWindowProperty(d, window, XInternAtom(d, "WM_WINDOW_ROLE", False), 0, 256, False, XA_STRING, &type,
                         &format, &n, &after, &data) == Success &&
      data && format == 8)
    role.assign(reinterpret_cast<char *>(data), n);
  if (data) XFree(data);
  return role;
}

bool Screen::startsIconic(unsigned long window) const {
  XWMHints *hints = XGetWMHints(D(dpy_), window);
  // initial_state means something only when StateHint is set in flags.
  bool iconic = hints && (hints->flags & StateHint) && hints->initial_state == IconicState;
  if (hints) XFree(hints);
  return iconic;
}

int Screen::wmState(unsigned long window) const {
  Display *d = D(dpy_);
  Atom state = XInternAtom(d, "WM_STATE", False), type;
  int format;
  unsigned long n = 0, after;
  unsigned char *data = nullptr;
  // Stays -1 when the window has no WM_STATE, as on a server without a window manager; otherwise 0
  // is withdrawn, 1 normal and 3 iconic.
  int result = -1;
  if (XGetWindowProperty(d, window, state, 0, 2, False, state, &type, &format, &n, &after, &data) == Success &&
      data && n >= 1 && format == 32)
    result = int(reinterpret_cast<const long *>(data)[0]);
  if (data) XFree(data);
  return result;
}

bool Screen::stackedAbove(unsigned long a, unsigned long b) const {
  Display *d = D(dpy_);
  XSync(d, False);
  Window root = DefaultRootWindow(d);
  // The child of the root that holds w (w itself, or the window manager's frame around it).
  auto topOf = [&](Window w) -> Window {
    for (int guard = 0; guard < 32; ++guard) {
      Window rootRet, parent, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, w, &rootRet, &parent, &kids, &n)) return 0;
      if (kids) XFree(kids);
      if (parent == root) return w;
      w = parent;
    }
    return 0;
  };
  Window ta = topOf(a), tb = topOf(b);
  Window rootRet, parent, *kids = nullptr;
  unsigned n = 0;
  int ia = -1, ib = -1;
  if (XQueryTree(d, root, &rootRet, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {  // bottom to top
      if (kids[i] == ta) ia = int(i);
      if (kids[i] == tb) ib = int(i);
    }
  }
  if (kids) XFree(kids);
  // Two windows inside the same top-level window share an index and compare as not above, as does
  // one that is gone.
  return ia >= 0 && ib >= 0 && ia > ib;
}

void Screen::click(int x, int y, int button) const {
  Display *d = D(dpy_);
  XTestFakeMotionEvent(d, -1, x, y, 0);
  // The pointer has arrived before the button goes down. The syncs cover the server alone: the
  // program may not have reacted when click returns, so tests wait for the effect.
  XSync(d, False);
  XTestFakeButtonEvent(d, unsigned(button), True, 0);
  XSync(d, False);
  XTestFakeButtonEvent(d, unsigned(button), False, 0);
  XSync(d, False);
}

void Screen::resize(unsigned long window, int w, int h) const {
  Display *d = D(dpy_);
  // Under a window manager this is a request that it may change or delay, so the new size need not
  // hold on return.
  XResizeWindow(d, window, unsigned(w), unsigned(h));
  XSync(d, False);
}

void Screen::move(unsigned long window, int x, int y) const {
  Display *d = D(dpy_);
  XMoveWindow(d, window, x, y);
  XSync(d, False);
}

void Screen::key(const char *keysymName, bool alt, bool shift, bool ctrl) const {
  Display *d = D(dpy_);
  KeyCode altCode = XKeysymToKeycode(d, XK_Alt_L), shiftCode = XKeysymToKeycode(d, XK_Shift_L);
  KeyCode ctrlCode = XKeysymToKeycode(d, XK_Control_L);
  // A key code names a key, not a character: "a" and "A" usually give the same one, and the caller
  // has to ask for shift.
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName));
  // Modifiers go down before the key and come up after it in reverse order, so none stays held for
  // later input.
  if (ctrl) XTestFakeKeyEvent(d, ctrlCode, True, 0);
  if (alt) XTestFakeKeyEvent(d, altCode, True, 0);
  if (shift) XTestFakeKeyEvent(d, shiftCode, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (shift) XTestFakeKeyEvent(d, shiftCode, False, 0);
  if (alt) XTestFakeKeyEvent(d, altCode, False, 0);
  if (ctrl) XTestFakeKeyEvent(d, ctrlCode, False, 0);
  XSync(d, False);
}

void Screen::typeText(const std::string &utf8) const {
  Display *d = D(dpy_);
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(d, &minCode, &maxCode);
  for (size_t i = 0; i < utf8.size();) {
    // The next character's code point.
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length, and the mask keeps its payload: C3 A9 has length 2, 0xC3 &
    // 0x1F is 3, and (3 << 6) | 0x29 is 0xE9. The text has to be valid UTF-8.
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned long cp = len == 1 ? c : c & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += size_t(len);
    // Latin-1 keysyms are the code points; others are 0x01000000 + the code point.
    KeySym sym = cp == '\n' ? XK_Return : cp < 0x100 ? KeySym(cp) : KeySym(0x01000000 + cp);
    KeyCode code = 0;
    for (int k = minCode; k <= maxCode && !code; ++k) {
      int n = 0;
      KeySym *syms = XGetKeyboardMapping(d, KeyCode(k), 1, &n);
      // Just the unshifted level is compared, since no modifier is pressed: "a" is found on its
      // key, while "A" there needs Shift and goes on to the search below.
      if (syms && n > 0 && syms[0] == sym) code = KeyCode(k);
      if (syms) XFree(syms);
    }
    if (!code) {
      // A key code without keysyms takes this one, on both levels, so no Shift is needed.
      for (int k = maxCode; k >= minCode && !code; --k) {
        int n = 0;
        KeySym *syms = XGetKeyboardMapping(d, KeyCode(k), 1, &n);
        bool unused = true;
        for (int s = 0; syms && s < n; ++s) unused = unused && syms[s] == NoSymbol;
        if (syms) XFree(syms);
        if (!unused) continue;
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(d, k, 2, both, 1);
        // The server must know the new mapping before the key event. It stays in place, so the
        // same character is found by the first search next time.
        XSync(d, False);
        code = KeyCode(k);
      }
    }
    // A character that has no key and finds no unused key code is left out.
    if (!code) continue;
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XSync(d, False);
  }
}

std::string Screen::clipboard(int timeoutMs) const {
  Display *d = D(dpy_);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clip = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom prop = XInternAtom(d, "ZORVIK_TEST_CLIP", False);
  // The clipboard's owner writes the text into prop on w and then sends SelectionNotify; the
  // window exists just to receive that answer.
  XConvertSelection(d, clip, utf8, prop, w, CurrentTime);
  XFlush(d);
  std::string text;
  long long end = nowMs() + timeoutMs;
  while (nowMs() < end) {
    XEvent e;
    if (XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
      // None means there is no owner or it cannot supply UTF-8; the result is then "", as after a
      // timeout.
      if (e.xselection.property != None) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, w, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
          text.assign(reinterpret_cast<char *>(data), n);
          XFree(data);
        }
      }
      break;
    }
    sleepMs(10);
  }
  XDestroyWindow(d, w);
  XSync(d, False);
  return text;
}

void Screen::sendClose(unsigned long window) const {
  Display *d = D(dpy_);
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. It is a
  // request: the program may ask the user first or stay open.
  XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
}

// ---------------------------------------------------------------- Child

Child::~Child() { kill(); }

void Child::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    // Reaps the process, so no zombie remains. The exit code is not recorded here.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

bool Child::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &cwd, const std::string &outputFile) {
  // pid_ is overwritten below, so an earlier child has to be ended first, as WindowManager::start
  // does.
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto &e : env) {
      // Splits at the first "=", so "A=b=c" sets A to "b=c"; an entry without one is passed over.
      auto eq = e.find('=');
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (!outputFile.empty()) {
      // Opened after the change of folder, so a relative name lies in cwd. Both output streams
      // share the descriptor and keep their order.
      int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] has to be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  // True says that the fork worked; a program that could not be run shows up later as exit code
  // 127.
  return true;
}

bool Child::wait(int timeoutMs, int &code) {
  if (pid_ > 0) {
    int status;
    if (!waitPid(pid_, timeoutMs, status)) return false;
    pid_ = -1;
    // Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137. The code is
    // kept, so wait can be asked again after the child has been reaped.
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  code = code_;
  return code_ >= 0;
}

bool Child::running() {
  int code;
  // Not a pure query: a child that has ended is reaped here, and its code stays available to a
  // later wait.
  return pid_ > 0 && !wait(0, code);
}

}  // namespace xh
