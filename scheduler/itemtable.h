// The item table: the fifteen items the client supplies, in row order, and an
// empty row behind them that ends every walk. An item is named by its row number.
//
// This header is the one intended seam between the layers. The table is data that
// points up at the server operations (each row's trigger fetches and installs its
// item), while the installers, the operations and the scheduler pass read it. So it
// is declared here, low, with nothing but the row layout, and defined at the wiring
// level: scheduler/itemtable.cpp, target zorvik_itemtable, which only the program
// (zorvik_app) and tests link, above the operations, as app/mainwnd.cpp is. Nothing
// else below that level names an operation.
#pragma once
#include "platform/os2def.h"

// Fetches and installs an item's content; the argument is the item's row. The result
// is 0 when the operation logged its success line (see ops/fetch.h); the scheduler
// does not look at it.
typedef LONG (*TRIGGERFUNCTION)(LONG item);

struct CHANGETABLE {
  const char *itemname;             // forms the settings keys and the installed file's name
  LONG typegroup;                   // KIND_QUOTE, KIND_PICTURE or KIND_SOUND (resources/ids.h)
  TRIGGERFUNCTION triggerfunction;  // fetches and installs the item's content
  const char *displayname;          // shown to the user; a sound's system description
};

extern const CHANGETABLE configtbl[];

// Rows in configtbl before its empty end row.
#define CONFIGTBL_ITEMS 15
