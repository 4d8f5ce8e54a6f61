// The random choice among an item's selected categories.
#include "scheduler/pickcategory.h"

#include <cstdio>
#include <cstring>

#include "app/shell.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

LONG forcetrigger = 0;

LONG pickrandomcategory(LONG item) {
  char key[40];
  char sel[500];
  snprintf(key, sizeof key, "SELECT%s", configtbl[item].itemname);
  if (Read_Config(sel, sizeof sel, key, CONFIGFILE)) {
    trim(sel);
    if (sel[0] != '\0') {
      // Every entry, the last one too, ends with a blank.
      char list[sizeof sel + 1];
      snprintf(list, sizeof list, "%s ", sel);
      int n = 0;
      for (const char *p = list; *p; p++) n += *p == ' ';
      int k = rnd(n);
      const char *p = list;
      for (int i = 0; i < k; i++) p = strchr(p, ' ') + 1;
      char entry[10];
      size_t len = (size_t)(strchr(p, ' ') - p);
      if (len >= sizeof entry) len = sizeof entry - 1;
      memcpy(entry, p, len);
      entry[len] = '\0';
      return val(entry) + 1;  // at most 9 digits: no overflow
    }
  }
  if (forcetrigger == 1) {
    error("You must select at least one category from the list in the right hand list box in order to get a "
          "resource.");
  }
  return -1;
}

std::vector<LONG> pickcategories(LONG item, size_t n) {
  std::vector<LONG> out;
  char key[40];
  char sel[500];
  snprintf(key, sizeof key, "SELECT%s", configtbl[item].itemname);
  std::vector<LONG> all;
  if (Read_Config(sel, sizeof sel, key, CONFIGFILE)) {
    for (char *p = strtok(sel, " "); p; p = strtok(nullptr, " ")) {
      if (strlen(p) < 10) all.push_back(val(p) + 1);  // at most 9 digits: no overflow
    }
  }
  if (all.empty()) {
    pickrandomcategory(item);  // says so, as a single pick would
    return out;
  }
  std::vector<LONG> unused;
  while (out.size() < n) {
    if (unused.empty()) unused = all;
    size_t k = static_cast<size_t>(rnd(static_cast<int>(unused.size())));
    out.push_back(unused[k]);
    unused.erase(unused.begin() + static_cast<long>(k));
  }
  return out;
}
