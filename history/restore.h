// Putting content the client kept (a history copy, a favourite) back as an item's
// content, without the server.
#pragma once
#include <string>

#include "history/history.h"
#include "platform/os2def.h"

// A picture or a sound goes to the item's installer as a download would (under the
// item's own name; a bitmap is set unchanged); a quote's text into the quote pane. 0
// when it is shown; else the installer's result (INSTALL_FILEONLY: installed, not taken)
// or the copy's error. *installed is the content's host file then, *text a quote's text.
LONG restorecontent(LONG item, const std::string &copy, std::string *installed, std::string *text);
// Puts history entry e of h back: as restorecontent its one file, or, for an entry of
// a picture per monitor while pictures go one per monitor, each monitor's picture onto
// its monitor (a monitor the entry does not name keeps its own, unless the entry names
// none of them: then they take its pictures in turn). *installed is the first monitor's
// picture then.
LONG restoreentry(LONG item, const ItemHistory &h, const HistoryEntry &e, std::string *installed, std::string *text);
