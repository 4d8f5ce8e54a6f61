// User input from the backend (pmUser*): queued and applied when the queue is next
// read, and dropped when the window is gone or disabled.
#include <functional>
#include <string>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm {

namespace {
// Turns what the user did into closures on the input queue, which run when the queue is next read.
// They capture handles, not Win pointers, because a window can be destroyed in between. Most calls
// go through whenAllowed(), which tests at run time whether the window and its ancestors are
// enabled and passes on its current record. Dismissing a menu, moving a frame and activating one
// use queueInput() directly, since they must also work on disabled windows. Results reach the
// program as posted commands or as notifications to a control's owner.
void whenAllowed(HWND h, std::function<void(Win *)> f) {
  queueInput([h, f]() {
    if (!enabledChain(h)) return;
    f(findWindow(h));
  });
}
}  // namespace

void pmUserClick(HWND button) {
  whenAllowed(button, [button](Win *) { clickButton(button, true); });
}

void pmUserMenuSelect(HWND menu, USHORT id) {
  whenAllowed(menu, [menu, id](Win *m) {
    MenuItemInfo *mi = findMenuItem(m->menu, id);
    bool popped = m->popped;
    // The menu closes whatever was chosen; a disabled item, a separator or a submenu entry merely
    // posts no command.
    m->popped = false;
    if (popped) notify(menu, CHG_POPUP);
    if (!mi || (mi->attr & MIA_DISABLED) || (mi->style & (MIS_SUBMENU | MIS_SEPARATOR))) return;
    if (m->owner) WinPostMsg(m->owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  });
}

void pmUserMenuDismiss(HWND menu) {
  queueInput([menu]() {
    Win *m = findWindow(menu);
    // If a selection queued earlier has already closed the menu, the dismissal does nothing and no
    // WM_MENUEND is sent.
    if (!m || !m->popped) return;
    m->popped = false;
    notify(menu, CHG_POPUP);
    if (m->owner) WinSendMsg(m->owner, WM_MENUEND, MPFROMSHORT(m->id), MPFROMHWND(menu));
  });
}

void pmUserClose(HWND frame) {
  whenAllowed(frame, [frame](Win *) { WinPostMsg(frame, WM_CLOSE, MPVOID, MPVOID); });
}

void pmUserMoveSize(HWND frame, LONG x, LONG y, LONG cx, LONG cy) {
  // Where the window manager put a frame is a fact even for a disabled one (the owner of a
  // modal dialog can still be moved by its title bar).
  queueInput([=]() {
    if (findWindow(frame)) WinSetWindowPos(frame, 0, x, y, cx, cy, SWP_MOVE | SWP_SIZE);
  });
}

void pmUserFrameState(HWND frame, ULONG swp) {
  whenAllowed(frame, [=](Win *) {
    // The mask lets only the three state flags through; without SWP_MOVE or SWP_SIZE the zeros are
    // not taken as a position or size.
    WinSetWindowPos(frame, 0, 0, 0, 0, 0, swp & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE));
  });
}

void pmUserActivate(HWND frame) {
  queueInput([frame]() {
    HWND f = frame;
    if (!findWindow(f)) return;
    // A frame that a modal dialog has disabled hands the activation to that dialog.
    if (!enabledChain(f)) {
      f = 0;
      for (HWND top : pmTopLevelWindows()) {
        Win *t = findWindow(top);
        // The dialog must be modal, owned from within this frame and enabled itself. The loop
        // doesn't stop at a match, so the last one in the list wins.
        if (t && t->modal && pmTopFrame(t->owner) == frame && enabledChain(top)) f = top;
      }
      if (!f) return;
    }
    WinSetWindowPos(f, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE);
    // The focus goes back to where it was in the frame.
    Win *fw = findWindow(f);
    HWND focus = windowSystem()->focus;
    // The frame is looked up again, since activation may have run program code. A focus already
    // inside it is left where it is.
    if (!fw || (focus && pmTopFrame(focus) == f)) return;
    HWND saved = fw->focusSave;
    // The remembered window may have been destroyed, moved to another frame or disabled since, so
    // all three are checked.
    bool usable = findWindow(saved) && pmTopFrame(saved) == f && enabledChain(saved);
    if (!usable) {
      // Nothing kept: the frame's client takes the focus, or the frame itself.
      HWND client = WinWindowFromID(f, FID_CLIENT);
      saved = client && WinIsWindowEnabled(client) ? client : f;
    }
    WinSetFocus(HWND_DESKTOP, saved);
  });
}

void pmUserSetFocus(HWND hwnd) {
  whenAllowed(hwnd, [hwnd](Win *) { WinSetFocus(HWND_DESKTOP, hwnd); });
}

void pmUserSetText(HWND hwnd, const std::string &text) {
  whenAllowed(hwnd, [hwnd, text](Win *w) {
    if (w->kind != Kind::Entry && w->kind != Kind::Mle) return;
    if (w->readOnly) return;
    WinSetFocus(HWND_DESKTOP, hwnd);
    // Moving the focus can run the program's handlers, which may destroy the field, so its record
    // is fetched again.
    if (!(w = findWindow(hwnd))) return;
    std::string t = withinLimit(text, w->limit);
    w->text = t;
    // Offsets are in bytes: the cursor ends up behind the text, with nothing selected.
    w->anchor = w->cursor = (LONG)t.size();
    w->changed = true;
    notify(hwnd, CHG_TEXT | CHG_SELECTION);
    // Comes last, so an owner that reads the field while handling the change finds the new text
    // and selection.
    controlNote(w, w->kind == Kind::Entry ? EN_CHANGE : MLN_CHANGE);
  });
}

void pmUserSetSelection(HWND hwnd, LONG anchor, LONG cursor) {
  whenAllowed(hwnd, [=](Win *w) {
    w->anchor = anchor;
    w->cursor = cursor;
    // The backend's offsets may no longer fit the text when this runs, so they are clamped before
    // anyone is told.
    clampSel(w);
    notify(hwnd, CHG_SELECTION);
  });
}

void pmUserSelectItem(HWND list, LONG index, bool on) {
  whenAllowed(list, [=](Win *) {
    WinSetFocus(HWND_DESKTOP, list);
    // Sent as an ordinary message, so the list's own procedure makes the selection.
    WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(index), MPFROMSHORT(on ? TRUE : FALSE));
  });
}

void pmUserEnterItem(HWND list, LONG index) {
  whenAllowed(list, [=](Win *w) {
    // Items may have been removed since the input was queued, so the index is checked only now.
    if (index < 0 || index >= (LONG)w->items.size()) return;
    controlNote(w, LN_ENTER);
  });
}

void pmUserCopy(HWND list) {
  whenAllowed(list, [](Win *w) {
    if (w->kind != Kind::ListBox) return;
    std::string text;
    for (size_t i = 0; i < w->items.size(); ++i) {
      if (!w->items[i].selected) continue;
      // The break goes between lines, not after the last: selected items "A" and "C" give "A", a
      // line break and "C".
      if (!text.empty()) text += '\n';
      text += w->items[i].text;
    }
    // With nothing selected the clipboard keeps its contents.
    if (!text.empty()) windowSystem()->backend->setClipboardText(text);
  });
}

void pmUserScrollList(HWND list, LONG topIndex) {
  whenAllowed(list, [=](Win *w) {
    w->top = topIndex;
    clampTop(w);
    notify(list, CHG_SELECTION);
    controlNote(w, LN_SCROLL);
  });
}

void pmUserSpin(HWND spin, LONG value) {
  whenAllowed(spin, [=](Win *) {
    WinSetFocus(HWND_DESKTOP, spin);
    Win *w = findWindow(spin);
    if (!w || w->kind != Kind::Spin) return;
    LONG old = w->value;
    setSpin(w, value);
    // setSpin clamps, so a request for 15 with an upper limit of 10 and a value of 10 changes
    // nothing and sends no notification.
    if (w->value != old) controlNote(w, SPBN_CHANGE);
  });
}

void pmUserContextMenu(HWND hwnd, LONG x, LONG y) {
  whenAllowed(hwnd, [=](Win *) { WinPostMsg(hwnd, WM_CONTEXTMENU, MPFROM2SHORT(x, y), MPFROMSHORT(FALSE)); });
}

namespace {
HWND defaultButton(HWND h) {
  Win *w = findWindow(h);
  if (!w) return 0;
  for (HWND c : w->children) {
    Win *cw = findWindow(c);
    // Each child is tested before its own children, and a disabled default button is passed over
    // in favour of a later one.
    if (cw->kind == Kind::Button && (cw->style & BS_DEFAULT) && !(cw->style & WS_DISABLED)) return c;
    if (HWND d = defaultButton(c)) return d;
  }
  return 0;
}
}  // namespace

void pmUserEnterKey(HWND frame) {
  whenAllowed(frame, [frame](Win *) {
    // The focus is read when the key is applied, so input queued before it has already taken
    // effect.
    Win *f = findWindow(windowSystem()->focus);
    HWND b = 0;
    // A focused push button takes Enter; with the focus elsewhere (a check box too) the
    // default button does.
    if (f && f->kind == Kind::Button && (f->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON &&
        pmTopFrame(f->h) == frame) {
      b = f->h;
    }
    if (!b) b = defaultButton(frame);
    Win *bw = findWindow(b);
    // The style is tested again because defaultButton() looks only at BS_DEFAULT. The command goes
    // to the button's owner, which need not be the frame.
    if (bw && (bw->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON && bw->owner) {
      WinPostMsg(bw->owner, WM_COMMAND, MPFROMSHORT(bw->id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    }
  });
}

void pmUserEscapeKey(HWND frame) {
  whenAllowed(frame, [frame](Win *) {
    // Posted to the frame itself without looking for a cancel button, so it works in a window that
    // has none.
    WinPostMsg(frame, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
  });
}

}  // namespace pm
