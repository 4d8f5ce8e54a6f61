// Internal state of the window system, shared by its source files, and the routines
// they share (grouped by the file that defines them).
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pm/backend.h"

namespace pm::detail {

struct Item {
  std::string text;
  bool selected = false;
  ULONG handle = 0;
};

struct Win {
  HWND h = 0;
  Kind kind = Kind::Window;
  std::string cls;
  PFNWP proc = nullptr;
  ULONG classStyle = 0;
  HWND parent = 0;
  HWND owner = 0;
  USHORT id = 0;
  ULONG style = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::string text;
  std::map<ULONG, std::string> pres;  // presentation parameters, raw bytes
  std::vector<HWND> children;         // bottom to top
  uintptr_t userWord = 0;
  bool destroying = false;
  // frames and dialogs
  ULONG fcf = 0;
  bool minimized = false, maximized = false;
  LONG rx = 0, ry = 0, rcx = 0, rcy = 0;  // placement to restore after maximising
  bool isDialog = false;
  bool modal = false;
  HWND focusSave = 0;  // the window inside that had the focus last: it gets it back on activation
  bool dismissed = false;
  ULONG result = 0;
  // controls
  USHORT check = 0;
  std::vector<Item> items;
  LONG top = 0;
  LONG itemHeight = 0;
  bool measured = false;
  bool readOnly = false;
  LONG limit = -1;  // text limit in bytes; -1 none
  LONG anchor = 0, cursor = 0;
  bool changed = false;
  LONG value = 0, lower = 0, upper = 0;
  std::vector<MenuItemInfo> menu;
  bool popped = false;
  LONG px = 0, py = 0;
};

struct Timer {
  HWND hwnd;
  ULONG id;
  ULONG period;
  int64_t next;
};

// A descriptor of the program's that every wait of the window system also waits on.
struct FdWatch {
  int fd;
  void (*ready)(void *ctx);
  void *ctx;
};

struct PS {
  HWND hwnd = 0;
  Surface *surface = nullptr;
  LONG color = CLR_DEFAULT;
  LONG back = CLR_DEFAULT;
  POINTL pos{0, 0};
  FontSpec font;
  RECTL area{0, 0, 0, 0};
  bool paint = false;
};

struct ClassInfo {
  PFNWP proc;
  ULONG style;
  ULONG cb;
  Kind kind;
};

struct State {
  Backend *backend = nullptr;
  std::map<HWND, std::unique_ptr<Win>> wins;
  std::vector<HWND> top;      // children of the desktop, bottom to top
  std::vector<HWND> objects;  // children of HWND_OBJECT
  HWND next = 0x100;
  std::map<std::string, ClassInfo> classes;
  std::deque<QMSG> posted;
  std::deque<std::function<void()>> input;
  std::vector<Timer> timers;
  std::vector<FdWatch> fdWatches;
  ULONG nextTimerId = 0x8000;
  std::map<HPS, PS> ps;
  HPS nextPs = 1;
  std::vector<HPS> painting;  // presentation spaces of pmPaintWindow calls in progress
  HWND focus = 0;
  HWND active = 0;
  HWND signalFrame = 0;
};

// anchor.cpp
// The window system's state; null before WinInitialize and after WinTerminate.
State *windowSystem();
// The record of window h; null when h names no window.
Win *findWindow(HWND h);
// Tells the backend what changed in window h.
void notify(HWND h, ULONG what);
PFNWP builtinProc(Kind k);

// window.cpp
// True when h and every ancestor are enabled.
bool enabledChain(HWND h);
// Copies src into dest (size bytes with the terminating zero), cut on a character
// boundary; returns the bytes copied.
LONG copyOut(char *dest, LONG size, const std::string &src);
// A control's text limit counts bytes of the program's UTF-8, and a cut falls before a
// character that would not fit whole; a limit below 0 is none.
std::string withinLimit(const std::string &t, LONG limit);
// A frame's border and title bar height, as its layout leaves them.
void frameEdges(const Win *f, LONG *border, LONG *title);
// Moves w among its siblings to just below behind (or to HWND_TOP, HWND_BOTTOM).
void insertSibling(Win *w, HWND behind);
// Sends WM_CONTROL with the notification code to the control's owner.
void controlNote(Win *w, USHORT code);

// presparam.cpp
FontSpec effectiveFont(HWND h);
std::string effectiveFontText(HWND h);
// The line height of the window's font, at least 1.
LONG fontHeight(HWND h);

// queue.cpp
void queueInput(std::function<void()> f);

// gpi.cpp
HPS newPS(HWND h, Surface *s);
void releasePS(HPS h);
PS *getPS(HPS h);

// The built-in classes' window procedures, each in its own file.
MRESULT frameProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);   // frame.cpp
MRESULT staticProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);  // defproc.cpp
MRESULT buttonProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);  // button.cpp
MRESULT listProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);    // listbox.cpp
MRESULT entryProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);   // entryfield.cpp
MRESULT mleProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);     // mle.cpp
MRESULT spinProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);    // spinbutton.cpp
MRESULT menuProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);    // menu.cpp

// frame.cpp
// Lays out a frame's menu and client for its size.
void layoutFrame(HWND frame);

// button.cpp
void clickButton(HWND b, bool byUser);

// listbox.cpp
void measureItems(Win *w);
// Keeps the top index within the items, the last page full.
void clampTop(Win *w);

// textedit.cpp (the entry field and the multi-line entry field)
// Keeps anchor and cursor within the text.
void clampSel(Win *w);
LONG replaceSel(Win *w, const std::string &t);
// op: 0 copy, 1 cut, 2 paste, 3 clear; changeCode is the control's change notification.
MRESULT editOp(Win *w, ULONG op, USHORT changeCode);

// spinbutton.cpp
// Sets the value, clamped to the limits.
void setSpin(Win *w, LONG v);

// menu.cpp
std::vector<MenuItemInfo> parseMenu(const MENUITEMDEF *items, ULONG count);
const std::vector<MENUITEMDEF> *menuTemplate(ULONG id);
MenuItemInfo *findMenuItem(std::vector<MenuItemInfo> &items, USHORT id);

}  // namespace pm::detail
