// The scheduler pass.
#include "scheduler/pass.h"

#include <cstdint>
#include <cstdio>
#include <strings.h>

#include "history/favourites.h"
#include "log/actlog.h"
#include "ops/fetch.h"
#include "platform/session/session.h"
#include "resources/ids.h"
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

void (*itemtriggered)(LONG item, LONG rc) = nullptr;
bool (*itemdueearly)(LONG item) = nullptr;

// True when a key's value, as read, says "fetch".
static bool fetchanyway(char *value) {
  trim(value);
  return strcasecmp(value, "fetch") == 0;
}

// Why the pass leaves pictures and sounds for later, as its lines begin: the connection
// is metered and OnMetered is not "fetch", or the power profile is power saver and
// OnPowerSaver is not "fetch". Null when nothing holds them.
static const char *holdlargeitems() {
  if (SesMetered()) {
    char onmetered[20] = "";
    Read_Config(onmetered, sizeof onmetered, "OnMetered", CONFIGFILE);
    if (!fetchanyway(onmetered)) return "Metered connection";
  }
  if (SesPowerSaver()) {
    char onpowersaver[20] = "";
    Read_Config(onpowersaver, sizeof onpowersaver, "OnPowerSaver", CONFIGFILE);
    if (!fetchanyway(onpowersaver)) return "Power saver";
  }
  return nullptr;
}

// The rows whose hold has been told, until the row is fetched or the reason for the hold
// changes.
static const LONG kHeldRows = 32;
static bool heldtold[kHeldRows];
static const char *heldwhy = nullptr;

void handletimer() {
  checktrailer();
  const char *held = holdlargeitems();
  if (held != heldwhy)
    for (bool &told : heldtold) told = false;
  heldwhy = held;
  for (LONG lp = 0; configtbl[lp].itemname != nullptr; lp++) {
    LONG last, interval;
    readitemkey("Time", lp, &last);
    if (!readitemkey("Interval", lp, &interval) || interval <= 0) continue;
    char line[160];
    if ((int64_t)last > (int64_t)timenow()) {
      // A trigger "in the future": the clock was set back (or the file came from a machine
      // whose clock ran ahead). Waiting for the clock to catch up could take days.
      setitemtriggertime(lp, timenow());
      snprintf(line, sizeof line, "The clock is behind the last trigger of %s: it is next due in %ld minutes.",
               configtbl[lp].itemname, (long)interval);
      mclog(line);
      continue;
    }
    // Wide: a stored time near the top of the range must not wrap into "due".
    if ((int64_t)last + interval > (int64_t)timenow() && !(itemdueearly && itemdueearly(lp))) continue;
    if (starttime(lp) != 1) continue;
    if (held && (configtbl[lp].typegroup == KIND_PICTURE || configtbl[lp].typegroup == KIND_SOUND ||
                    configtbl[lp].typegroup == KIND_SYSSOUND)) {
      // Said once: the item stays due, and every pass would say it again.
      if (lp < kHeldRows && !heldtold[lp]) {
        snprintf(line, sizeof line, "%s: %s not fetched.", held, configtbl[lp].itemname);
        mclog(line);
        heldtold[lp] = true;
      }
      if (favouriteinstead(lp, held)) setitemtriggertime(lp, timenow());
      continue;
    }
    // The user's favourites stand in for a share of the fetches (FavouritesShare).
    if (favouriteinstead(lp, nullptr)) {
      setitemtriggertime(lp, timenow());
      continue;
    }
    if (lp < kHeldRows) heldtold[lp] = false;
    snprintf(line, sizeof line, "Event triggered: %s", configtbl[lp].itemname);
    mclog(line);
    LONG rc = configtbl[lp].triggerfunction(lp);
    if (rc == 1 && fetchunreached) favouriteafterfailure(lp);
    setitemtriggertime(lp, timenow());
    if (itemtriggered) itemtriggered(lp, rc);
    snprintf(line, sizeof line, "Event ended: %s", configtbl[lp].itemname);
    mclog(line);
  }
}
