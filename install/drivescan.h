// The drive search: a file on the first of the drives C to Y that holds it.
#pragma once
#include "platform/os2def.h"

// destname: a writable full file name whose first character is a drive letter.
// Tries C, D, ..., Y in turn; -1 when found (destname then names the drive where
// it was), else the result of the last search (drive Y).
LONG drivescan(char *destname);
