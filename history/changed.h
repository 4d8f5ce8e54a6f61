// What follows a change of an item's content: its history entry and the user's hook.
// The fetch operations call it once each, after the content was installed.
#pragma once
#include <vector>

#include "history/history.h"
#include "platform/os2def.h"

// item's new content: hostfile (a picture or a sound) or text (a quote), from the
// category named category.
void itemchanged(LONG item, const char *hostfile, const char *text, const char *category);
// A new picture on each monitor: files are the monitors' pictures, kept as one history
// entry; the hook is given the first monitor's.
void itemchangedmonitors(LONG item, const std::vector<HistoryMonitorFile> &files);
