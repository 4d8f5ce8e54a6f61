// The window system's one state: made by WinInitialize and ended by WinTerminate (the
// anchor block), the backend that shows it, the built-in classes, and the lookup of a
// window's record that every other file uses.
#include <cstdlib>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

namespace {
State *g_state = nullptr;           // null outside WinInitialize .. WinTerminate
Backend *g_pendingBackend = nullptr;  // set before WinInitialize, taken over by it
}  // namespace

State *windowSystem() { return g_state; }

// The result is a borrowed pointer, as the table owns the record; it must not be kept past the
// window's removal.
Win *findWindow(HWND h) {
  if (!g_state || h == 0) return nullptr;
  auto it = g_state->wins.find(h);
  return it == g_state->wins.end() ? nullptr : it->second.get();
}

// Drops the change silently when there is no state, no backend or no such window, so callers need
// no checks of their own.
void notify(HWND h, ULONG what) {
  if (g_state && g_state->backend && findWindow(h)) g_state->backend->windowChanged(h, what);
}

PFNWP builtinProc(Kind k) {
  switch (k) {
    case Kind::Frame: return frameProc;
    case Kind::Static: return staticProc;
    case Kind::Button: return buttonProc;
    case Kind::ListBox: return listProc;
    case Kind::Mle: return mleProc;
    case Kind::Entry: return entryProc;
    case Kind::Spin: return spinProc;
    case Kind::Menu: return menuProc;
    default: return WinDefWindowProc;
  }
}

}  // namespace pm::detail

// ---- backends
namespace pm {

// Takes ownership of backend and deletes the one it replaces. The comparison matters: setting the
// same pointer again must not delete it.
void WinSetBackend(Backend *backend) {
  if (g_state) {
    if (g_state->backend != backend) delete g_state->backend;
    g_state->backend = backend;
  } else {
    if (g_pendingBackend != backend) delete g_pendingBackend;
    g_pendingBackend = backend;
  }
}

Backend *WinQueryBackend() { return g_state ? g_state->backend : g_pendingBackend; }

// An empty display variable counts as no display. The headless backend is also the fallback when
// guiFactory returns null, and the one chosen is owned by the window system afterwards.
Backend *pmChooseBackend(bool forceHeadless, BackendFactory guiFactory) {
  Backend *b = nullptr;
  const char *d = std::getenv("DISPLAY");
  const char *wd = std::getenv("WAYLAND_DISPLAY");
  bool display = (d && *d) || (wd && *wd);
  if (!forceHeadless && display && guiFactory) b = guiFactory();
  if (!b) b = pmCreateHeadlessBackend();
  WinSetBackend(b);
  return b;
}

}  // namespace pm

// ---- anchor block
HAB WinInitialize(ULONG) {
  // Calls are not counted: a second one returns the same handle, and a single WinTerminate ends
  // the state.
  if (g_state) return 1;
  g_state = new State();
  g_state->backend = g_pendingBackend ? g_pendingBackend : pmCreateHeadlessBackend();
  // Ownership has moved to the state; a pointer left here could be deleted twice.
  g_pendingBackend = nullptr;
  auto reg = [](const char *name, Kind k) {
    g_state->classes[name] = ClassInfo{builtinProc(k), 0, 0, k};
  };
  reg(WC_FRAME, Kind::Frame);
  reg(WC_BUTTON, Kind::Button);
  reg(WC_MENU, Kind::Menu);
  reg(WC_STATIC, Kind::Static);
  reg(WC_ENTRYFIELD, Kind::Entry);
  reg(WC_LISTBOX, Kind::ListBox);
  reg(WC_MLE, Kind::Mle);
  reg(WC_SPINBUTTON, Kind::Spin);
  extern void pmQueueStart();
  pmQueueStart();
  return 1;
}

BOOL WinTerminate(HAB) {
  if (!g_state) return FALSE;
  WinCloseOnSignal(0);
  // Works on a copy of the handles, so changes to the state's lists during destruction cannot
  // disturb the loop.
  std::vector<HWND> all = g_state->top;
  all.insert(all.end(), g_state->objects.begin(), g_state->objects.end());
  for (HWND h : all) WinDestroyWindow(h);
  extern void pmQueueStop();
  pmQueueStop();
  // The backend is deleted last, after the state that refers to it. With g_state already null by
  // then, a notify during its destructor does nothing.
  Backend *b = g_state->backend;
  delete g_state;
  g_state = nullptr;
  delete b;
  return TRUE;
}

// There is one queue, belonging to the state, so its handle is 1 while the state exists and 0
// otherwise.
HMQ WinCreateMsgQueue(HAB, LONG) { return g_state ? 1 : 0; }

BOOL WinDestroyMsgQueue(HMQ) {
  if (!g_state) return FALSE;
  // Only the waiting posted messages are discarded; the windows and the state remain until
  // WinTerminate.
  g_state->posted.clear();
  return TRUE;
}
