// The main window: procedure, layout and placement in the settings file.
#include "app/mainwnd.h"

#include <cstdio>

#include "app/desktopsession.h"
#include "app/logdraw.h"
#include "app/shell.h"
#include "app/yield.h"
#include "dialogs/configdlg.h"
#include "dialogs/contribdlg.h"
#include "install/installpicture.h"
#include "ops/fetch.h"
#include "ops/newstips.h"
#include "resources/ids.h"
#include "scheduler/pass.h"
#include "settings/config.h"
#include "settings/routines.h"

// The smallest width and height of the main frame, in pixels.
static const LONG MINSIZE = 200;

// Fills swp from the settings file, with the defaults given here for missing keys. Only the size
// is corrected; the position is used as it was read.
void readsizefromcfg(SWP *swp, const char *cname) {
  char value[10];
  RWConfig(value, sizeof value, "WindowLeft", "80", cname);
  swp->x = val(value);
  RWConfig(value, sizeof value, "WindowTop", "137", cname);
  swp->y = val(value);
  RWConfig(value, sizeof value, "WindowWidth", "456", cname);
  swp->cx = val(value);
  RWConfig(value, sizeof value, "WindowHeight", "260", cname);
  swp->cy = val(value);
  // A stored size the window cannot take (a hand-edited or damaged file: a word, a
  // negative number, a size from a larger screen) is brought between the 200-pixel
  // minimum and the screen, and stored so.
  LONG maxcx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), maxcy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // The minimum is applied first, then the screen: on a screen 1920 wide a stored 50 becomes 200
  // and a stored 5000 becomes 1920.
  LONG cx = swp->cx < MINSIZE ? MINSIZE : swp->cx, cy = swp->cy < MINSIZE ? MINSIZE : swp->cy;
  // A screen size below the minimum, such as 0 from a failed query, is ignored; otherwise it would
  // undo the minimum just applied.
  if (maxcx >= MINSIZE && cx > maxcx) cx = maxcx;
  if (maxcy >= MINSIZE && cy > maxcy) cy = maxcy;
  // The file is written only when something was corrected, so an ordinary start leaves it alone.
  if (cx != swp->cx || cy != swp->cy) {
    swp->cx = cx;
    swp->cy = cy;
    writesizetocfg(swp, cname);
  }
}

void writesizetocfg(const SWP *swp, const char *cname) {
  char value[20];
  snprintf(value, sizeof value, "%d", (int)swp->x);
  Write_Config("WindowLeft", value, cname);
  snprintf(value, sizeof value, "%d", (int)swp->y);
  Write_Config("WindowTop", value, cname);
  snprintf(value, sizeof value, "%d", (int)swp->cx);
  Write_Config("WindowWidth", value, cname);
  snprintf(value, sizeof value, "%d", (int)swp->cy);
  Write_Config("WindowHeight", value, cname);
}

void savewinpos() {
  SWP swp;
  // Without a position swp holds nothing usable, so the stored placement is kept.
  if (!WinQueryWindowPos(hwndMainFrame, &swp)) return;
  writesizetocfg(&swp, "zorvik.cfg");
}

// Lays out the child windows for a client area whose width is in the low half of size and height
// in the high half. At 456 by 260 the activity list is 446 by 100 and the quote pane below it 446
// by 130, which leaves a margin of 5. The list keeps its height; the quote pane takes up the
// change.
void resize(HWND hwnd, MPARAM size) {
  LONG w = SHORT1FROMMP(size), h = SHORT2FROMMP(size);
  WinSetWindowPos(WinWindowFromID(hwnd, IDW_VERSION), HWND_TOP, w - 140, 5, 150, FONTHEIGHT, SWP_MOVE | SWP_SIZE | SWP_ZORDER);
  WinSetWindowPos(WinWindowFromID(hwnd, IDW_LOG), NULLHANDLE, 5, 20, w - 10, 100, SWP_MOVE | SWP_SIZE);
  WinSetWindowPos(WinWindowFromID(hwnd, IDW_QUOTE), NULLHANDLE, 5, 125, w - 10, h - 130, SWP_MOVE | SWP_SIZE);
  // Each layout also stores the frame's placement, so a new size is kept even if the program does
  // not close normally.
  savewinpos();
}

void configurezorvik() { WinDlgBox(HWND_DESKTOP, hwndMainFrame, ConfigDlgProc, NULLHANDLE, IDD_CONFIGURE, nullptr); }

void donate() {
  // The dialog's own set-up clears it once its first type button is ticked.
  initting = 1;
  WinDlgBox(HWND_DESKTOP, hwndMainFrame, DonateDlgProc, NULLHANDLE, IDD_DONATE, nullptr);
}

void addcat() { WinDlgBox(HWND_DESKTOP, hwndMainFrame, AddCatDlgProc, NULLHANDLE, IDD_ADDCATEGORY, nullptr); }

void sendcomment() { WinDlgBox(HWND_DESKTOP, hwndMainFrame, SendCommentDlgProc, NULLHANDLE, IDD_COMMENT, nullptr); }

// Runs with the hold taken by the WM_COMMAND case, so timer passes and further commands are turned
// away until it returns.
static void command(HWND hwnd, USHORT id) {
  switch (id) {
    case IDM_COPY:
      WinSendMsg(WinWindowFromID(hwnd, IDW_QUOTE), MLM_COPY, MPVOID, MPVOID);
      break;
    case IDM_HELP_ABOUT:
      about();
      break;
    case IDM_FILE_EXIT:
      // Set before the close is posted, because sessionclosetotray reads it and would otherwise be
      // free to hide the window instead of ending the program.
      exitrequested = 1;
      WinPostMsg(hwndMainFrame, WM_CLOSE, MPVOID, MPVOID);
      break;
    case IDM_GETNEWQUOTE: {
      message("Please Wait. Connecting to server.", hwndMain);
      LONG rc = tripquote(0);
      message(nullptr, hwndMain);
      // Called for failures too: the result decides which notification is shown, if any.
      sessionquotedone(rc);
      break;
    }
    case IDM_HELP_NEWS:
    case IDM_HELP_TIPS:
      message("Please Wait. Connecting to server.", hwndMain);
      if (id == IDM_HELP_NEWS) {
        getnews();
      } else {
        gettips();
      }
      message(nullptr, hwndMain);
      // The new text shows from its start.
      WinSendDlgItemMsg(hwndMain, IDW_QUOTE, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
      break;
    case IDM_FILE_CONFIGURE:
      configurezorvik();
      break;
    case IDM_INTERACTION_DONATE:
      donate();
      break;
    case IDM_INTERACTION_ADDCATEGORY:
      addcat();
      break;
    case IDM_INTERACTION_COMMENT:
      sendcomment();
      break;
    default:
      break;
  }
}

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CLOSE:
      // Hiding skips both the saving and the default handling, so the program goes on running.
      if (sessionclosetotray()) {
        // The tray icon brings it back.
        WinShowWindow(hwndMainFrame, FALSE);
        return MRVOID;
      }
      // Saved before the default handling, while the frame can still be asked for its position.
      savewinpos();
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_PAINT:
      MainPaint(hwnd);
      return MRVOID;
    case WM_DRAWITEM:
      // Other control ids leave the switch and get the default handling.
      if (SHORT1FROMMP(mp1) == IDW_LOG) return MRFROMLONG(medraw(hwnd, mp1, mp2));
      break;
    case WM_MEASUREITEM:
      if (SHORT1FROMMP(mp1) == IDW_LOG) return mesize(hwnd);
      break;
    case WM_WAKE:
    case WM_TIMER:
      // A tick or wake-up that comes during a fetch or command is dropped, not queued; the next
      // one starts the pass. Without this test a pass that serves messages could start a second
      // one inside itself.
      if (handlingtimer(3) == 0) {
        handlingtimer(1);
        handletimer();
        handlingtimer(0);
      }
      return MRVOID;
    case WM_SIZE: {
      USHORT cx = SHORT1FROMMP(mp2), cy = SHORT2FROMMP(mp2);
      // A client area this small is neither laid out nor stored, so it cannot replace the last
      // useful size in the settings file.
      if (cx < 90 || cy < 60) return MRVOID;
      SWP swp;
      WinQueryWindowPos(hwndMainFrame, &swp);
      // This measures the whole frame, while cx and cy above are the client area. A frame 150 high
      // is set to 200, and the layout is left to the size message that change brings.
      if (swp.cy < MINSIZE) {
        WinSetWindowPos(hwndMainFrame, NULLHANDLE, 0, 0, swp.cx, MINSIZE, SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
        return MRVOID;
      }
      resize(hwnd, mp2);
      return MRVOID;
    }
    case WM_TRAYTOGGLE:
      sessiontogglewindow();
      return MRVOID;
    case WM_MONITORSCHANGED:
      relayoutbackground();  // no transfer: safe also while one runs
      return MRVOID;
    case WM_SCHEMECHANGED:
      sessionschemechanged();  // no transfer either
      return MRVOID;
    case WM_TRAYPREVIOUS:
      // No hold is taken here: sessionprevious tests and takes it itself, and would refuse the
      // step if it were already held.
      sessionprevious(LONGFROMMP(mp1));
      return MRVOID;
    case WM_COMMAND:
      // While the hold is on, a menu command is dropped without a message; it does not run later.
      if (handlingtimer(3) != 1) {
        handlingtimer(1);
        command(hwnd, SHORT1FROMMP(mp1));
        handlingtimer(0);
      }
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
