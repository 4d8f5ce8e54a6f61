/*
 * Steps an item back through its stored history without a fetch. previousitem checks that there is
 * an older entry, has putbackentry restore and report it, records the new position, then runs the
 * hook. Failures met on the way go through commandlog into the activity list, and nothing is
 * restored once a check has failed.
 */
#include "app/commands.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/shell.h"
#include "history/history.h"
#include "history/hook.h"
#include "history/restore.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"

void commandlog(const char *format, const char *a, const char *b, const char *c) {
  char line[400];
  snprintf(line, sizeof line, format, a, b, c);
  mclog(line);
}

// Passes on restoreentry's result unchanged, so 0 alone means success. INSTALL_FILEONLY counts as
// a failure here too, though the data file is already back.
LONG putbackentry(LONG item, const ItemHistory &h, const HistoryEntry &e, std::string *hostfile, std::string *text) {
  const char *name = configtbl[item].itemname;
  LONG r = restoreentry(item, h, e, hostfile, text);
  if (r != 0) {
    char code[20];
    snprintf(code, sizeof code, "%ld", (long)r);
    commandlog(r == INSTALL_FILEONLY ? "The earlier %s is back in the data directory, but the desktop did not take it."
                               : "The earlier %s could not be put back. Error %s",
         name, code);
    return r;
  }
  int mo, da, yr, hr, mi, se;
  humantime(e.time, &mo, &da, &yr, &hr, &mi, &se);
  char when[40];
  snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", yr, mo, da, hr, mi);
  commandlog("The %s of %s is back (%.100s).", name, when, e.category.c_str());
  return 0;
}

int previousitem(LONG item) {
  const char *name = configtbl[item].itemname;
  if (historysize() == 0) {
    commandlog("The history of %s is off (HistorySize=0): there is nothing to go back to.", name);
    return 1;
  }
  std::string folder = historyfolder(item);
  // With an error code given, exists reports a failure as false instead of throwing.
  std::error_code ec;
  ItemHistory h(folder);
  if (!std::filesystem::exists(folder, ec)) {
    commandlog("There is no earlier %s to go back to.", name);
    return 1;
  }
  if (!h.load(false)) {
    commandlog("The history of %s cannot be read in %.200s.", name, folder.c_str());
    return 1;
  }
  int cur = h.currentIndex();
  // Index 0 is the first entry, with nothing before it; a negative index gives no position to step
  // from.
  if (cur <= 0) {
    commandlog("There is no earlier %s to go back to.", name);
    return 1;
  }
  // The entry before the current one: from index 3 this takes 2, and setCurrent below makes the
  // next call take 1.
  const HistoryEntry e = h.entries()[cur - 1];
  std::string hostfile, text;
  bool quote = configtbl[item].typegroup == KIND_QUOTE;
  if (putbackentry(item, h, e, &hostfile, &text) != 0) return 1;
  // The history remembers how far back the user went; should that fail, the content
  // is back all the same, and the next step back starts from the newest again.
  if (!h.setCurrent(e.seq)) commandlog("The history of %s could not be written in %.200s.", name, folder.c_str());
  runhook(item, hostfile.c_str(), quote ? text.c_str() : nullptr);
  return 0;
}
