// The shell's shared windows and fonts, notice boxes, the About box and the pop-up menus of
// the two edit fields.
#include "app/shell.h"
#include "resources/ids.h"

char szAppName[30] = "Zorvik";
HAB hab = NULLHANDLE;
HMQ hmq = NULLHANDLE;
HWND hwndMainFrame = NULLHANDLE;
HWND hwndMain = NULLHANDLE;
ULONG timerid = 0;
SWP startswp;
LONG FONTHEIGHT = 12;
PFNWP oldebox = nullptr;
PFNWP oldcommentbox = nullptr;

// The pop-up menus of the two edit fields: loaded at each request, the former one released.
static HWND popupmenu = NULLHANDLE;

// Returns the window so that a create call can be wrapped directly. FONTHEIGHT is one value for
// the whole process: resize and medraw use 13 from then on.
HWND fontup(HWND hwnd) {
  FONTHEIGHT = 13;
  // The length counts the closing zero: the six characters of "8.Helv" and one more make 7.
  WinSetPresParam(hwnd, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv");
  return hwnd;
}

HWND fontbig(HWND hwnd) {
  WinSetPresParam(hwnd, PP_FONTNAMESIZE, 8, (PVOID) "12.Helv");
  return hwnd;
}

void MainPaint(HWND hwnd) {
  RECTL rcl;
  // rcl receives the area that needs painting. WinEndPaint has to follow, or the area stays
  // invalid and WM_PAINT keeps coming.
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &rcl);
  WinFillRect(hps, &rcl, SYSCLR_WINDOW);
  WinEndPaint(hps);
}

void DisplayMessage(const char *title, const char *text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, title, IDD_NOTICE, MB_OK | MB_NOICON | MB_SYSTEMMODAL | MB_MOVEABLE);
}

void error(const char *text) { DisplayMessage(szAppName, text); }

void about() {
  WinMessageBox(HWND_DESKTOP, hwndMainFrame,
                "Zorvik Client for OS/2\n"
                "Version 1.30 2/28/98\n"
                "Keeps your desktop supplied with quotes, pictures and sounds\n"
                "from a Zorvik server, on your schedule.\n",
                "Zorvik", IDD_MESSAGEBOX, MB_OK | MB_NOICON | MB_APPLMODAL);
}

static void popup(HWND field, HWND owner, ULONG menuid, MPARAM where) {
  // WinPopupMenu returns while the menu is still open, so the menu cannot be destroyed after that
  // call; it goes at the next request instead.
  if (popupmenu) WinDestroyWindow(popupmenu);
  popupmenu = WinLoadMenu(owner, NULLHANDLE, menuid);
  if (!popupmenu) return;
  fontup(popupmenu);
  // The casts keep the sign: 0xFFF6 is -10, not 65526, for a point left of or below the field.
  WinPopupMenu(field, owner, popupmenu, (SHORT)SHORT1FROMMP(where), (SHORT)SHORT2FROMMP(where), 0,
               PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1);
}

MRESULT ebhandler(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTEXTMENU) popup(hwnd, hwndMain, IDR_QUOTEMENU, mp1);
  // Messages that arrive before the result of WinSubclassWindow is stored find oldebox null and go
  // to the default procedure.
  return oldebox ? oldebox(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT commenthandler(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTEXTMENU) popup(hwnd, WinQueryWindow(hwnd, QW_PARENT), IDR_COMMENTMENU, mp1);
  return oldcommentbox ? oldcommentbox(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

