// The system sound installer.
#pragma once
#include "platform/os2def.h"

// Moves the downloaded sound infile (a 200-byte buffer holding its full name) to
// the item's wave file in the data directory; infile receives that name. The
// random sound is played; every other item is registered as its system event's
// sound in MMPM/2's sound table (mmpm.ini, found on drives C to Y).
// 0: done; 2002: installed, the sound table was not found or not opened;
// otherwise the error of the failed rename (the old wave file is then kept).
LONG installsoundfile(LONG item, char *infile);
