// Test doubles for the activity log and the shell's windows: the lines are kept
// for the assertions.
#include "tests/install/actlog_double.h"

#include <cstdio>

#include "app/shell.h"
#include "log/actlog.h"

std::vector<std::string> actlogLines;
HAB hab = 0;
HWND hwndMain = 77;

void mclog(const char *sd) { actlogLines.push_back(sd); }

void mclog2(const char *sd, LONG er) {
  char line[300];
  snprintf(line, sizeof line, "%s error: %d", sd, static_cast<int>(er));
  actlogLines.push_back(line);
}

void mclogs(const char *sd, const char *sd2) { actlogLines.push_back(std::string(sd) + " " + sd2); }
