// The categories selected for an item, and the random choice among them.
#include "scheduler/pickcategory.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "app/shell.h"
#include "log/actlog.h"
#include "platform/text/utf8.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

// Turns the selection text stored for an item into category positions and draws from them at
// random. The picking functions read the settings file afresh through selectedpositions on each
// call, so a changed selection takes effect at the next pick. Stored positions count from 0, while
// the picks handed out count from 1. The names kept beside the positions are read separately, by
// keptcategorynames, and play no part in the draw.
LONG forcetrigger = 0;

std::vector<LONG> parsepositions(const char *text, std::vector<std::string> *skipped) {
  std::vector<LONG> out;
  for (const char *t = text; *t;) {
    while (*t == ' ') t++;
    const char *end = t;
    while (*end && *end != ' ') end++;
    // Reached with an empty word only when blanks end the text.
    if (end == t) break;
    size_t len = (size_t)(end - t);
    bool digits = len < 10;  // at most 9 digits: no overflow
    for (const char *c = t; digits && c < end; c++) digits = *c >= '0' && *c <= '9';
    // Repeated positions are kept, so "2 2 5" gives 2 twice the entries of 5 in a later draw.
    if (digits)
      out.push_back(val(std::string(t, len).c_str()));
    else if (skipped)
      skipped->emplace_back(t, len);
    t = end;
  }
  return out;
}

std::string selectionkey(const char *prefix, LONG item, bool dark) {
  std::string key = prefix;
  if (dark) key += "Dark";
  return key + configtbl[item].itemname;
}

std::vector<LONG> selectedpositions(LONG item, bool dark) {
  std::string key = selectionkey("Select", item, dark);
  // Room for the longest value the settings file holds, so that no number is cut.
  std::vector<char> text(configvalueroom(key.c_str()) + 2, '\0');
  // A failed read gives the same empty result as an empty selection, so callers cannot tell them
  // apart.
  if (!Read_Config(text.data(), text.size(), key.c_str(), CONFIGFILE)) return {};
  std::vector<std::string> skipped;
  std::vector<LONG> positions = parsepositions(text.data(), &skipped);
  // A hand-edited word is told once, not at every pass that reads it.
  static std::set<std::pair<std::string, std::string>> told;
  for (const std::string &word : skipped) {
    if (!told.insert({key, word}).second) continue;
    char line[200];
    snprintf(line, sizeof line,
             "The selection of %s (%s in zorvik.cfg) holds \"%s\", which is not a category position: it is "
             "ignored.",
             configtbl[item].displayname, key.c_str(), hosttext::shown(hosttext::fit(word, 40)).c_str());
    mclog(line);
  }
  return positions;
}

// Tells the user, when the trigger is theirs, that the item has nothing selected.
static void tellnoselection() {
  if (forcetrigger == 1) {
    error("You must select at least one category from the list in the right hand list box in order to get a "
          "resource.");
  }
}

LONG pickrandomcategory(LONG item, bool dark) {
  std::vector<LONG> all = selectedpositions(item, dark);
  if (all.empty()) {
    if (!dark) tellnoselection();
    return -1;
  }
  return all[(size_t)rnd((int)all.size())] + 1;
}

std::vector<LONG> pickcategories(LONG item, size_t n, bool dark) {
  std::vector<LONG> out;
  std::vector<LONG> all = selectedpositions(item, dark);
  if (all.empty()) {
    if (!dark) tellnoselection();
    return out;
  }
  // Shifted once here, so that refills of unused already count from 1.
  for (LONG &p : all) p += 1;
  std::vector<LONG> unused;
  while (out.size() < n) {
    // Starts a new round once each entry has been drawn. With positions 0 and 3 and n = 3, all is
    // {1, 4}: both are drawn, then unused is refilled and the third pick is either. As all is not
    // empty here, rnd never gets a size of 0.
    if (unused.empty()) unused = all;
    size_t k = static_cast<size_t>(rnd(static_cast<int>(unused.size())));
    out.push_back(unused[k]);
    unused.erase(unused.begin() + static_cast<long>(k));
  }
  return out;
}

void selectnameskey(char *key, size_t size, int part, LONG row, bool dark) {
  if (part == 1 && !dark)
    snprintf(key, size, "SelectNames%s", configtbl[row].itemname);
  else if (part == 1)
    snprintf(key, size, "SelectNamesDark%s", configtbl[row].itemname);
  else
    snprintf(key, size, "SelectNames%d%s%s", part, dark ? "Dark" : "", configtbl[row].itemname);
}

bool keptcategorynames(LONG row, std::map<LONG, std::string> *names, bool dark) {
  char key[60];
  bool kept = false;
  for (int part = 1;; part++) {
    selectnameskey(key, sizeof key, part, row, dark);
    std::vector<char> text(configvalueroom(key) + 2, '\0');
    // An empty part 1 still counts as kept and the search goes on to part 2; from part 2 on, a
    // missing or empty key ends it.
    if (!Read_Config(text.data(), text.size(), key, CONFIGFILE) || (part > 1 && text[0] == 0)) break;
    kept = true;
    std::string all = text.data();
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('/', at);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(at, end - at);
      size_t colon = entry.find(':');
      std::vector<LONG> p;
      if (colon != std::string::npos) p = parsepositions(entry.substr(0, colon).c_str(), nullptr);
      // Splitting at the first colon lets a name hold colons: "3:A:B" gives position 3 the name
      // "A:B". Without a colon p stays empty, and the size test stops before colon + 1 could wrap
      // to 0. A position met again replaces the earlier name.
      if (p.size() == 1 && colon + 1 < entry.size()) (*names)[p[0]] = entry.substr(colon + 1);
      at = end + 1;
    }
  }
  return kept;
}
