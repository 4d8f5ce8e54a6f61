// The user's commands on an item's history, from the command line and the tray menu.
#pragma once
#include <string>

#include "history/history.h"
#include "platform/os2def.h"

// Puts back the item's content before the one shown now, from its history, without the
// server: a picture onto the desktop (as the background installer sets it), a quote into
// the quote pane, a sound as its event's sound. Each call goes one further back. 0 when
// it is back; 1 when there is nothing to go back to or it failed. Either way one
// activity line says what happened.
int previousitem(LONG item);
// One activity line of the history's commands: format with up to three strings.
void commandlog(const char *format, const char *a, const char *b = "", const char *c = "");
// Puts history entry e of h back as the item's content (restoreentry) and says in the
// activity list that it is back, or why not. restoreentry's result; *hostfile and *text
// as it gives them.
LONG putbackentry(LONG item, const ItemHistory &h, const HistoryEntry &e, std::string *hostfile, std::string *text);
