// Diagnostic log, timestamp heading and the numbered mutex slots.
#pragma once
#include <cstddef>

#include "platform/os2def.h"

extern const char progname[];  // "Zorvik"
extern int threadcount;        // worker count shown in every line; always 0

// Writes the heading "%2d/%02d/%d %2d:%02d:%02d%c"; out needs 21 bytes.
void logheading(char *out);
void notelog(const char *c1);
void notelogn(const char *sd, LONG n);
void notelog2(const char *sd, const char *sd2);
void noteloggutz(const char *str);
// Turns each line break and other control byte of s (tabs aside) into a blank, in
// place, so that a text from elsewhere (a name from the server) stays one line of the
// log file.
void logoneline(char *s);
// Logs "Error %ld while performing %s" when rc is not 0; returns rc.
APIRET os2(APIRET rc, const char *s);
// func 1 create, 2 close, 3 request, 4 release on slot semid (0..9).
APIRET sem(int func, int semid);
// Host-independent name of the log file: DIRECTORY + progname + ".log"; out needs 120 bytes.
void logfilename(char *out, size_t size);
