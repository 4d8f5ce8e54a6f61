// Start-up, the message loop and the exit routine.
#include "app/startup.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/control.h"
#include "app/desktopsession.h"
#include "app/mainwnd.h"
#include "app/neveragain.h"
#include "app/shell.h"
#include "app/yield.h"
#include "history/favourites.h"
#include "history/hook.h"
#include "install/soundlib.h"
#include "log/actlog.h"
#include "log/diaglog.h"
#include "net/tcpip.h"
#include "platform/dos/dos.h"
#include "platform/dos/trace.h"
#include "platform/pm/backend.h"
#include "platform/pm/fltk/fltk_backend.h"
#include "platform/wps/monwatch.h"
#include "platform/wps/wps.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "scheduler/pickcategory.h"
#include "scheduler/trailer.h"
#include "settings/clientconfig.h"
#include "settings/config.h"

static int startmin = 0;       // "/N": start minimised, behind the other windows
static int startquiet = 0;     // "/Q": no start and exit sounds
static int startheadless = 0;  // "--headless" (also --trigger and --pass): no window on the screen
static LONG runitem = -1;      // "--trigger ITEM": the item's row; the run ends after it
static int runpass = 0;        // "--pass": one scheduler pass, then the run ends
static LONG previousrow = -1;  // "--previous ITEM": the item's row; its earlier content is put back
static LONG keeprow = -1;      // "--keep ITEM": the item's row; its content is kept as a favourite
static LONG neverrow = -1;     // "--never-again ITEM": the item's row; its content never comes again

// The item names, indented, in lines of at most 80 characters.
static void printitems(FILE *out) {
  int col = 0;
  for (LONG i = 0; configtbl[i].itemname != nullptr; i++) {
    int len = (int)strlen(configtbl[i].itemname);
    if (col > 0 && col + 1 + len > 80) {
      fprintf(out, "\n");
      col = 0;
    }
    col += fprintf(out, "%s%s", col ? " " : "  ", configtbl[i].itemname);
  }
  fprintf(out, "\n");
}

static void printhelp() {
  printf(
      "Usage: zorvik [/N] [/Q] [--headless]\n"
      "       zorvik --trigger ITEM\n"
      "       zorvik --pass\n"
      "       zorvik --previous ITEM\n"
      "       zorvik --keep ITEM\n"
      "       zorvik --never-again ITEM\n"
      "       zorvik --help | --version\n"
      "Keeps the desktop supplied with quotes, pictures and sounds from a Zorvik server.\n"
      "The settings file zorvik.cfg is read from the current directory.\n"
      "\n"
      "  /N              start minimised, behind the other windows\n"
      "  /Q              quiet: no start and exit sounds\n"
      "  --headless      no window, even when a display is there; the activity lines go\n"
      "                  to standard output\n"
      "  --trigger ITEM  fetch one item's content now, without a window, as \"Trigger this\n"
      "                  item now\" does (the item's schedule is left as it is); print the\n"
      "                  activity lines and end with 0 when the content arrived and was\n"
      "                  installed, 1 otherwise\n"
      "  --pass          run one scheduler pass without a window, then end (for cron or a\n"
      "                  systemd timer)\n"
      "                  --trigger and --pass end with 3 when zorvik.cfg could not store\n"
      "                  what the run changed (a read-only file or folder: the activity\n"
      "                  lines say so), so the next run does not know of it\n"
      "  --previous ITEM put back the item's content before the current one from its\n"
      "                  history, without the server (again goes further back); end with\n"
      "                  0 when it is back, 1 when there is nothing to go back to or it\n"
      "                  failed\n"
      "  --keep ITEM     copy the item's content shown now into its favourites; end\n"
      "                  with 0 when it is kept, 1 when there is nothing to keep or it\n"
      "                  failed\n"
      "  --never-again ITEM\n"
      "                  take the item's content shown now away and never show (or play)\n"
      "                  it again: a later fetch that brings it asks again; the earlier\n"
      "                  one from the history comes back; end with 0 when it is done, 1\n"
      "                  when there is nothing to remove or it failed\n"
      "                  With a client running in the session, --trigger, --previous,\n"
      "                  --keep and --never-again are carried out by that client (its\n"
      "                  answer is printed and is the end code)\n"
      "  --help          show this text and end\n"
      "  --version       show the version and end\n"
      "\n"
      "ITEM is one of these names (letter case ignored):\n");
  printitems(stdout);
}

// Reads the command line into the switches above. -1: start the program; otherwise the
// process end code of a run that starts nothing: 0 after --help or --version, 2 after a
// usage error (reported on standard error when report is set, as are the help text and
// the version).
// The row of the item named by the argument after argv[*i] (letter case ignored), or -1
// with the item names on standard error when report is set.
static LONG itemarg(int argc, char **argv, int *i, int report) {
  const char *sw = argv[*i];
  const char *name = *i + 1 < argc ? argv[++*i] : "";
  for (LONG k = 0; configtbl[k].itemname != nullptr; k++) {
    if (strcasecmp(name, configtbl[k].itemname) == 0) return k;
  }
  if (report) {
    fprintf(stderr, "zorvik: %s needs one of these item names (letter case ignored):\n", sw);
    printitems(stderr);
  }
  return -1;
}

// Reads the command line into the switches above. -1: start the program; otherwise the
// process end code of a run that starts nothing: 0 after --help or --version, 2 after a
// usage error (reported on standard error when report is set, as are the help text and
// the version). Every argument is a switch: one the program does not know is a usage
// error, so that a mistyped command never starts the window.
static int readswitches(int argc, char **argv, int report) {
  startmin = startquiet = startheadless = runpass = 0;
  runitem = previousrow = keeprow = neverrow = -1;
  int help = 0, version = 0;
  for (int i = 1; i < argc; i++) {
    if (strcasecmp(argv[i], "/N") == 0) {
      startmin = 1;
    } else if (strcasecmp(argv[i], "/Q") == 0) {
      startquiet = 1;
    } else if (strcmp(argv[i], "--headless") == 0) {
      startheadless = 1;
    } else if (strcmp(argv[i], "--help") == 0) {
      help = 1;
    } else if (strcmp(argv[i], "--version") == 0) {
      version = 1;
    } else if (strcmp(argv[i], "--pass") == 0) {
      runpass = 1;
    } else if (strcmp(argv[i], "--trigger") == 0) {
      if ((runitem = itemarg(argc, argv, &i, report)) < 0) return 2;
    } else if (strcmp(argv[i], "--previous") == 0) {
      if ((previousrow = itemarg(argc, argv, &i, report)) < 0) return 2;
    } else if (strcmp(argv[i], "--keep") == 0) {
      if ((keeprow = itemarg(argc, argv, &i, report)) < 0) return 2;
    } else if (strcmp(argv[i], "--never-again") == 0) {
      if ((neverrow = itemarg(argc, argv, &i, report)) < 0) return 2;
    } else {
      if (report) fprintf(stderr, "zorvik: unknown switch %s (zorvik --help lists them)\n", argv[i]);
      return 2;
    }
  }
  if (help) {
    if (report) printhelp();
    return 0;
  }
  if (version) {
    if (report) printf("zorvik %s\n", ZORVIK_VERSION);
    return 0;
  }
  if (runitem >= 0 && runpass) {
    if (report) fprintf(stderr, "zorvik: --trigger and --pass do not go together\n");
    return 2;
  }
  if ((runitem >= 0) + runpass + (previousrow >= 0) + (keeprow >= 0) + (neverrow >= 0) > 1) {
    if (report) fprintf(stderr, "zorvik: --trigger, --pass, --previous, --keep and --never-again go one at a time\n");
    return 2;
  }
  // A run for a script has no window and makes no start or exit sound.
  if (runitem >= 0 || runpass || previousrow >= 0 || keeprow >= 0 || neverrow >= 0) startheadless = startquiet = 1;
  return -1;
}

// A run for a script binds the sound library only where it may play a sound: a pass
// (any item may be due) or an item of sounds. Binding it loads a dozen audio libraries,
// milliseconds that a picture's or a quote's run would only wait for.
static bool needssound() {
  LONG row = runitem >= 0 ? runitem : previousrow >= 0 ? previousrow : keeprow >= 0 ? keeprow : neverrow;
  return runpass || row < 0 || configtbl[row].typegroup == KIND_SOUND;
}

void settitle() {
  WinSetWindowText(WinWindowFromID(hwndMain, IDW_QUOTE),
                   "Zorvik for OS/2\n"
                   "Version 1.30\n"
                   "Made by the Zorvik project.\n"
                   "Questions and comments: use \"Send a comment or tip\" in the Interaction menu.\n"
                   "\"this software is based in part on the work of the Independent JPEG Group\"\n"
                   "A small part.\n");
}

void ExitProc(ULONG) {
  sessionstop();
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
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, nullptr, IDD_MESSAGEBOX, MB_OK | MB_ICONHAND);
  DosExit(EXIT_PROCESS, 1);
}

int zorvikstart(int argc, char **argv) {
  if (readswitches(argc, argv, 0) >= 0) return 2;  // nothing to start
  bool headless = startheadless != 0;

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
  hwndMainFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flFrame, szAppName, szAppName, WS_VISIBLE, NULLHANDLE, IDR_MAIN,
                                     &hwndMain);
  if (!hwndMainFrame) stopwith("Failed to create main window.");
  // SIGINT and SIGTERM close the main window as the window list would. Taken from
  // here on, so a signal during the rest of start-up is not lost: the close waits
  // in the queue for the message loop.
  WinCloseOnSignal(hwndMainFrame);
  fontup(hwndMainFrame);

  fontup(WinCreateWindow(hwndMain, WC_STATIC, "Zorvik for OS/2 V1.30", WS_VISIBLE | SS_TEXT, 0, 0, 0, 0,
                         NULLHANDLE, HWND_TOP, IDW_VERSION, nullptr, nullptr));
  fontup(WinCreateWindow(hwndMain, WC_LISTBOX, "", WS_VISIBLE | LS_OWNERDRAW, 0, 0, 0, 0, hwndMainFrame, HWND_TOP, IDW_LOG,
                         nullptr, nullptr));
  HWND quote = fontup(WinCreateWindow(hwndMain, WC_MLE, "",
                                      WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL | MLS_READONLY |
                                          MLS_IGNORETAB,
                                      0, 0, 0, 0, hwndMainFrame, HWND_TOP, IDW_QUOTE, nullptr, nullptr));
  oldebox = WinSubclassWindow(quote, ebhandler);

  settitle();
  // The trailer kept from an earlier run shows at once; the first request comes later.
  trailertime = unixtime();
  gottrailer = 0;
  hwndtrailer = NULLHANDLE;
  disptrailer();

  // From here on the user is told when zorvik.cfg cannot take a setting.
  configreport = mclog;
  readsizefromcfg(&startswp, "zorvik.cfg");
  WinSetWindowPos(hwndMainFrame, HWND_TOP, startswp.x, startswp.y, startswp.cx, startswp.cy,
                  SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);

  getclientconfig("zorvik.cfg");
  // The trace channels (ZORVIK_DEBUG) write into the diagnostic log from here on, once
  // its folder is known; before, to standard error.
  DosSetTraceSink(notelog);

  if (startmin) WinSetWindowPos(hwndMainFrame, HWND_BOTTOM, 0, 0, 0, 0, SWP_MINIMIZE | SWP_ZORDER);

  loadtcpip();
  if (sock_init() != 0) stopwith("Sock init failed. INET.SYS probably is not running.");

  if (needssound()) loadmmpm2();
  if (!startquiet) introexit(0);

  timerid = WinStartTimer(hab, hwndMain, IDT_SCHEDULER, 60000);
  return 0;
}

// From the monitor watch's thread: the window thread lays the pictures out again.
static void monitorschanged(void *) { WinPostMsg(hwndMain, WM_MONITORSCHANGED, MPVOID, MPVOID); }

int zorvikrun() {
  QMSG qmsg;
  // While the program runs, a change of monitors lays the kept background pictures out
  // again (the watch needs an X display; without one there is nothing to watch).
  WpsWatchMonitors(monitorschanged, nullptr);
  // The desktop session's notifications, tray item and wake-ups, where it offers them.
  sessionstart();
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
  WpsStopWatchingMonitors();
  sessionstop();
  // Hooks still running end first, each within its limit; the window the user closed
  // goes before that wait.
  if (hooksrunning() > 0) {
    WinShowWindow(hwndMainFrame, FALSE);
    WinPeekMsg(hab, &qmsg, NULLHANDLE, 0, 0, PM_NOREMOVE);
    waitforhooks();
  }
  if (!startquiet) {
    // The exit sound takes seconds: the window the user closed is off the screen before
    // the sound starts.
    WinShowWindow(hwndMainFrame, FALSE);
    WinUpdateWindow(hwndMainFrame);
    introexit(1);
  }
  return 0;
}

int zorviktrigger(LONG item) {
  handlingtimer(1);
  message("Please Wait. Connecting to server.", hwndMain);
  forcetrigger = 1;
  LONG rc = configtbl[item].triggerfunction(item);
  forcetrigger = 0;
  message(nullptr, hwndMain);
  handlingtimer(0);
  return rc == 0 ? 0 : 1;
}

int zorvikpass() {
  WinSendMsg(hwndMain, WM_TIMER, MPFROMSHORT(IDT_SCHEDULER), MPVOID);
  return 0;
}

// After a command put a quote back: the quote pane of a run without a window is
// standard output; *shown takes it.
static int quoteshown(LONG item, int rc, std::string *shown) {
  if (rc == 0 && configtbl[item].typegroup == KIND_QUOTE) {
    HWND pane = WinWindowFromID(hwndMain, IDW_QUOTE);
    std::string text((size_t)WinQueryWindowTextLength(pane) + 1, '\0');
    text.resize((size_t)WinQueryWindowText(pane, (LONG)text.size(), text.data()));
    *shown += text;
    if (text.empty() || text.back() != '\n') *shown += "\n";
  }
  return rc;
}

int zorvikprevious(LONG item, std::string *shown) { return quoteshown(item, previousitem(item), shown); }

int zorvikneveragain(LONG item, std::string *shown) { return quoteshown(item, neveragainitem(item), shown); }

int zorvikmain(int argc, char **argv) {
  int rc = readswitches(argc, argv, 1);
  if (rc >= 0) return rc;
  // A command on one item is carried out by the client running in the session, when
  // there is one, so that its window, tray and history stay right (app/control.h).
  if (runitem >= 0 && controlforward(runitem, "trigger", &rc)) return rc;
  if (previousrow >= 0 && controlforward(previousrow, "previous", &rc)) return rc;
  if (keeprow >= 0 && controlforward(keeprow, "keep", &rc)) return rc;
  if (neverrow >= 0 && controlforward(neverrow, "never-again", &rc)) return rc;
  bool oneshot = runitem >= 0 || runpass;
  // A run that ends after its item or pass does its bookkeeping while the window system
  // finishes showing a new background; the wait comes before it ends (or at a hook).
  if (oneshot) WpsSetBackgroundWaitLater(true);
  rc = zorvikstart(argc, argv);
  if (rc != 0) return rc;
  if (runitem >= 0) {
    // The picture for a dark desktop needs the desktop's scheme now.
    sessionstarttrigger();
    rc = zorviktrigger(runitem);
    sessionstop();
  } else if (runpass) {
    // A pass from cron or a timer honours the session as the running client does;
    // --trigger is the user's command, which always fetches and reports to its terminal.
    sessionstartpass();
    rc = zorvikpass();
    sessionstop();
  } else if (previousrow >= 0) {
    std::string shown;
    rc = zorvikprevious(previousrow, &shown);
    printf("%s", shown.c_str());
  } else if (keeprow >= 0)
    rc = keepcurrent(keeprow);
  else if (neverrow >= 0) {
    std::string shown;
    rc = zorvikneveragain(neverrow, &shown);
    printf("%s", shown.c_str());
  } else
    rc = zorvikrun();
  // The hooks the run started end before it does (each within its limit): none is left
  // behind, none cut short.
  waitforhooks();
  if (!oneshot) return rc;
  WpsSetBackgroundWaitLater(false);
  // What the run changed lives on in the settings file only: a script is told when the
  // file could not take it (a failed trigger keeps its 1).
  if (rc == 0 && configheld()) rc = 3;
  return rc;
}
