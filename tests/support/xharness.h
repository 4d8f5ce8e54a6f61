// X harness of the GUI tests and the start-up benchmark: a private Xvfb server, a look
// at its pixels and synthetic input through the X test extension, and a child-process
// runner.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace xh {

// The bound of every wait for an event (a window, the keyboard, a line, a drawing): a
// loaded machine only makes events come later, so it is generous; a wait ends as soon as
// its event is there.
constexpr int kEventWaitMs = 30000;

// Polls done() until it holds, at most timeoutMs; true when it held.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = kEventWaitMs);

// A virtual X server on a display number it picks itself (-displayfd); stopped on
// destruction.
class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;
  // Starts the server with one screen of the given size (and depth: 8 gives a screen of
  // 256 colours); false when it did not come up.
  bool start(int width = 1024, int height = 768, int depth = 24);
  // Starts a nested server (Xephyr) in windows of the server `host`, with one Xinerama
  // head of each size, side by side from the left: a screen of several monitors, which
  // Xvfb alone cannot make. Resizeable: its screen takes a new size from RandR
  // (`xrandr -s WxH`), which Xvfb's cannot.
  bool startHeads(const std::string &host, const std::vector<std::pair<int, int>> &heads, bool resizeable = false);
  void stop();
  const std::string &display() const { return name_; }  // ":N"

 private:
  bool launch(const std::vector<std::string> &argv, const std::string &hostDisplay);
  pid_t pid_ = -1;
  std::string name_;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;  // root coordinates, y downward
};

// One RGB picture of the whole screen (0xRRGGBB per pixel).
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  bool savePpm(const std::string &path) const;
  // Counts the pixels of a rectangle whose brightness is below limit (0..255).
  int darkIn(int x, int y, int w, int h, int limit = 110) const;
  // Leftmost column of the rectangle holding a pixel darker than limit, or -1.
  int firstDarkColumn(int x, int y, int w, int h, int limit = 110) const;
};

// A connection to the X server for looking and clicking.
class Screen {
 public:
  Screen() = default;
  ~Screen();
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;
  bool open(const std::string &display);
  void close();  // before the server stops: Xlib ends the process when its server goes away
  Shot grab() const;
  // The first viewable top-level window whose name is title; 0 when there is none. With
  // viewableOnly false also one that is not mapped (an icon under a window manager).
  unsigned long findWindow(const std::string &title, bool viewableOnly = true) const;
  // Every viewable window whose name is title, topmost first.
  std::vector<unsigned long> findWindows(const std::string &title) const;
  // The rectangle of the window with what the window manager puts around it (its frame
  // window's, the window's own without one), in root coordinates.
  Rect outerGeometry(unsigned long window) const;
  // Waits (polling, bounded) until findWindow finds the title; 0 after timeoutMs.
  unsigned long waitWindow(const std::string &title, int timeoutMs = kEventWaitMs) const;
  // Waits until window (or a window inside it) has the keyboard focus; false after
  // timeoutMs. Under a window manager, keys pressed before then go elsewhere.
  bool waitFocus(unsigned long window, int timeoutMs = kEventWaitMs) const;
  // Waits until no viewable window has the title; false after timeoutMs.
  bool waitGone(const std::string &title, int timeoutMs = kEventWaitMs) const;
  Rect geometry(unsigned long window) const;  // inner rectangle in root coordinates
  // Viewable windows directly under the root (top-level windows and menus).
  int viewableTopLevels() const;
  std::vector<Rect> viewableTopLevelRects() const;
  // Width and height of the first picture in the window's _NET_WM_ICON; 0 x 0 when none.
  void iconSize(unsigned long window, int &w, int &h) const;
  // The window's WM_CLASS class name ("FLTK" for FLTK's own windows), or "".
  // WM_WINDOW_ROLE, "" when none (GTK's file chooser says "GtkFileChooserDialog").
  std::string windowRole(unsigned long window) const;
  std::string windowClass(unsigned long window) const;
  // True when the window asked to be mapped iconified (WM_HINTS initial state).
  bool startsIconic(unsigned long window) const;
  // The state a window manager gave the window (WM_STATE: 1 normal, 3 iconic), or -1
  // when none did.
  int wmState(unsigned long window) const;
  // True when window a is shown above window b (their top-level windows' stacking order,
  // window manager frames included).
  bool stackedAbove(unsigned long a, unsigned long b) const;
  void click(int x, int y, int button = 1) const;
  // Moves the pointer (without a window manager the keyboard goes where the pointer is).
  void pointTo(int x, int y) const;
  // Resizes a top-level window as a window manager would.
  void resize(unsigned long window, int w, int h) const;
  void move(unsigned long window, int x, int y) const;
  void key(const char *keysymName, bool alt = false, bool shift = false, bool ctrl = false) const;
  // Types UTF-8 text a character at a time, as a keyboard with a key for each character
  // would (a free key code is given the character's keysym first).
  void typeText(const std::string &utf8) const;
  // The CLIPBOARD selection as UTF-8 text, asked of its owner like any program would;
  // "" when there is none or no answer within timeoutMs.
  std::string clipboard(int timeoutMs = kEventWaitMs) const;
  // The window manager's close: WM_DELETE_WINDOW to the window.
  void sendClose(unsigned long window) const;
  int width() const;
  int height() const;

 private:
  void *dpy_ = nullptr;
};

// A program started with its own environment additions; killed on destruction
// when it is still running.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::string &cwd, const std::string &outputFile = "");
  // Waits up to timeoutMs for the end; true when it ended, with its exit code (or 128 + signal).
  bool wait(int timeoutMs, int &code);
  bool running();
  void kill();  // ends it at once (SIGKILL) and reaps it
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int code_ = -1;  // exit code once reaped
};

void sleepMs(int ms);

}  // namespace xh
