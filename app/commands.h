// The user's commands on an item's history, from the command line and the tray menu.
#pragma once
#include "platform/os2def.h"

// Puts back the item's content before the one shown now, from its history, without the
// server: a picture onto the desktop (as the background installer sets it), a quote into
// the quote pane, a sound as its event's sound. Each call goes one further back. 0 when
// it is back; 1 when there is nothing to go back to or it failed. Either way one
// activity line says what happened.
int previousitem(LONG item);
