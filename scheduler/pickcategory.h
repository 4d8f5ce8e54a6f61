// The random choice among an item's selected categories.
#pragma once
#include "platform/os2def.h"

// 1 while the user's "Trigger this item now" runs, else 0: only then is a missing
// category selection reported in a notice box.
extern LONG forcetrigger;

// A randomly chosen category of the item's selection ("Select" + item name in the
// settings file: list positions counted from 0, separated by blanks), counted from 1;
// -1 when nothing is selected.
LONG pickrandomcategory(LONG item);
