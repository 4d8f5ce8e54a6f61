// Start-up, the message loop and the exit routine.
#include "app/startup.h"

#include <strings.h>

#include <cstring>

#include "app/mainwnd.h"
#include "app/shell.h"
#include "app/yield.h"
#include "install/soundlib.h"
#include "log/actlog.h"
#include "net/tcpip.h"
#include "platform/dos/dos.h"
#include "platform/pm/backend.h"
#include "platform/pm/fltk/fltk_backend.h"
#include "resources/resources.h"
#include "settings/clientconfig.h"

static int startmin = 0;    // "/N": start minimised, behind the other windows
static int startquiet = 0;  // "/Q": no start and exit sounds

void settitle() {
  WinSetWindowText(WinWindowFromID(hwndMain, 1),
                   "Zorvik for OS/2\n"
                   "Version 1.30\n"
                   "Made by the Zorvik project.\n"
                   "Questions and comments: use \"Send a comment or tip\" in the Interaction menu.\n"
                   "\"this software is based in part on the work of the Independent JPEG Group\"\n"
                   "A small part.\n");
}

void ExitProc(ULONG) {
  if (WinIsWindow(hab, hwndMainFrame)) WinDestroyWindow(hwndMainFrame);
  WinStopTimer(hab, hwndMain, timerid);
  freemmpm2();
  freetcpip();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  DosExitList(EXLST_EXIT, nullptr);
}

// Shows the failure text and ends the process with end code 1 (the exit list still runs).
[[noreturn]] static void stopwith(const char *text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, nullptr, 1001, MB_OK | MB_ICONHAND);
  DosExit(EXIT_PROCESS, 1);
}

int zorvikstart(int argc, char **argv) {
  bool headless = false;
  for (int i = 1; i < argc; i++) {
    if (strcasecmp(argv[i], "/N") == 0) startmin = 1;
    if (strcasecmp(argv[i], "/Q") == 0) startquiet = 1;
    if (strcmp(argv[i], "--headless") == 0) headless = true;
  }

  pm::Backend *backend = pm::pmChooseBackend(headless, pmCreateFltkBackend);
  // Run as a service, the activity log also goes to standard output.
  mclogecho = backend->isHeadless() ? 1 : 0;

  DosProvisionDriveC();
  hab = WinInitialize(0);
  hmq = WinCreateMsgQueue(hab, 0);

  if (DosExitList(EXLST_ADD, ExitProc) != NO_ERROR) stopwith("Cannot load Exit List processor.");

  registerresources();
  if (!WinRegisterClass(hab, szAppName, MainWndProc, CS_CLIPCHILDREN | CS_SIZEREDRAW, 0)) {
    stopwith("Initialization failed.");
  }
  if (!WinRegisterClass(hab, "msgwnd", msgProc, CS_CLIPCHILDREN | CS_SIZEREDRAW, 0)) {
    stopwith("Initialization failed.");
  }

  ULONG flFrame = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                  FCF_TASKLIST | FCF_ICON;
  hwndMainFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flFrame, szAppName, szAppName, WS_VISIBLE, NULLHANDLE, 1,
                                     &hwndMain);
  if (!hwndMainFrame) stopwith("Failed to create main window.");
  // SIGINT and SIGTERM close the main window as the window list would. Taken from
  // here on, so a signal during the rest of start-up is not lost: the close waits
  // in the queue for the message loop.
  WinCloseOnSignal(hwndMainFrame);
  fontup(hwndMainFrame);

  fontup(WinCreateWindow(hwndMain, WC_STATIC, "Zorvik for OS/2 V1.30", WS_VISIBLE | SS_TEXT, 0, 0, 0, 0,
                         NULLHANDLE, HWND_TOP, 11, nullptr, nullptr));
  fontup(WinCreateWindow(hwndMain, WC_LISTBOX, "", WS_VISIBLE | LS_OWNERDRAW, 0, 0, 0, 0, hwndMainFrame, HWND_TOP, 2,
                         nullptr, nullptr));
  HWND quote = fontup(WinCreateWindow(hwndMain, WC_MLE, "",
                                      WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL | MLS_READONLY |
                                          MLS_IGNORETAB,
                                      0, 0, 0, 0, hwndMainFrame, HWND_TOP, 1, nullptr, nullptr));
  oldebox = WinSubclassWindow(quote, ebhandler);

  settitle();
  // The trailer line (shown from the settings file) comes here once it lands.

  readsizefromcfg(&startswp, "zorvik.cfg");
  WinSetWindowPos(hwndMainFrame, HWND_TOP, startswp.x, startswp.y, startswp.cx, startswp.cy,
                  SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);

  getclientconfig("zorvik.cfg");

  if (startmin) WinSetWindowPos(hwndMainFrame, HWND_BOTTOM, 0, 0, 0, 0, SWP_MINIMIZE | SWP_ZORDER);

  loadtcpip();
  if (sock_init() != 0) stopwith("Sock init failed. INET.SYS probably is not running.");

  loadmmpm2();
  if (!startquiet) introexit(0);

  timerid = WinStartTimer(hab, hwndMain, 1, 60000);
  return 0;
}

int zorvikrun() {
  QMSG qmsg;
  for (;;) {
    if (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) {
      WinDispatchMsg(hab, &qmsg);
      continue;
    }
    // Only a quit for the main frame (or for no window) ends the program; the one that
    // closing the transfer status window leaves behind does not.
    if (qmsg.hwnd == NULLHANDLE || qmsg.hwnd == hwndMainFrame) break;
    WinDispatchMsg(hab, &qmsg);
  }
  if (!startquiet) introexit(1);
  return 0;
}

int zorvikmain(int argc, char **argv) {
  int rc = zorvikstart(argc, argv);
  if (rc != 0) return rc;
  return zorvikrun();
}
