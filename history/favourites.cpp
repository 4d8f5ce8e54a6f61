/*
 * Keeps copies of what an item shows now in a favourites folder of its own, and shows one of those
 * copies again, chosen at random. Keeping takes its sources from the history's current entry when
 * there is one, and otherwise from the files in use. Showing goes through one routine that draws a
 * file, restores it and then runs the hook. Whether a favourite is shown depends on the
 * FavouritesShare setting, which is read afresh on each call.
 */
#include "history/favourites.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "history/history.h"
#include "history/hook.h"
#include "history/neveragain.h"
#include "history/restore.h"
#include "install/installpicture.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "platform/wps/wps.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

namespace fs = std::filesystem;

namespace {

void logline(const char *format, const char *a, const char *b = "") {
  char line[400];
  snprintf(line, sizeof line, format, a, b);
  mclog(line);
}

// Shows a favourite of the item chosen at random; false when there is none (said unless
// quiet) or it could not be shown (said).
bool showfavourite(LONG item, const char *why, bool quiet = false) {
  const char *name = configtbl[item].itemname;
  std::vector<std::string> files;
  std::error_code ec;
  // With ec given, a folder that does not exist yet yields an empty range instead of an exception,
  // so it counts as having no favourites.
  for (const auto &d : fs::directory_iterator(favouritesfolder(item), ec)) {
    if (d.is_regular_file(ec) && d.path().filename().string()[0] != '.') files.push_back(d.path().string());
  }
  // One on the never-again list is never shown.
  NeverAgainList banned(neveragainfolder(), NeverAgainList::kBanned);
  bool check = banned.load(false);
  std::string chosen, installed, text;
  // A banned pick is erased before the next draw, so the loop must end: with three files of which
  // two are banned, the third draw at the latest finds the one that is left.
  while (!files.empty() && chosen.empty()) {
    size_t k = (size_t)rnd((int)files.size());
    if (check && neveragainbanned(banned, item, files[k])) files.erase(files.begin() + (long)k);
    else chosen = files[k];
  }
  if (chosen.empty()) {
    if (!quiet) logline("%s: there is no favourite %s to show.", why, name);
    return false;
  }
  LONG r = restorecontent(item, chosen, &installed, &text);
  if (r != 0) {
    char line[400];
    snprintf(line, sizeof line, "%s: the favourite %s %.150s could not be shown. Error %ld", why, name,
             fs::path(chosen).filename().c_str(), (long)r);
    mclog(line);
    return false;
  }
  logline("%s: a favourite %s is shown.", why, name);
  // Reached only after a successful restore. The hook gets the text for a quote and null for a
  // picture or a sound.
  runhook(item, installed.c_str(), configtbl[item].typegroup == KIND_QUOTE ? text.c_str() : nullptr);
  return true;
}

}  // namespace

std::string currentcontent(LONG item) {
  std::error_code ec;
  std::string folder = historyfolder(item);
  // A history size of 0 passes over a history folder even if it still exists, and the files in use
  // decide.
  if (historysize() > 0 && fs::exists(folder, ec)) {
    ItemHistory h(folder);
    if (h.load(false) && h.currentIndex() >= 0) return h.path(h.entries()[h.currentIndex()]);
  }
  LONG kind = configtbl[item].typegroup;
  if (kind == KIND_PICTURE) return currentpicture(item);
  if (kind == KIND_QUOTE) return "";
  char name[200];
  // The item name is cut to eight characters, so a name of ten letters loses its last two in the
  // file name.
  snprintf(name, sizeof name, "%s%.8s.wav", DIRECTORY, configtbl[item].itemname);
  std::string host = DosHostPath(name);
  return fs::is_regular_file(host, ec) ? host : "";
}

std::string favouritesfolder(LONG item) {
  char name[200];
  snprintf(name, sizeof name, "%sfavourites\\%s", DIRECTORY, configtbl[item].itemname);
  return DosHostPath(name);
}

// The history's current entry wins; next come the monitors' own pictures, and last the single file
// from currentcontent. An empty result means there is nothing to keep.
std::vector<std::string> currentcontents(LONG item) {
  std::error_code ec;
  std::string folder = historyfolder(item);
  if (historysize() > 0 && fs::exists(folder, ec)) {
    ItemHistory h(folder);
    if (h.load(false) && h.currentIndex() >= 0) {
      const HistoryEntry &e = h.entries()[(size_t)h.currentIndex()];
      std::vector<std::string> files;
      for (const auto &p : e.monitors) files.push_back(h.path(p));
      // An entry that lists no monitor pictures stands for one file, its own.
      if (files.empty()) files.push_back(h.path(e));
      return files;
    }
  }
  if (configtbl[item].typegroup == KIND_PICTURE) {
    std::vector<WpsMonitor> monitors = WpsMonitors();
    std::vector<std::string> files;
    if (!monitors.empty() && backgroundpermonitor(monitors.size())) {
      for (const auto &m : monitors) {
        std::string kept = monitorpicture(m);
        if (!kept.empty()) files.push_back(DosHostPath(kept.c_str()));
      }
    }
    if (!files.empty()) return files;
  }
  std::string one = currentcontent(item);
  return one.empty() ? std::vector<std::string>() : std::vector<std::string>{one};
}

int keepcurrent(LONG item) {
  const char *name = configtbl[item].itemname;
  std::vector<std::string> sources = currentcontents(item);
  if (sources.empty()) {
    logline("There is no %s to keep.", name);
    return 1;
  }
  std::string folder = favouritesfolder(item);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Named by the time it was kept (and, with a picture per monitor, the monitor's
  // number); a second one in the same second gets a number.
  int mo, da, yr, h, m, s;
  humantime(unixtime(), &mo, &da, &yr, &h, &m, &s);
  char stamp[40];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", yr, mo, da, h, m, s);
  std::string dest;
  for (size_t k = 0; k < sources.size(); k++) {
    std::string data, base = stamp;
    if (sources.size() > 1) base += "-m" + std::to_string(k + 1);
    std::string ext = fs::path(sources[k]).extension().string();
    dest = folder + "/" + base + ext;
    // Probes for a free name so that no earlier favourite is overwritten: 20250304-050607-m2.jpg,
    // if taken, becomes 20250304-050607-m2-2.jpg, then -m2-3.jpg.
    for (int n = 2; fs::exists(dest, ec); n++) dest = folder + "/" + base + "-" + std::to_string(n) + ext;
    if (!DosReadFile(sources[k], &data) || !DosWriteFileAtomic(dest, data, 0600)) {
      logline("The %s could not be kept in %.200s.", name, folder.c_str());
      return 1;
    }
  }
  if (sources.size() == 1) {
    logline("The %s is kept in %.250s.", name, dest.c_str());
  } else {
    char line[400];
    snprintf(line, sizeof line, "The %s of each monitor is kept in %.250s (%zu pictures).", name, folder.c_str(),
             sources.size());
    mclog(line);
  }
  return 0;
}

int favouritesshare() {
  char text[20];
  if (!Read_Config(text, sizeof text, "FavouritesShare", CONFIGFILE)) return 0;
  trim(text);
  char *end = nullptr;
  long n = strtol(text, &end, 10);
  // The whole text must be a number of at least 0: "25%", "-5" and an empty value all give 0,
  // which turns favourites off, while "150" is lowered to 100 below.
  if (end == text || *end != 0 || n < 0) return 0;
  return n > 100 ? 100 : (int)n;
}

bool favouriteinstead(LONG item, const char *held) {
  int share = favouritesshare();
  // Comes before the held case, so a share of 0 also keeps favourites away from held items.
  if (share == 0) return false;
  // A held item stays due: a missing favourite is not said again on every pass.
  if (held) {
    char why[80];
    snprintf(why, sizeof why, "Pictures and sounds wait (%s)", held);
    return showfavourite(item, why, true);
  }
  // With a share of 25, a draw of 24 goes on to show a favourite and a draw of 25 does not.
  if (rnd(100) >= share) return false;
  return showfavourite(item, "FavouritesShare");
}

// No draw is made here: a share of 1 is as good as 100. The result is dropped, as showfavourite
// logs its own failures.
void favouriteafterfailure(LONG item) {
  if (favouritesshare() > 0) showfavourite(item, "The server could not be reached");
}
