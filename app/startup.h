// The program's entry: switches, windows, settings, timer, message loop and the exit routine.
#pragma once
#include "platform/os2def.h"

// Runs the client; the process end code.
int zorvikmain(int argc, char **argv);
// Puts the start text into the quote pane (child id 1 of the client).
void settitle();
// The exit-list routine.
void ExitProc(ULONG usTermCode);
