// The item table: the fifteen items the client supplies, in row order, and an
// empty row behind them that ends every walk. An item is named by its row number.
//
// This is the one intended seam between the layers: the table is declared here, low,
// so that the installers and the server operations can read it, and it is defined at
// the wiring level (scheduler/itemtable.cpp, target zorvik_itemtable, part of the
// scheduler pass), where it points up at the operations that fetch each item's
// content. A test of the installers or operations alone links zorvik_itemtable.
#pragma once
#include "platform/os2def.h"

// Fetches and installs an item's content; the argument is the item's row. The result
// is 0 when the operation logged its success line (see ops/fetch.h); the scheduler
// does not look at it.
typedef LONG (*TRIGGERFUNCTION)(LONG item);

struct CHANGETABLE {
  const char *itemname;             // forms the settings keys and the installed file's name
  LONG typegroup;                   // 1 quote, 2 picture, 3 sound
  TRIGGERFUNCTION triggerfunction;  // fetches and installs the item's content
  const char *displayname;          // shown to the user; a sound's system description
};

extern const CHANGETABLE configtbl[];

// Rows in configtbl before its empty end row.
#define CONFIGTBL_ITEMS 15
