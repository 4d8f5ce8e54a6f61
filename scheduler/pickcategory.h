// The categories selected for an item, and the random choice among them.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/os2def.h"

// 1 while the user's "Trigger this item now" runs, else 0: only then is a missing
// category selection reported in a notice box.
extern LONG forcetrigger;

// The positions of a selection text, in their order: whole numbers counted from 0 (at
// most 9 digits), separated by blanks. Every other word goes to *skipped (when given).
std::vector<LONG> parsepositions(const char *text, std::vector<std::string> *skipped);

// An item has one selection, and the Background item a second one for a dark desktop
// (dark true): its keys have "Dark" before the item's name (SelectDarkBackground,
// SelectNamesDarkBackground, ...), in the same forms. The key prefix + ["Dark"] + the
// item's name.
std::string selectionkey(const char *prefix, LONG item, bool dark);

// The positions stored as the item's selection ("Select" + item name in the settings
// file), read by parsepositions. Words that are not positions are ignored; the activity
// list says so once per run for each. Empty when nothing is selected.
std::vector<LONG> selectedpositions(LONG item, bool dark = false);

// A randomly chosen category of the item's selection, counted from 1; -1 when nothing
// is selected.
LONG pickrandomcategory(LONG item, bool dark = false);

// Up to n categories of the item's selection for n monitors, counted from 1, each drawn at
// random without repeating one while the selection has any left unused (two selected and
// two wanted: one of each; one selected: that one n times). Empty when nothing is
// selected (told as pickrandomcategory tells it; an empty dark selection is not told:
// the one selection then serves both schemes).
std::vector<LONG> pickcategories(LONG item, size_t n, bool dark = false);

// Beside the positions, the item's "SelectNames" keys keep the name each one had when it
// was stored ("POSITION:NAME", separated by "/"), so that a selection is found again by
// name when the server's list has changed. What does not fit one line of the settings
// file goes on in "SelectNames2" + item, "SelectNames3" + item and so on (the dark
// selection's: "SelectNamesDark" + item, "SelectNames2Dark" + item, ...). The key of
// part (from 1) for the item's row.
void selectnameskey(char *key, size_t size, int part, LONG row, bool dark = false);
// The names kept for the item's positions (counted from 0); false when the item has
// none kept.
bool keptcategorynames(LONG row, std::map<LONG, std::string> *names, bool dark = false);
