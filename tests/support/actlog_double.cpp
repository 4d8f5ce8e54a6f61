/*
 * Each of the three log calls appends one formatted line to the shared actlogLines; nothing here
 * empties it, so lines add up.
 */
#include "tests/support/actlog_double.h"

#include <cstdio>

#include "log/actlog.h"

std::vector<std::string> actlogLines;
int mclogecho = 0;

void mclog(const char *sd) { actlogLines.push_back(sd); }

void mclog2(const char *sd, LONG er) {
  char line[300];
  snprintf(line, sizeof line, "%s error: %d", sd, static_cast<int>(er));
  actlogLines.push_back(line);
}

void mclogs(const char *sd, const char *sd2) { actlogLines.push_back(std::string(sd) + " " + sd2); }
