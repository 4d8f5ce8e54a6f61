// The trailer line: the server's one-line text at the bottom of the main window, asked
// for about once a day and kept in the settings file ("Trailer") between runs.
#pragma once
#include <cstdint>

#include "platform/pm/pm.h"

extern int64_t trailertime;  // second count from which the next step is timed
extern LONG gottrailer;      // 1 from an answer until the daily wait has run out
extern HWND hwndtrailer;     // the line's static text, or none

// One step of the cycle, at the start of every scheduler pass: the first request more
// than 20 minutes after start-up, another 20 minutes after each failed one, and after
// an answer a wait of 24 hours (counted from the last re-arming) before the next round.
void checktrailer();
// Shows the stored trailer in place of the line shown before, or removes the line when
// the stored text is missing or blank.
void disptrailer();
