// The kept order of each kind's categories. Clients store the categories they chose
// as positions in the list, so a position must keep naming the same category: a new
// category goes to the end, and a removed one keeps its place (as an empty category)
// until the operator compacts the list. The order lives in the kind's folder, in
// ".categories" (one name per line, hidden from the listing), so it survives
// restarts and is shared by every server over the same content folder.
#pragma once
#include <string>
#include <vector>

struct CategoryOrder {
  std::vector<std::string> names;  // in list order
  std::vector<bool> gone;          // per name: kept in its place, though no longer there
};

// The file that keeps the order of the kind folder kinddir (a host path).
std::string orderfile(const std::string &kinddir);

// The order of the categories present now (present: in name order), starting from the
// kept order (or, when the folder has none that can be read, from `previous`): names
// not kept yet are added at the end, in the order given, and the file is rewritten
// under a lock on the folder. A file that cannot be written is logged once per folder;
// the order is then kept only in memory.
CategoryOrder mergeorder(const std::string &kinddir, const std::vector<std::string> &present,
                         const std::vector<std::string> &previous);

// Drops the names no longer present from the kept order of kinddir and rewrites it;
// *dropped receives "NAME (position N)" for each, counted from 0 as the clients
// count them. False with *error
// set when the file could not be written.
bool compactorder(const std::string &kinddir, const std::vector<std::string> &present,
                  std::vector<std::string> *dropped, std::string *error);
