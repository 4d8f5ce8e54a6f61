// The item table: the fifteen items the client supplies, in row order, and an
// empty row behind them that ends every walk. An item is named by its row number.
#pragma once
#include "platform/os2def.h"

typedef LONG (*TRIGGERFUNCTION)(LONG item);

struct CHANGETABLE {
  const char *itemname;             // forms the settings keys and the installed file's name
  LONG typegroup;                   // 1 quote, 2 picture, 3 sound
  TRIGGERFUNCTION triggerfunction;  // fetches and installs the item's content
  const char *displayname;          // shown to the user; a sound's system description
};

extern const CHANGETABLE configtbl[];
