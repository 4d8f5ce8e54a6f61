// The scheduler pass.
#include "scheduler/pass.h"

#include <cstdint>
#include <cstdio>

#include "log/actlog.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "scheduler/trailer.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

// The numeric value of prefix + the row's name; FALSE (and *value 0) when missing.
static BOOL readitemkey(const char *prefix, LONG lp, LONG *value) {
  char key[40];
  char text[20];
  snprintf(key, sizeof key, "%s%s", prefix, configtbl[lp].itemname);
  *value = 0;
  if (!Read_Config(text, sizeof text, key, CONFIGFILE)) return FALSE;
  *value = val(text);
  return TRUE;
}

void setitemtriggertime(LONG itemnum, LONG timetoset) {
  char key[40];
  char text[20];
  snprintf(key, sizeof key, "Time%s", configtbl[itemnum].itemname);
  snprintf(text, sizeof text, "%ld", (long)timetoset);
  Write_Config(key, text, CONFIGFILE);
}

LONG starttime(LONG lp) {
  LONG enabled, starth, startm, endh, endm;
  readitemkey("Enablest", lp, &enabled);
  if (enabled == 0) return 1;
  readitemkey("Starth", lp, &starth);
  readitemkey("Startm", lp, &startm);
  readitemkey("Endh", lp, &endh);
  readitemkey("Endm", lp, &endm);
  int mo, da, yr, h, m, s;
  humantime(unixtime(), &mo, &da, &yr, &h, &m, &s);
  if (h < starth || (h == starth && m < startm)) return 0;
  if (h > endh || (h == endh && m > endm)) return 0;
  return 1;
}

void handletimer() {
  checktrailer();
  for (LONG lp = 0; configtbl[lp].itemname != nullptr; lp++) {
    LONG last, interval;
    readitemkey("Time", lp, &last);
    if (!readitemkey("Interval", lp, &interval) || interval <= 0) continue;
    // Wide: a stored time near the top of the range must not wrap into "due".
    if ((int64_t)last + interval > (int64_t)timenow()) continue;
    if (starttime(lp) != 1) continue;
    char line[100];
    snprintf(line, sizeof line, "Event triggered: %s", configtbl[lp].itemname);
    mclog(line);
    configtbl[lp].triggerfunction(lp);
    setitemtriggertime(lp, timenow());
    snprintf(line, sizeof line, "Event ended: %s", configtbl[lp].itemname);
    mclog(line);
  }
}
