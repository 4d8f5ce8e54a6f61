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

// The positions stored as the item's selection ("Select" + item name in the settings
// file), read by parsepositions. Words that are not positions are ignored; the activity
// list says so once per run for each. Empty when nothing is selected.
std::vector<LONG> selectedpositions(LONG item);

// A randomly chosen category of the item's selection, counted from 1; -1 when nothing
// is selected.
LONG pickrandomcategory(LONG item);

// Up to n categories of the item's selection for n monitors, counted from 1, each drawn at
// random without repeating one while the selection has any left unused (two selected and
// two wanted: one of each; one selected: that one n times). Empty when nothing is
// selected (told as pickrandomcategory tells it).
std::vector<LONG> pickcategories(LONG item, size_t n);

// Beside the positions, the item's "SelectNames" keys keep the name each one had when it
// was stored ("POSITION:NAME", separated by "/"), so that a selection is found again by
// name when the server's list has changed. What does not fit one line of the settings
// file goes on in "SelectNames2" + item, "SelectNames3" + item and so on. The key of
// part (from 1) for the item's row.
void selectnameskey(char *key, size_t size, int part, LONG row);
// The names kept for the item's positions (counted from 0); false when the item has
// none kept.
bool keptcategorynames(LONG row, std::map<LONG, std::string> *names);
