/*
 * Each change is recorded in the history before the hook runs, since for text the hook's file is
 * the path that historyrecord returns; an empty monitor list does neither.
 */
#include "history/changed.h"

#include "history/history.h"
#include "history/hook.h"

#include <string>

void itemchanged(LONG item, const char *hostfile, const char *text, const char *category) {
  std::string copy = historyrecord(item, hostfile, text, category);
  // A quote's file is its copy in the history.
  runhook(item, text ? copy.c_str() : hostfile, text);
}

void itemchangedmonitors(LONG item, const std::vector<HistoryMonitorFile> &files) {
  if (files.empty()) return;
  historyrecordmonitors(item, files);
  runhook(item, files[0].hostfile.c_str(), nullptr);
}
