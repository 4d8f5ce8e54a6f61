#include "app/commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "app/shell.h"
#include "history/history.h"
#include "history/hook.h"
#include "install/installpicture.h"
#include "install/installsound.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"

namespace {

void logf(const char *format, const char *a, const char *b = "", const char *c = "") {
  char line[400];
  snprintf(line, sizeof line, format, a, b, c);
  mclog(line);
}

// Hands the copy to the item's installer as a download: it ends up under the item's own
// name (a bitmap is set unchanged). The installer's result; *hostfile the installed file.
LONG reinstall(LONG item, const std::string &copy, std::string *hostfile) {
  char infile[200];
  snprintf(infile, sizeof infile, "%sprevious.bin", DIRECTORY);
  std::string host = DosHostPath(infile);
  std::error_code ec;
  std::filesystem::copy_file(copy, host, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return DosErrorFromErrno(ec.value());
  LONG r = configtbl[item].typegroup == KIND_PICTURE ? installpicturefile(item, infile, 0)
                                                     : installsoundfile(item, infile);
  if (r != 0 && r != INSTALL_FILEONLY) std::filesystem::remove(host, ec);
  *hostfile = DosHostPath(infile);
  return r;
}

}  // namespace

int previousitem(LONG item) {
  const char *name = configtbl[item].itemname;
  if (historysize() == 0) {
    logf("The history of %s is off (HistorySize=0): there is nothing to go back to.", name);
    return 1;
  }
  std::string folder = historyfolder(item);
  std::error_code ec;
  ItemHistory h(folder);
  if (!std::filesystem::exists(folder, ec)) {
    logf("There is no earlier %s to go back to.", name);
    return 1;
  }
  if (!h.load(false)) {
    logf("The history of %s cannot be read in %.200s.", name, folder.c_str());
    return 1;
  }
  int cur = h.currentIndex();
  if (cur <= 0) {
    logf("There is no earlier %s to go back to.", name);
    return 1;
  }
  const HistoryEntry e = h.entries()[cur - 1];
  std::string copy = h.path(e), hostfile = copy, text;
  bool quote = configtbl[item].typegroup == KIND_QUOTE;
  if (quote) {
    std::ifstream in(copy, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    if (!in.good() && !in.eof()) {
      logf("The earlier %s could not be read from %.200s.", name, copy.c_str());
      return 1;
    }
    text = all.str();
    WinSetDlgItemText(hwndMain, IDW_QUOTE, text.c_str());
  } else {
    LONG r = reinstall(item, copy, &hostfile);
    if (r != 0) {
      char code[20];
      snprintf(code, sizeof code, "%ld", (long)r);
      logf(r == INSTALL_FILEONLY ? "The earlier %s is back in the data directory, but the desktop did not take it."
                                 : "The earlier %s could not be put back. Error %s",
           name, code);
      return 1;
    }
  }
  int mo, da, yr, hr, mi, se;
  humantime(e.time, &mo, &da, &yr, &hr, &mi, &se);
  char when[40];
  snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", yr, mo, da, hr, mi);
  logf("The %s of %s is back (%.100s).", name, when, e.category.c_str());
  // The history remembers how far back the user went; should that fail, the content
  // is back all the same, and the next step back starts from the newest again.
  if (!h.setCurrent(e.seq)) logf("The history of %s could not be written in %.200s.", name, folder.c_str());
  runhook(item, hostfile.c_str(), quote ? text.c_str() : nullptr);
  return 0;
}
