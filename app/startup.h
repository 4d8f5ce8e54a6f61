// The program's entry: switches, windows, settings, timer, message loop and the exit routine.
#pragma once
#include "platform/os2def.h"

// Runs the client; the process end code.
int zorvikmain(int argc, char **argv);
// The two halves of zorvikmain: start-up up to the running timer (a failure ends the
// process with end code 1), then the message loop until the main window quits.
int zorvikstart(int argc, char **argv);
int zorvikrun();
// Puts the start text into the quote pane (child id 1 of the client).
void settitle();
// The exit-list routine.
void ExitProc(ULONG usTermCode);
