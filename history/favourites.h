// The user's favourites: copies of contents the user kept (zorvik --keep ITEM), one
// folder per item under the data directory (DIRECTORY\favourites\<item>\), never pruned.
// With FavouritesShare above 0 the scheduled pass shows one now and then instead of
// fetching, and whenever it cannot fetch.
#pragma once
#include <string>
#include <vector>

#include "platform/os2def.h"

// The host file of the item's content shown now: its history's current entry; without
// one, the installed picture or sound (a quote has none then). "" when none is known.
std::string currentcontent(LONG item);
// The same for all of it: with a picture per monitor, the history's current entry's
// picture of each monitor (without an entry, each monitor's installed picture while
// pictures go one per monitor), the first monitor's first; else currentcontent's one
// file. Empty when none is known.
std::vector<std::string> currentcontents(LONG item);
// The host folder of the item's favourites.
std::string favouritesfolder(LONG item);
// Copies the item's content shown now (its history's current entry; without one, the
// installed picture or sound) into its favourites. 0 kept, 1 nothing to keep or it
// failed; one activity line either way.
int keepcurrent(LONG item);
// FavouritesShare from the settings file: 0 (default) to 100, the share of the pass's
// triggers that show a favourite instead of fetching.
int favouritesshare();
// The scheduled pass, before it fetches the item (held: why it holds the item back, as
// "Metered connection" or "Power saver"; null when it does not): true when a favourite
// was shown instead, which happens for held items and for the share of the others that
// FavouritesShare names (never while it is 0).
bool favouriteinstead(LONG item, const char *held);
// The scheduled pass, after a fetch that could not reach the server: a favourite instead.
void favouriteafterfailure(LONG item);
