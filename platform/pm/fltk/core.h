// The FLTK backend's own state: one record per pm window, and the backend class whose
// members are defined by concern in fltk_backend.cpp (keeping widgets in step),
// views.cpp (making them), menus.cpp, msgbox.cpp, file_dialog.cpp and clipboard.cpp.
#pragma once
#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/pm/fltk/fonts.h"
#include "platform/pm/fltk/surface.h"
#include "platform/pm/fltk/wm.h"

namespace pmfltk {

class FltkBackend;
extern FltkBackend *theBackend;  // the one backend alive, null when none

// Per-window record.
struct Node {
  HWND hwnd = 0;
  pm::WindowInfo info;
  bool made = false;
  Fl_Widget *widget = nullptr;      // null: not shown by a widget of its own
  class FrameWindow *frame = nullptr;  // top-level frames
  Fl_Group *container = nullptr;    // where the children's widgets go
  // menus
  std::vector<std::string> labels;
  std::vector<Fl_Menu_Item> items;
  // MLE: the last text and selection handed to or taken from the window system
  std::string mleText;
  std::string mleShown;  // the same as shown (CR LF as blank LF)
  long selA = -1, selC = -1;
  bool iconShown = false;
  // top-level frames: the pm rectangle that the screen shows, as last asked for or learned
  // back from it (a window manager's move); pm changing to it asks for nothing
  bool placed = false;
  LONG shownX = 0, shownY = 0, shownCx = 0, shownCy = 0;
};

class FltkBackend : public pm::Backend, public WindowManagerEvents {
 public:
  FltkBackend();
  ~FltkBackend() override;
  const char *name() const override { return "fltk"; }

  void windowCreated(HWND hwnd) override;
  void windowChanged(HWND hwnd, ULONG what) override;
  void windowDestroyed(HWND hwnd) override;
  void pump(int64_t deadline) override;
  int pumpFds(int64_t deadline, struct pollfd *fds, int count) override;
  void sync() override;
  void screenSize(LONG *cx, LONG *cy) override;
  LONG textWidth(const pm::FontSpec &font, const char *text, LONG len) override;
  void fontMetrics(const pm::FontSpec &font, FONTMETRICS *fm) override { fillMetrics(font, fm); }
  ULONG messageBox(const pm::MessageBoxRequest &req) override;
  bool fileDialog(const pm::FileDialogRequest &req, std::string *hostPath) override;
  void setClipboardText(const std::string &text) override;
  bool clipboardText(std::string *text) override;
  void watchesChanged() override;

  // A modal loop of the backend's own (message box, file dialog, pop-up menu) runs with
  // one of these alive: FLTK's wait serves the watched descriptors meanwhile.
  class ModalLoop {
   public:
    explicit ModalLoop(FltkBackend *b) : b_(b) {
      if (b_->modal_++ == 0) b_->watchesChanged();
    }
    ~ModalLoop() {
      if (--b_->modal_ == 0) b_->watchesChanged();
    }
    ModalLoop(const ModalLoop &) = delete;
    ModalLoop &operator=(const ModalLoop &) = delete;

   private:
    FltkBackend *b_;
  };

  // used by the widgets
  Node *node(HWND h) {
    auto it = nodes_.find(h);
    return it == nodes_.end() ? nullptr : it->second.get();
  }
  bool inputAllowed(HWND h);
  void focusFromUser(HWND h);
  // Gives FLTK's keyboard focus to the widget of pm's focus window when that lies in
  // frame (FLTK may have moved it elsewhere).
  void refocus(HWND frame);
  bool applying() const { return applying_ > 0; }
  int &applyingCount() { return applying_; }  // for an Applying guard of a widget
  void frameMovedByUser(Node *n);
  // The one way an activation from outside the program reaches pm: frame n got the
  // keyboard from the window manager (its watcher, wm.h, or FLTK's focus event, which
  // also comes without one). pm activates it when activate is true, or, when it is pm's
  // active frame already, its focus window gets the keyboard back from FLTK.
  void frameActivatedFromOutside(Node *n, bool activate);
  void focusedByWindowManager(unsigned long xid) override;
  void mappedByWindowManager(unsigned long xid) override;
  void syncAll();
  void place(Node *n);

 private:
  void make(Node *n);
  void apply(Node *n, ULONG what);
  void applyMenu(Node *n);
  void buildMenuItems(Node *n, const std::vector<pm::MenuItemInfo> &src, const FontChoice &f, bool callbacks);
  void applyFrame(Node *n, ULONG what);
  Node *frameNode(unsigned long xid);
  void showFrame(Node *n);
  void runPopup(HWND menu);
  Fl_Group *containerOf(HWND parent);
  static void wakeReadable(FL_SOCKET fd, void *);
  static void fdReady(FL_SOCKET fd, void *data);
  void waitOnce(int64_t deadline);
  void runPopups();
  static void watchedReady(FL_SOCKET fd, void *);
  static void pollFarWatches(void *);

  std::map<HWND, std::unique_ptr<Node>> nodes_;
  std::set<HWND> dirty_;
  std::map<HWND, ULONG> dirtyWhat_;
  std::vector<HWND> popups_;
  int applying_ = 0;
  bool wakeWatched_ = false;
  int wakeFd_ = -1;
  bool woke_ = false;
  int modal_ = 0;                // modal loops of the backend's own running, nested
  std::vector<int> modalFds_;    // the watched descriptors in FLTK's wait for them
  bool farWanted_ = false;       // one of them lies beyond select()'s range ...
  bool farArmed_ = false;        // ... and is looked at by a timeout, armed now
  Fl_RGB_Image *icon_ = nullptr;
  ULONG iconId_ = 0;
  friend class FrameWindow;
};

struct Applying {
  explicit Applying(int &c) : c_(c) { ++c_; }
  ~Applying() { --c_; }
  int &c_;
};

}  // namespace pmfltk
