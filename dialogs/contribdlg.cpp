// The contribution dialogs: donate a file, add a category, send a comment.
#include "dialogs/contribdlg.h"

#include "app/shell.h"
#include "dialogs/configdlg.h"
#include "ops/catlist.h"
#include "ops/contrib.h"
#include "resources/ids.h"

// Runs three dialogs that collect input and hand it to an operation. Each procedure prepares its
// controls on WM_INITDLG; on OK it calls its go function and dismisses the dialog only when that
// returns 1, so any other result leaves the input on screen. The donate dialog also has a category
// list, which loadupforthisbutton fills for the type chosen. That function shares initting with
// the configuration dialog and returns without fetching while it is 1.
void loadupforthisbutton(HWND hDlg, LONG typegroup) {
  if (initting == 1) return;
  getcatlist(hDlg, WinWindowFromID(hDlg, IDC_CATEGORIES), typegroup);
}

MRESULT DonateDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      // Should ticking the box from code send BN_CLICKED back here, initting at 1 keeps the
      // WM_CONTROL branch from fetching a list during setup.
      initting = 1;
      WinCheckButton(hwndDlg, IDC_TYPE_QUOTE, 1);
      initting = 0;
      return MRFROMLONG(FALSE);
    case WM_CONTROL: {
      USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (code == BN_CLICKED) {
        if (id == IDC_TYPE_QUOTE) loadupforthisbutton(hwndDlg, KIND_QUOTE);
        if (id == IDC_TYPE_SOUND) loadupforthisbutton(hwndDlg, KIND_SOUND);
        if (id == IDC_TYPE_PICTURE) loadupforthisbutton(hwndDlg, KIND_PICTURE);
      }
      return MRVOID;
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDC_OK:
          if (godonatefile(hwndDlg) == 1) WinDismissDlg(hwndDlg, 1);
          break;
        case IDC_CANCEL:
          WinDismissDlg(hwndDlg, 0);
          break;
        case IDC_REFRESH: {
          // 0 stands for no type ticked and leads to the error message instead of a fetch.
          LONG type = 0;
          if (WinQueryButtonCheckstate(hwndDlg, IDC_TYPE_QUOTE)) type = KIND_QUOTE;
          if (WinQueryButtonCheckstate(hwndDlg, IDC_TYPE_SOUND)) type = KIND_SOUND;
          if (WinQueryButtonCheckstate(hwndDlg, IDC_TYPE_PICTURE)) type = KIND_PICTURE;
          if (type == 0) {
            error("Select a category type.");
          } else {
            CATDATA cd;
            cd.itemtype = 0;
            cd.cl = nullptr;
            setcatdatatype(&cd, type);
            // Comes before the reload, in the same order as the refresh in the configuration
            // dialog.
            killcd(&cd);
            loadupforthisbutton(hwndDlg, type);
          }
          break;
        }
        default:
          // Escape's cancel command and the system menu's Close among them.
          break;
      }
      // Commands end here because WinDefDlgProc would dismiss the dialog on WM_COMMAND, even after
      // an operation that did not return 1.
      return MRVOID;
    default:
      return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
  }
}

MRESULT AddCatDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      WinSendDlgItemMsg(hwndDlg, IDC_CATEGORYNAME, EM_SETTEXTLIMIT, MPFROMSHORT(45), MPVOID);
      // Needs no initting guard: this procedure does not handle WM_CONTROL, so ticking the box
      // fetches nothing.
      WinCheckButton(hwndDlg, IDC_TYPE_QUOTE, 1);
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDC_OK:
          if (goaddcategory(hwndDlg) == 1) WinDismissDlg(hwndDlg, 1);
          break;
        case IDC_CANCEL:
          WinDismissDlg(hwndDlg, 0);
          break;
        default:
          break;
      }
      return MRVOID;
    default:
      return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
  }
}

MRESULT SendCommentDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      HWND field = WinWindowFromID(hwndDlg, IDC_COMMENT);
      WinSendMsg(field, MLM_SETTEXTLIMIT, MPFROMLONG(5000), MPVOID);
      // WinSubclassWindow returns the procedure the field had before; it is kept because
      // commenthandler now receives the field's messages first.
      oldcommentbox = WinSubclassWindow(field, commenthandler);
      return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDC_OK:
          if (gosendcomment(hwndDlg) == 1) WinDismissDlg(hwndDlg, 1);
          break;
        case IDC_CANCEL:
          WinDismissDlg(hwndDlg, 0);
          break;
        // The edit commands are passed on to the comment field and leave the dialog open.
        case IDM_COPY:
          WinSendDlgItemMsg(hwndDlg, IDC_COMMENT, MLM_COPY, MPVOID, MPVOID);
          break;
        case IDM_CUT:
          WinSendDlgItemMsg(hwndDlg, IDC_COMMENT, MLM_CUT, MPVOID, MPVOID);
          break;
        case IDM_PASTE:
          WinSendDlgItemMsg(hwndDlg, IDC_COMMENT, MLM_PASTE, MPVOID, MPVOID);
          break;
        default:
          break;
      }
      return MRVOID;
    default:
      return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
  }
}
