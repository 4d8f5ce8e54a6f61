// The client's own start-up and main window on the FLTK backend, with a little extra
// for the end-to-end tests:
//   shell lines <text>...  logs each text as an activity line after start-up, prints
//                          "READY", then runs the message loop;
//   shell dialog <id>      after start-up, opens dialog <id> from the program's
//                          templates with a plain procedure, prints "RECT <id> x y w h"
//                          (X coordinates) for the dialog (id 0) and each control, then
//                          "SHOWN"; Escape or the close ends it ("ENDED"), then the loop runs;
//   shell fields           after start-up, sets the timer hold ("*Timer Held*") and
//                          shows the progress field at 4096 of 10000, prints "READY";
//                          once the file change-trailer is there, changes the text of a
//                          line below the progress field and prints "CHANGED" when the
//                          screen shows it;
//   shell client           the client as it is, with a watcher: when one of its dialogs
//                          (400, 200, 100, 300) appears it prints "DIALOG <id>" and the
//                          RECT lines of the dialog and its controls, "GONE <id>" when
//                          it has gone; prints "READY" after start-up;
//   shell stall            after start-up, connects to the server of zorvik.cfg under
//                          the transfer status window and waits for a reply block that
//                          never comes, until the user cancels; prints "RECEIVED <rc>
//                          STOP <stoptransfer>" and runs the message loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/shell.h"
#include "app/startup.h"
#include "app/yield.h"
#include "log/actlog.h"
#include "net/connect.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "platform/pm/backend.h"
#include "resources/ids.h"

namespace {

void rect(HWND w, long id) {
  SWP swp;
  WinQueryWindowPos(w, &swp);
  POINTL p{0, 0};
  WinMapWindowPoints(w, HWND_DESKTOP, &p, 1);
  LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  printf("RECT %ld %ld %ld %ld %ld\n", id, long(p.x), long(sh - (p.y + swp.cy)), long(swp.cx), long(swp.cy));
}

MRESULT PreviewProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    rect(dlg, 0);
    for (HWND c = WinQueryWindow(dlg, QW_BOTTOM); c; c = WinQueryWindow(c, QW_PREV))
      rect(c, long(WinQueryWindowUShort(c, QWS_ID)));
    printf("SHOWN\n");
    fflush(stdout);
    return 0;
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// Watches the program's dialogs at every tick of a 50-millisecond timer.
MRESULT WatcherProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  static bool shown[4] = {false, false, false, false};
  static const ULONG ids[4] = {IDD_CONFIGURE, IDD_DONATE, IDD_ADDCATEGORY, IDD_COMMENT};
  if (msg != WM_TIMER) return WinDefWindowProc(h, msg, mp1, mp2);
  for (int k = 0; k < 4; k++) {
    HWND dlg = 0;
    for (HWND top : pm::pmTopLevelWindows())
      if (WinQueryWindowUShort(top, QWS_ID) == ids[k] && WinIsWindowVisible(top)) dlg = top;
    if (dlg && !shown[k]) {
      printf("DIALOG %lu\n", (unsigned long)ids[k]);
      rect(dlg, 0);
      for (HWND c = WinQueryWindow(dlg, QW_BOTTOM); c; c = WinQueryWindow(c, QW_PREV))
        rect(c, long(WinQueryWindowUShort(c, QWS_ID)));
      fflush(stdout);
    } else if (!dlg && shown[k]) {
      printf("GONE %lu\n", (unsigned long)ids[k]);
      fflush(stdout);
    }
    shown[k] = dlg != 0;
  }
  return MRVOID;
}

// Watches for change-trailer at every tick of a 50-millisecond timer, then changes the
// line below the progress field.
HWND trailerLine = NULLHANDLE;
MRESULT TrailerProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_TIMER) return WinDefWindowProc(h, msg, mp1, mp2);
  if (access("change-trailer", F_OK) != 0) return MRVOID;
  WinStopTimer(hab, h, 1);
  WinSetWindowText(trailerLine, "Another trailer line, also wider than the progress");
  WinUpdateWindow(hwndMainFrame);
  printf("CHANGED\n");
  fflush(stdout);
  return MRVOID;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *mode = argv[1];
  char *args[] = {argv[0], const_cast<char *>("/Q"), nullptr};
  int rc = zorvikstart(2, args);
  if (rc != 0) return rc;
  if (strcmp(mode, "lines") == 0) {
    for (int i = 2; i < argc; ++i) mclog(argv[i]);
    // Start-up may have logged lines of its own before these.
    LONG n = LONGFROMMR(WinSendDlgItemMsg(hwndMain, IDW_LOG, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    printf("READY %ld\n", long(n));
    fflush(stdout);
  } else if (strcmp(mode, "client") == 0) {
    WinRegisterClass(hab, "Watcher", WatcherProc, 0, 0);
    HWND w = WinCreateWindow(HWND_OBJECT, "Watcher", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    WinStartTimer(hab, w, 1, 50);
    printf("READY\n");
    fflush(stdout);
  } else if (strcmp(mode, "fields") == 0) {
    // A trailer-like line at the bottom of the sibling order under the progress field.
    trailerLine = fontup(WinCreateWindow(hwndMain, WC_STATIC, "A trailer line wider than the progress text",
                                         WS_VISIBLE | SS_TEXT, 90, 5, 125, FONTHEIGHT, NULLHANDLE, HWND_BOTTOM, 0,
                                         nullptr, nullptr));
    handlingtimer(1);
    statwndon();
    dispcallback(4096, 10000);
    // The test says when both are on the screen; then the lower line alone changes.
    WinRegisterClass(hab, "Trailer", TrailerProc, 0, 0);
    HWND w = WinCreateWindow(HWND_OBJECT, "Trailer", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    WinStartTimer(hab, w, 1, 50);
    printf("READY\n");
    fflush(stdout);
  } else if (strcmp(mode, "dialog") == 0 && argc > 2) {
    ULONG r = WinDlgBox(HWND_DESKTOP, hwndMainFrame, PreviewProc, NULLHANDLE, ULONG(atol(argv[2])), nullptr);
    printf("ENDED %lu\n", (unsigned long)r);
    fflush(stdout);
  } else if (strcmp(mode, "stall") == 0) {
    loadtcpip();
    message("Please Wait. Connecting to server.", hwndMain);
    int s = makeconnection();
    printf("CONNECTED %d\n", s >= 0 ? 1 : 0);
    fflush(stdout);
    long got = -1;
    if (s >= 0) {
      Zorvikblock m;
      memset(&m, 0, sizeof m);
      got = mrecv(s, &m);
      soclose(s);
    }
    message(nullptr, hwndMain);
    printf("RECEIVED %ld STOP %ld\n", got, stoptransfer);
    fflush(stdout);
  }
  return zorvikrun();
}
