// The contribution dialogs: donate a file, add a category, send a comment.
#include "dialogs/contribdlg.h"

#include "app/shell.h"
#include "dialogs/configdlg.h"
#include "ops/catlist.h"
#include "ops/contrib.h"

void loadupforthisbutton(HWND hDlg, LONG typegroup) {
  if (initting == 1) return;
  getcatlist(hDlg, WinWindowFromID(hDlg, 405), typegroup);
}

MRESULT DonateDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      initting = 1;
      WinCheckButton(hwndDlg, 101, 1);
      initting = 0;
      return MRFROMLONG(FALSE);
    case WM_CONTROL: {
      USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (code == BN_CLICKED) {
        if (id == 101) loadupforthisbutton(hwndDlg, 1);
        if (id == 102) loadupforthisbutton(hwndDlg, 3);
        if (id == 103) loadupforthisbutton(hwndDlg, 2);
      }
      return MRVOID;
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case 420:
          if (godonatefile(hwndDlg) == 1) WinDismissDlg(hwndDlg, 1);
          break;
        case 419:
          WinDismissDlg(hwndDlg, 0);
          break;
        case 417: {
          LONG type = 0;
          if (WinQueryButtonCheckstate(hwndDlg, 101)) type = 1;
          if (WinQueryButtonCheckstate(hwndDlg, 102)) type = 3;
          if (WinQueryButtonCheckstate(hwndDlg, 103)) type = 2;
          if (type == 0) {
            error("Select a category type.");
          } else {
            CATDATA cd;
            cd.itemtype = 0;
            cd.cl = nullptr;
            setcatdatatype(&cd, type);
            killcd(&cd);
            loadupforthisbutton(hwndDlg, type);
          }
          break;
        }
        default:
          // Escape's cancel command and the system menu's Close among them.
          break;
      }
      return MRVOID;
    default:
      return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
  }
}

MRESULT AddCatDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      WinSendDlgItemMsg(hwndDlg, 104, EM_SETTEXTLIMIT, MPFROMSHORT(45), MPVOID);
      WinCheckButton(hwndDlg, 101, 1);
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case 420:
          if (goaddcategory(hwndDlg) == 1) WinDismissDlg(hwndDlg, 1);
          break;
        case 419:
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
      HWND field = WinWindowFromID(hwndDlg, 301);
      WinSendMsg(field, MLM_SETTEXTLIMIT, MPFROMLONG(5000), MPVOID);
      oldcommentbox = WinSubclassWindow(field, commenthandler);
      return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case 420:
          if (gosendcomment(hwndDlg) == 1) WinDismissDlg(hwndDlg, 1);
          break;
        case 419:
          WinDismissDlg(hwndDlg, 0);
          break;
        case 500:
          WinSendDlgItemMsg(hwndDlg, 301, MLM_COPY, MPVOID, MPVOID);
          break;
        case 511:
          WinSendDlgItemMsg(hwndDlg, 301, MLM_CUT, MPVOID, MPVOID);
          break;
        case 512:
          WinSendDlgItemMsg(hwndDlg, 301, MLM_PASTE, MPVOID, MPVOID);
          break;
        default:
          break;
      }
      return MRVOID;
    default:
      return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
  }
}
