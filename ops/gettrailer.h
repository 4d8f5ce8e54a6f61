// The trailer request: the server's one-line text for the bottom of the main window.
#pragma once
#include "platform/os2def.h"

// Asks the server for its trailer and stores the answer as "Trailer" in the settings
// file (an empty text when the server answered with anything but ST_OK). 1 when the
// server answered, 0 when no answer could be had (nothing stored, nothing logged here).
LONG gettrailer();
