// Dialogs: templates, loading one (dialog units to pixels), the modal loop, dismissing,
// default dialog processing and the dialog-item conveniences.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace {

std::map<ULONG, const DLGTEMPLATEDEF *> &dlgTemplates() {
  // Allocated on first use and not freed, so templates can be registered during static
  // initialization and looked up during shutdown.
  static auto *m = new std::map<ULONG, const DLGTEMPLATEDEF *>();
  return *m;
}

HWND firstTabStop(HWND dlg) {
  Win *d = findWindow(dlg);
  if (!d) return 0;
  HWND any = 0;
  // The first enabled tab stop in child order wins. Failing that, the answer is the first child
  // that is neither a menu nor a static, even a disabled one, and 0 if there is none.
  for (HWND c : d->children) {
    Win *cw = findWindow(c);
    if (!cw || cw->kind == Kind::Menu) continue;
    if ((cw->style & WS_TABSTOP) && !(cw->style & WS_DISABLED)) return c;
    if (!any && cw->kind != Kind::Static) any = c;
  }
  return any;
}

bool focusWithin(HWND dlg) {
  // Climbs from the focus window through its parents, so focus on the dialog itself counts as well
  // as focus on a control at some depth.
  for (Win *w = findWindow(windowSystem()->focus); w; w = findWindow(w->parent)) {
    if (w->h == dlg) return true;
  }
  return false;
}

}  // namespace

BOOL WinAddDlgTemplate(const DLGTEMPLATEDEF *tmpl) {
  if (!tmpl) return FALSE;
  // Only the pointer is kept, so the template must stay alive as long as it can be looked up. A
  // second template with the same id replaces the first.
  dlgTemplates()[tmpl->id] = tmpl;
  return TRUE;
}

const DLGTEMPLATEDEF *WinQueryDlgTemplate(ULONG id) {
  auto it = dlgTemplates().find(id);
  return it == dlgTemplates().end() ? nullptr : it->second;
}

BOOL WinSetDlgItemText(HWND dlg, ULONG id, PCSZ text) {
  return WinSetWindowText(WinWindowFromID(dlg, id), text);
}

ULONG WinQueryDlgItemText(HWND dlg, ULONG id, LONG cch, char *buf) {
  return (ULONG)WinQueryWindowText(WinWindowFromID(dlg, id), cch, buf);
}

BOOL WinSetDlgItemShort(HWND dlg, ULONG id, USHORT value, BOOL fSigned) {
  // The same 16 bits read two ways: 65535 is shown as "-1" when signed and as "65535" otherwise.
  std::string t = fSigned ? std::to_string((SHORT)value) : std::to_string(value);
  return WinSetDlgItemText(dlg, id, t.c_str());
}

BOOL WinQueryDlgItemShort(HWND dlg, ULONG id, SHORT *pResult, BOOL fSigned) {
  HWND h = WinWindowFromID(dlg, id);
  if (!h || !pResult) return FALSE;
  char buf[64];
  WinQueryWindowText(h, sizeof buf, buf);
  char *end = nullptr;
  long v = std::strtol(buf, &end, 10);
  // strtol skips leading blanks and stops at the first character that is no digit, so "12ab"
  // yields 12. Only text that does not begin with a number fails here.
  if (end == buf) return FALSE;
  // The range depends on fSigned. An unsigned 40000 passes and is stored as the SHORT -25536,
  // which the caller casts back to USHORT. On failure *pResult is left untouched.
  if (fSigned ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return FALSE;
  *pResult = (SHORT)v;
  return TRUE;
}

MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinSendMsg(WinWindowFromID(dlg, id), msg, mp1, mp2);
}

BOOL WinEnableControl(HWND dlg, ULONG id, BOOL fEnable) {
  return WinEnableWindow(WinWindowFromID(dlg, id), fEnable);
}

BOOL WinMapDlgPoints(HWND dlg, POINTL *pts, ULONG n, BOOL toWindow) {
  if (!windowSystem() || !pts) return FALSE;
  (void)dlg;  // the units are the same for every dialog
  FONTMETRICS fm{};
  windowSystem()->backend->fontMetrics(pmParseFont(""), &fm);
  // The floor of 1 keeps the divisions below from dividing by zero if the metrics come back empty.
  LONG cw = std::max<LONG>(1, fm.lAveCharWidth), ch = std::max<LONG>(1, fm.lMaxBaselineExt);
  for (ULONG i = 0; i < n; i++) {
    if (toWindow) {
      // Multiplying first keeps the precision, but the division still truncates. With cw 6, 10
      // units become 15 pixels and convert back to 10, while 3 units become 4 pixels and convert
      // back to 2.
      pts[i].x = pts[i].x * cw / 4;
      pts[i].y = pts[i].y * ch / 8;
    } else {
      pts[i].x = pts[i].x * 4 / cw;
      pts[i].y = pts[i].y * 8 / ch;
    }
  }
  return TRUE;
}

MRESULT WinDefDlgProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_COMMAND: {
      USHORT id = SHORT1FROMMP(mp1);
      if (id == DID_OK || id == DID_CANCEL) WinDismissDlg(h, id);
      return MRVOID;
    }
    case WM_CLOSE:
      // Closing becomes a Cancel command, so a dialog procedure that handles DID_CANCEL covers
      // both ways out.
      WinPostMsg(h, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return MRVOID;
    case WM_INITDLG:
      // FALSE tells WinLoadDlg that the procedure has not set the focus, which leaves the choice
      // to it.
      return MRFROMLONG(FALSE);
    case WM_SIZE:
      layoutFrame(h);
      return MRVOID;
    case WM_CONTROL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      return MRVOID;
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

// ---- dialogs
HWND WinLoadDlg(HWND parent, HWND owner, PFNWP proc, HMODULE, ULONG idDlg, PVOID params) {
  State *s = windowSystem();
  const DLGTEMPLATEDEF *t = WinQueryDlgTemplate(idDlg);
  if (!s || !t) return 0;
  if (parent == 0) parent = HWND_DESKTOP;
  // Dialog units are those of the system's default font, whatever font the dialog
  // shows its texts in: a template's texts were sized with that font's units.
  FONTMETRICS fm{};
  s->backend->fontMetrics(pmParseFont(""), &fm);
  LONG cw = std::max<LONG>(1, fm.lAveCharWidth), ch = std::max<LONG>(1, fm.lMaxBaselineExt);
  auto px = [cw](LONG v) { return v * cw / 4; };
  auto py = [ch](LONG v) { return v * ch / 8; };
  LONG x = px(t->x), y = py(t->y);
  // The title bar goes on top of the template's area, so that no control of it lies
  // under the title bar.
  LONG title = (t->flCreate & FCF_TITLEBAR) ? WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) : 0;
  // A desktop dialog with an owner is placed relative to the owner's top frame. Otherwise the
  // template's position is used as it stands.
  if (parent == HWND_DESKTOP && findWindow(owner)) {
    SWP o;
    WinQueryWindowPos(pmTopFrame(owner), &o);
    x += o.x;
    y += o.y;
  }
  // WS_VISIBLE is held back until the controls exist and WM_INITDLG has run; the end of this
  // function then shows the window.
  HWND d = WinCreateWindow(parent, WC_FRAME, t->title, t->flStyle & ~WS_VISIBLE, x, y, px(t->cx), py(t->cy) + title,
                           owner, HWND_TOP, idDlg, nullptr, nullptr);
  Win *dw = findWindow(d);
  if (!dw) return 0;
  dw->isDialog = true;
  dw->fcf = t->flCreate;
  // Installed only after WinCreateWindow has returned, so proc does not see what the frame is sent
  // during its creation.
  dw->proc = proc ? proc : WinDefDlgProc;
  if (t->font) WinSetPresParam(d, PP_FONTNAMESIZE, (ULONG)std::strlen(t->font) + 1, (PVOID)t->font);
  for (ULONG i = 0; i < t->count; i++) {
    const DLGCONTROLDEF &c = t->controls[i];
    WinCreateWindow(d, c.cls, c.text, c.style, px(c.x), py(c.y), px(c.cx), py(c.cy), d, HWND_TOP, c.id,
                    nullptr, nullptr);
  }
  HWND first = firstTabStop(d);
  MRESULT r = WinSendMsg(d, WM_INITDLG, MPFROMHWND(first), params);
  // The procedure may have destroyed the dialog during WM_INITDLG, so the handle is looked up
  // again and dw must not be used from here on.
  if (!findWindow(d)) return 0;
  // A nonzero reply means the procedure chose the focus itself. The tab stop is searched for anew
  // because WM_INITDLG may have enabled, disabled or created controls.
  if (!r && !focusWithin(d)) WinSetFocus(HWND_DESKTOP, firstTabStop(d) ? firstTabStop(d) : d);
  if (t->flStyle & WS_VISIBLE) WinShowWindow(d, TRUE);
  return d;
}

ULONG WinProcessDlg(HWND d) {
  State *s = windowSystem();
  Win *w = findWindow(d);
  if (!s || !w) return DID_ERROR;
  HWND owner = w->owner;
  HWND ownerFrame = pmTopFrame(owner);
  bool disabled = false;
  // Remembers whether this call did the disabling, so that an owner that was already disabled
  // stays so afterwards.
  if (findWindow(owner) && WinIsWindowEnabled(owner)) {
    WinEnableWindow(owner, FALSE);
    disabled = true;
  }
  w->modal = true;
  w->dismissed = false;
  notify(d, CHG_MODAL);
  WinSetWindowPos(d, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
  if (findWindow(d) && !focusWithin(d)) {
    HWND f = firstTabStop(d);
    WinSetFocus(HWND_DESKTOP, f ? f : d);
  }
  QMSG q;
  // Looked up on every turn, since a dispatched message may destroy the dialog and leave w
  // dangling.
  while ((w = findWindow(d)) && !w->dismissed) {
    if (!WinGetMsg(0, &q, 0, 0, 0)) {
      // WinGetMsg returns FALSE on WM_QUIT. A quit for the dialog itself ends just the dialog and
      // is not passed on; one for an unrelated window is dispatched and the loop continues.
      if (q.hwnd == 0 || q.hwnd == ownerFrame || q.hwnd == d) {
        // Ends the dialog; the outer loop gets the quit too.
        if (q.hwnd == 0) {
          WinPostQueueMsg(0, WM_QUIT, q.mp1, q.mp2);
        } else if (q.hwnd != d) {
          WinPostMsg(q.hwnd, WM_QUIT, q.mp1, q.mp2);
        }
        w->dismissed = true;
        w->result = DID_ERROR;
        break;
      }
    }
    WinDispatchMsg(0, &q);
  }
  ULONG result = DID_ERROR;
  // If the dialog was destroyed inside the loop, the result remains DID_ERROR.
  if ((w = findWindow(d))) {
    result = w->result;
    w->modal = false;
    notify(d, CHG_MODAL);
    WinShowWindow(d, FALSE);
  }
  if (disabled && findWindow(owner)) WinEnableWindow(owner, TRUE);
  // The owner takes the focus only if the focus window is gone or still inside the dialog; a
  // window elsewhere that has gained it keeps it.
  if (findWindow(owner) && (!findWindow(s->focus) || focusWithin(d))) WinSetFocus(HWND_DESKTOP, owner);
  return result;
}

ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE hmod, ULONG idDlg, PVOID params) {
  HWND d = WinLoadDlg(parent, owner, proc, hmod, idDlg, params);
  if (!d) return DID_ERROR;
  ULONG r = WinProcessDlg(d);
  WinDestroyWindow(d);
  return r;
}

BOOL WinDismissDlg(HWND d, ULONG result) {
  Win *w = findWindow(d);
  if (!w) return FALSE;
  // Dismissing only marks and hides the window. The loop in WinProcessDlg sees the flag at its
  // next test and returns the result; destroying the window is left to the caller, as WinDlgBox
  // does.
  w->dismissed = true;
  w->result = result;
  WinShowWindow(d, FALSE);
  return TRUE;
}
