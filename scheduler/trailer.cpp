// The trailer line.
#include "scheduler/trailer.h"

#include "app/shell.h"
#include "ops/gettrailer.h"
#include "scheduler/calendar.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

int64_t trailertime = 0;
LONG gottrailer = 0;
HWND hwndtrailer = NULLHANDLE;

void checktrailer() {
  int64_t now = unixtime();
  if (gottrailer == 0) {
    if (now - trailertime > 1200) {
      if (gettrailer() == 1) {
        gottrailer = 1;
        disptrailer();
      } else {
        trailertime = now;
      }
    }
  } else if (now - trailertime > 86400) {
    trailertime = now;
    gottrailer = 0;
  }
}

void disptrailer() {
  if (hwndtrailer) {
    WinDestroyWindow(hwndtrailer);
    hwndtrailer = NULLHANDLE;
  }
  // A longer stored text is cut to the display buffer.
  char text[200];
  if (!Read_Config(text, sizeof text, "Trailer", CONFIGFILE)) return;
  trim(text);
  if (text[0] == '\0') return;
  hwndtrailer = WinCreateWindow(hwndMain, WC_STATIC, text, WS_VISIBLE | SS_TEXT, 90, 5, 125, FONTHEIGHT, NULLHANDLE,
                                HWND_TOP, 0, nullptr, nullptr);
  if (!hwndtrailer) return;
  fontup(hwndtrailer);
  // Under the progress field, which takes the same place during transfers.
  WinSetWindowPos(hwndtrailer, HWND_BOTTOM, 0, 0, 0, 0, SWP_ZORDER);
}
