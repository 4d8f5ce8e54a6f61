// The scheduler: one pass a minute over the item table, triggering every item whose
// interval has run out and whose daily window is open. All schedule state is in the
// settings file under per-item keys (a prefix and the item's name):
//   Time      minute count at which the item's last trigger ended (missing: 0, due at once)
//   Interval  minutes between triggers (missing or not above 0: never triggered)
//   Enablest  1 when the daily window is on
//   Starth, Startm, Endh, Endm   the window's first and last minute, both inside
//   Select    the selected categories (see scheduler/pickcategory.h)
#pragma once
#include "platform/os2def.h"

// One pass: the trailer cycle's step, then every due item in table order, each run to
// completion and its Time stored afterwards, between "Event triggered: %s" and
// "Event ended: %s" in the activity log.
// A stored Time later than now (the clock was set back) is taken as now and stored so,
// with a line that says when the item is next due. On a metered connection (see
// platform/session) pictures and sounds are not fetched unless OnMetered is "fetch":
// "Metered connection: ITEM not fetched." (once, until the item is fetched or the
// connection is no longer metered), and the item stays due. Under the power saver
// profile likewise unless OnPowerSaver is "fetch": "Power saver: ITEM not fetched."
void handletimer();
// When set, called after each item the pass triggered, with the trigger's result.
extern void (*itemtriggered)(LONG item, LONG rc);
// When set, asked for each item whose interval has not run out yet: true makes it due
// in this pass all the same (its daily window and the holds still apply).
extern bool (*itemdueearly)(LONG item);
// 1 when row lp's daily window admits the current minute (or is off), else 0.
LONG starttime(LONG lp);
// Stores timetoset (a minute count) as the row's Time.
void setitemtriggertime(LONG itemnum, LONG timetoset);
