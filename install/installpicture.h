// The background picture installer.
#pragma once
#include "platform/os2def.h"

// Converts the downloaded picture infile (a 200-byte buffer holding its full
// name) into an 8-bit bitmap under the item's name, alternating between the plain
// name and the A-name, and makes it the desktop background. A file that is not a
// JPEG is installed unchanged. infile receives the destination's name. The new
// bitmap takes its name only when complete, and the other name's file (the picture
// shown so far) is removed only after that.
// 0: installed and set; 2002: installed, the desktop did not take it; otherwise
// the error of the failed delete or rename.
LONG installpicturefile(LONG item, char *infile, LONG tileflag);
