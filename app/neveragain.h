// zorvik --never-again ITEM: the user's command to see (or hear) the item's content shown
// now never again.
#pragma once
#include "platform/os2def.h"

// Puts the item's content shown now on the never-again list (history/neveragain.h),
// with a picture per monitor every monitor's, takes it and every copy of the same
// content out of the item's history, and puts the one before it back as --previous does
// (a picture onto the desktop, each monitor's onto its monitor, a quote into the quote
// pane, a sound as its event's sound; without an earlier one, the next later one).
// 0 when it is on the list and another is back; 1 when there is nothing to remove, the
// list could not take it, or nothing could be put back in its place. Either way the
// activity lines say what happened.
int neveragainitem(LONG item);
