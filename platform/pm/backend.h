// The Backend: the window system's only way to the screen and to the user.
//
// The window system (pm.h) keeps every window, its state and the message queue itself;
// a backend shows that state and turns what the user does into input for it.
//
// Choosing and installing a backend
// ---------------------------------
// - WinSetBackend(b) installs b before WinInitialize (the window system owns it from then on
//   and deletes it in WinTerminate). WinInitialize installs the headless backend when none
//   was set, so tests need nothing.
// - The FLTK backend lives in platform/pm/fltk (CMake target zorvik_platform_pm_fltk) and
//   offers `pm::Backend *pmCreateFltkBackend();` in platform/pm/fltk/fltk_backend.h; it
//   returns null when no display can be opened.
// - The program picks one with pmChooseBackend(forceHeadless, factory): headless when
//   forceHeadless (--headless) or no display is set (DISPLAY and WAYLAND_DISPLAY empty) or the
//   factory is null or returns null; otherwise the factory's backend. The program always links
//   the FLTK target and passes pmCreateFltkBackend.
//
// How a backend is driven
// -----------------------
// - Notifications: windowCreated / windowChanged / windowDestroyed tell it about every
//   window. It reads the state it needs with pmQueryWindow, pmTopLevelWindows, pmTopFrame,
//   pmFocusWindow and pmActiveFrame (below), never through the program's calls (Win*, Gpi*),
//   and it never changes windows directly.
// - Input: pump(deadline) is called whenever the program reads its queue. With
//   PUMP_NOWAIT it collects pending user input and returns at once; otherwise it waits until
//   there is input, the wake descriptor (pmWakeFd) becomes readable, or the platform clock
//   (DosQuerySysMsec) reaches the deadline (PUMP_FOREVER: no deadline), then returns. A waiting
//   backend must use no processor.
// - pumpFds(deadline, fds, count) is the same wait with descriptors of the program added
//   (WinWaitMsgFds: a network wait that must also wake for the window): it returns as well
//   when one of them is ready, with its revents set, all in one system call.
// - What the user does is handed over with the pmUser* calls below. They only queue an input
//   event and never call a window procedure, so they are safe from any backend callback; the
//   window system turns each into its state change and messages when the queue is next read
//   (input to a window that is disabled, or whose parent chain holds a disabled window, is
//   dropped then; a frame's new place from pmUserMoveSize is taken all the same).
// - Drawing: owner-drawn list items and client windows are drawn by the program through a
//   Surface: the backend calls pmDrawListItem / pmPaintWindow with a Surface of its own while
//   it draws, and the program's WM_DRAWITEM / WM_PAINT handler draws through it (in the
//   window's coordinates: origin lower left, y up). These two calls run window procedures
//   synchronously.
// - Message boxes and the file dialog are modal and run inside the backend's call; pm
//   messages posted meanwhile wait in the queue. A modal loop of the backend's own (these,
//   a pop-up menu) that waits by itself instead of in pump serves the watched descriptors
//   (WinWatchFd) as the window system's wait does: it waits for pmWatchedFds as well and
//   calls pmServeWatchedFd for each that becomes readable, taking the list again after
//   watchesChanged.
//
// - Frames: the window system lays out a frame's menu bar (FID_MENU) and client (FID_CLIENT)
//   inside the frame's rectangle, leaving a border (4 pixels with FCF_SIZEBORDER, 3 with
//   FCF_DLGBORDER, 1 with FCF_BORDER) and a 20-pixel title bar (FCF_TITLEBAR) on top of a
//   20-pixel menu bar. A backend whose window manager draws the title bar and border shows
//   the area inside them (menu bar and client) as its window.
// - Pop-up menus: WindowInfo.poppedUp with popupX/popupY, the screen point (origin lower left)
//   where the menu's top left corner goes; the choice comes back with pmUserMenuSelect, a
//   dismissal with pmUserMenuDismiss.
//
// All calls happen on the thread of WinInitialize.
#pragma once
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pm/pm.h"

namespace pm {

constexpr int64_t PUMP_NOWAIT = -1;
constexpr int64_t PUMP_FOREVER = INT64_MAX;

// What kind of window a handle is.
enum class Kind {
  Window,  // a window of a registered class (a client, the status window's client, ...)
  Frame,   // frame or dialog
  Static,
  Button,
  ListBox,
  Mle,
  Entry,
  Spin,
  Menu,
};

// Bits of windowChanged's `what`.
enum : ULONG {
  CHG_TEXT = 0x0001,      // text or title
  CHG_POS = 0x0002,       // position or size
  CHG_VISIBLE = 0x0004,
  CHG_ENABLED = 0x0008,
  CHG_ORDER = 0x0010,     // sibling order
  CHG_FONT = 0x0020,      // presentation parameters (font, colours)
  CHG_ITEMS = 0x0040,     // list items or menu items
  CHG_SELECTION = 0x0080, // list selection, top index, MLE/entry selection, check state
  CHG_VALUE = 0x0100,     // spin value or limits, text limit, read-only state
  CHG_FOCUS = 0x0200,     // the window gained or lost the keyboard focus
  CHG_ACTIVE = 0x0400,    // a frame became active
  CHG_FRAMESTATE = 0x0800,// minimised / maximised / restored
  CHG_POPUP = 0x1000,     // a menu was popped up (WinPopupMenu) or dismissed
  CHG_REDRAW = 0x2000,    // the content must be drawn again (WinInvalidateRect, list changes)
  CHG_MODAL = 0x4000,     // a dialog's modal loop started or ended
  CHG_OWNER = 0x8000,     // the owner changed (WinSetOwner)
};

struct MenuItemInfo {
  USHORT id = 0;
  std::string text;  // with its "~"
  ULONG style = 0;   // MIS_*
  ULONG attr = 0;    // MIA_*
  std::vector<MenuItemInfo> submenu;
};

// A snapshot of one window's state.
struct WindowInfo {
  HWND hwnd = 0;
  Kind kind = Kind::Window;
  std::string className;  // WC_* text ("#1", ...) or the registered name
  HWND parent = 0;        // HWND_DESKTOP for top-level windows
  HWND owner = 0;
  USHORT id = 0;
  ULONG style = 0;  // WS_* | class style bits
  LONG x = 0, y = 0, cx = 0, cy = 0;  // in the parent, origin lower left
  bool visible = false;               // own WS_VISIBLE (see WinIsWindowVisible for the chain)
  bool enabled = true;                // own state (not the parent chain)
  bool focused = false;
  std::string text;
  std::string font;  // own or inherited PP_FONTNAMESIZE, "" when none (the default font)
  std::vector<HWND> children;  // bottom to top of the sibling order
  // frames and dialogs
  ULONG frameFlags = 0;  // FCF_*
  HWND client = 0;       // FID_CLIENT, or 0
  HWND menu = 0;         // FID_MENU, or 0
  LONG border = 0;       // the frame's border (FCF_SIZEBORDER 4, FCF_DLGBORDER 3, FCF_BORDER 1)
  LONG titleBar = 0;     // the height of its title bar (FCF_TITLEBAR 20), else 0
  const char *const *icon = nullptr;  // FCF_ICON: the icon of the frame's id (XPM), or null
  bool minimized = false, maximized = false, active = false;
  bool modal = false;    // a modal loop (WinDlgBox / WinProcessDlg) runs for it
  // buttons
  USHORT checkState = 0;
  // list boxes
  std::vector<std::string> items;
  std::vector<bool> selected;
  LONG topIndex = 0;
  LONG itemHeight = 0;  // owner-drawn: from WM_MEASUREITEM; else the font's height
  // MLE and entry field
  bool readOnly = false;
  LONG textLimit = 0;
  LONG selAnchor = 0, selCursor = 0;
  // spin button
  LONG value = 0, lower = 0, upper = 0;
  // menus
  std::vector<MenuItemInfo> menuItems;
  bool poppedUp = false;  // a pop-up menu currently shown
  LONG popupX = 0, popupY = 0;  // where, in screen coordinates
};

// False when hwnd is not a window.
bool pmQueryWindow(HWND hwnd, WindowInfo *out);
// Top-level windows (children of the desktop), bottom to top.
std::vector<HWND> pmTopLevelWindows();
// The top-level frame that holds hwnd (hwnd itself when it is one), or 0.
HWND pmTopFrame(HWND hwnd);
// The window with the keyboard focus, and the active frame; 0 when none.
HWND pmFocusWindow();
HWND pmActiveFrame();

// A font as given by a PP_FONTNAMESIZE value "points.face". Empty face: the default font
// (10 points, "System Proportional").
struct FontSpec {
  LONG points = 10;
  std::string face;
};
FontSpec pmParseFont(const char *ppFontNameSize);

// RGB (0xRRGGBB) of a colour index or SYSCLR_* value; values >= 0x01000000 never occur.
ULONG pmColorToRGB(LONG color);

// A drawing surface given by the backend while it draws one window. Coordinates are the
// window's: origin at the lower left corner, y upward. Colours are RGB.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual void fillRect(const RECTL &r, ULONG rgb) = 0;
  // Draws text with the start of its baseline at (x, y).
  virtual void drawText(LONG x, LONG y, const char *text, LONG len, ULONG rgb) = 0;
  // Width in pixels of the text drawn from x 0 (the position after its last character).
  virtual LONG textWidth(const char *text, LONG len) = 0;
  virtual void fontMetrics(FONTMETRICS *fm) = 0;
  // Shows the rectangle inverted (selection highlight of an owner-drawn item).
  virtual void invertRect(const RECTL &r) = 0;
  // The font used by drawText / textWidth; set by the window system from the window's font.
  virtual void setFont(const FontSpec &font) = 0;
};

struct MessageBoxRequest {
  HWND parent = 0;
  HWND owner = 0;
  std::string text;
  std::string title;  // may be empty
  ULONG id = 0;       // the box's window id
  ULONG style = 0;    // MB_*
};

struct FileDialogRequest {
  HWND owner = 0;
  std::string title;
  std::string initial;  // host path or pattern (folder + name or "*.ext")
  bool save = false;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char *name() const = 0;  // "headless", "fltk"
  virtual bool isHeadless() const { return false; }

  virtual void windowCreated(HWND hwnd) { (void)hwnd; }
  virtual void windowChanged(HWND hwnd, ULONG what) { (void)hwnd; (void)what; }
  // Called before the window is forgotten (pmQueryWindow still works); children first.
  virtual void windowDestroyed(HWND hwnd) { (void)hwnd; }

  // See "How a backend is driven": deadline is PUMP_NOWAIT, PUMP_FOREVER or a
  // DosQuerySysMsec time.
  virtual void pump(int64_t deadline) = 0;
  // pump(deadline) that also returns when one of fds is ready for its events (deadline is
  // never PUMP_NOWAIT); sets their revents and returns the number of ready ones.
  virtual int pumpFds(int64_t deadline, struct pollfd *fds, int count) = 0;
  // pump(PUMP_NOWAIT) that returns once the display shows the window system's state and
  // everything the display had for the program is taken in (with a display server in
  // another process: a round trip). For WinUpdateWindow (the screen shows a hidden window
  // gone before the program goes on) and before a signal's close (which comes after all that
  // the user and the window manager did before it).
  virtual void sync() { pump(PUMP_NOWAIT); }

  virtual void screenSize(LONG *cx, LONG *cy) = 0;
  virtual LONG textWidth(const FontSpec &font, const char *text, LONG len) = 0;
  virtual void fontMetrics(const FontSpec &font, FONTMETRICS *fm) = 0;

  // Runs a modal message box; result MBID_*.
  virtual ULONG messageBox(const MessageBoxRequest &req) = 0;
  // Runs the file dialog; true with *hostPath set when the user chose a file.
  virtual bool fileDialog(const FileDialogRequest &req, std::string *hostPath) = 0;

  // The list of pmWatchedFds changed: a descriptor was watched or unwatched, or the ready
  // call of one began or ended.
  virtual void watchesChanged() {}

  virtual void setClipboardText(const std::string &text) = 0;
  // False when the clipboard holds no text.
  virtual bool clipboardText(std::string *text) = 0;
};

// Installs the backend (before WinInitialize); the window system owns it from then on.
void WinSetBackend(Backend *backend);
// The installed backend, or null before WinInitialize / after WinTerminate.
Backend *WinQueryBackend();
typedef Backend *(*BackendFactory)();
// See "Choosing and installing a backend"; installs and returns the chosen backend.
Backend *pmChooseBackend(bool forceHeadless, BackendFactory guiFactory);
// A new headless backend (platform/pm/headless.h has its test driver).
Backend *pmCreateHeadlessBackend();

// A descriptor that becomes readable when the program must wake (a signal for
// WinCloseOnSignal arrived, or another thread posted a message); a waiting pump must include
// it. The window system drains it.
int pmWakeFd();

// The watched descriptors (WinWatchFd) that a wait must include now, for reading; one
// whose ready call is running is left out until the call returns.
std::vector<int> pmWatchedFds();
// Runs the ready call of a watched descriptor that the backend's own wait found readable;
// nothing when it is no longer watched or its call is running.
void pmServeWatchedFd(int fd);

// ---- drawing entry points for backends
// Draws item `index` of owner-drawn list `list` into `rect` (list coordinates): sends
// WM_MEASUREITEM first if the height is not known, then WM_DRAWITEM to the list's owner with
// an OWNERITEM whose hps draws on `s`; fsState/fsStateOld carry `selected`. When the owner
// returns FALSE the item's text is drawn plainly; when the returned fsState differs from
// fsStateOld the rectangle is inverted. True when the item's text is shown cut short (the
// owner set LIA_TEXTCUT in fsAttribute).
bool pmDrawListItem(HWND list, LONG index, Surface &s, const RECTL &rect, bool selected);
// Sends WM_PAINT to hwnd; WinBeginPaint in its handler gives a presentation space on `s`
// with `area` as the area to paint.
void pmPaintWindow(HWND hwnd, Surface &s, const RECTL &area);

// ---- user input (queued; see "How a backend is driven")
void pmUserClick(HWND button);                      // push/check/radio button click
void pmUserMenuSelect(HWND menu, USHORT id);        // menu bar or pop-up item chosen
void pmUserMenuDismiss(HWND menu);                  // pop-up closed without a choice
void pmUserClose(HWND frame);                       // the window manager's close
// The user or the window manager moved or sized a frame (screen coordinates, origin lower
// left): where the screen shows it now.
void pmUserMoveSize(HWND frame, LONG x, LONG y, LONG cx, LONG cy);
// SWP_MINIMIZE, SWP_MAXIMIZE or SWP_RESTORE of a frame.
void pmUserFrameState(HWND frame, ULONG swp);
// The window manager activated a frame: it becomes the active one, on top, and the keyboard
// focus moves into it (its client, or itself) unless it is there already.
void pmUserActivate(HWND frame);
void pmUserSetFocus(HWND hwnd);
void pmUserSetText(HWND hwnd, const std::string &text);  // typed into an entry field or MLE
void pmUserSetSelection(HWND hwnd, LONG anchor, LONG cursor);  // text selection (MLE, entry)
// List: select (on) or deselect item; in a single-selection list selecting deselects the
// rest. Sends LN_SELECT to the owner.
void pmUserSelectItem(HWND list, LONG index, bool on);
void pmUserEnterItem(HWND list, LONG index);  // double click / Enter: LN_ENTER
// Ctrl+C in a list: the whole text of its selected items (one a line) to the clipboard.
void pmUserCopy(HWND list);
void pmUserScrollList(HWND list, LONG topIndex);
void pmUserSpin(HWND spin, LONG value);  // arrows moved the spin button to value
// Right click or the context-menu key in hwnd at (x, y) of its coordinates.
void pmUserContextMenu(HWND hwnd, LONG x, LONG y);
// Enter / Escape in a dialog or frame: WM_COMMAND of the default button / DID_CANCEL.
void pmUserEnterKey(HWND frame);
void pmUserEscapeKey(HWND frame);

}  // namespace pm
