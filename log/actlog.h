// Activity log: timestamped lines in the main window's list (id 2 of the client
// window) and, when SaveLogToDisk starts with Y or y, in the log file.
#pragma once
#include "platform/os2def.h"

void mclog(const char *sd);
void mclog2(const char *sd, LONG er);        // "%s error: %d"
void mclogs(const char *sd, const char *sd2); // "%s %s"

// When set, called with each line's text after it is logged.
extern void (*mclogafter)(const char *line);
// When set, called with each line as the list shows it and standard output echoes it
// (the heading, "-", a tab, the text).
extern void (*mclogshown)(const char *line);

// When nonzero, every line is also printed to standard output (headless runs).
extern int mclogecho;
