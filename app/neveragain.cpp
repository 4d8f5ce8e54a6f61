#include "app/neveragain.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands.h"
#include "history/favourites.h"
#include "history/history.h"
#include "history/hook.h"
#include "history/neveragain.h"
#include "log/actlog.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"

int neveragainitem(LONG item) {
  const char *name = configtbl[item].itemname;
  // Read before the history is locked below (it reads the history itself): with a
  // picture per monitor, each monitor's.
  std::vector<std::string> shown;
  std::error_code ec;
  for (const auto &f : currentcontents(item)) {
    if (std::filesystem::is_regular_file(f, ec)) shown.push_back(f);
  }
  if (shown.empty()) {
    commandlog("There is no %s to remove.", name);
    return 1;
  }
  std::string folder = historyfolder(item);
  ItemHistory h(folder);
  bool history = historysize() > 0 && std::filesystem::exists(folder, ec);
  if (history && !h.load(false)) {
    commandlog("The history of %s cannot be read in %.200s: nothing was changed.", name, folder.c_str());
    return 1;
  }
  if (neveragainban(item, shown) != 0) return 1;
  if (shown.size() == 1) {
    commandlog("The %s shown now is on the never-again list: it never comes again.", name);
  } else {
    char line[300];
    snprintf(line, sizeof line,
             "The %s shown now on each monitor is on the never-again list (%zu pictures): none of them comes again.",
             name, shown.size());
    mclog(line);
  }

  // The one to put back: the nearest earlier entry that is not on the list, else the
  // nearest later one. Every entry on the list leaves the history, an entry of a picture
  // per monitor when any of its pictures is on it (putting it back would show that one).
  NeverAgainList list(neveragainfolder(), NeverAgainList::kBanned);
  list.load(false);
  const std::vector<HistoryEntry> all = history ? h.entries() : std::vector<HistoryEntry>();
  int cur = -1;
  for (size_t i = 0; i < all.size(); i++) {
    if (h.path(all[i]) == shown[0]) cur = (int)i;
  }
  if (cur < 0) cur = (int)all.size();  // not in the history: all of it is earlier
  std::vector<bool> banned(all.size());
  for (size_t i = 0; i < all.size(); i++) {
    banned[i] = neveragainbanned(list, item, h.path(all[i]));
    for (const auto &p : all[i].monitors) banned[i] = banned[i] || neveragainbanned(list, item, h.path(p));
    if (banned[i]) h.forget(all[i].seq);
  }
  int back = -1;
  for (int i = cur - 1; i >= 0 && back < 0; i--) {
    if (!banned[(size_t)i]) back = i;
  }
  for (int i = cur + 1; i < (int)all.size() && back < 0; i++) {
    if (!banned[(size_t)i]) back = i;
  }
  if (back < 0) {
    if (history && !h.setCurrent(-1))
      commandlog("The history of %s could not be written in %.200s.", name, folder.c_str());
    commandlog("There is no earlier %s to put back: the one shown stays until the next fetch.", name);
    return 1;
  }
  const HistoryEntry e = all[(size_t)back];
  std::string hostfile, text;
  LONG r = putbackentry(item, h, e, &hostfile, &text);
  // The history keeps the one put back as its current entry; should the write fail, the
  // content is changed all the same.
  if (!h.setCurrent(r == 0 ? e.seq : -1))
    commandlog("The history of %s could not be written in %.200s.", name, folder.c_str());
  if (r != 0) return 1;
  runhook(item, hostfile.c_str(), configtbl[item].typegroup == KIND_QUOTE ? text.c_str() : nullptr);
  return 0;
}
