// The random choice among an item's selected categories.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/os2def.h"

// 1 while the user's "Trigger this item now" runs, else 0: only then is a missing
// category selection reported in a notice box.
extern LONG forcetrigger;

// A randomly chosen category of the item's selection ("Select" + item name in the
// settings file: list positions counted from 0, separated by blanks), counted from 1;
// -1 when nothing is selected.
LONG pickrandomcategory(LONG item);

// Up to n categories of the item's selection for n monitors, counted from 1, each drawn at
// random without repeating one while the selection has any left unused (two selected and
// two wanted: one of each; one selected: that one n times). Empty when nothing is
// selected (told as pickrandomcategory tells it).
std::vector<LONG> pickcategories(LONG item, size_t n);
