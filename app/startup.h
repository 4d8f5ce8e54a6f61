// The program's entry: switches, windows, settings, timer, message loop and the exit routine.
#pragma once
#include <string>

#include "platform/os2def.h"

// Runs the client; the process end code. Besides the program's own switches ("/N",
// "/Q") it takes --headless, --help, and for scripts --trigger ITEM, --pass,
// --previous ITEM, --keep ITEM and --never-again ITEM (see --help), which run without
// a window and end after their work (--trigger and --pass with 3 when a setting they
// changed could not be stored in the settings file).
int zorvikmain(int argc, char **argv);
// The halves of zorvikmain: start-up up to the running timer (a failure ends the
// process with end code 1; 2 when the command line asks for no start), then the message
// loop until the main window quits.
int zorvikstart(int argc, char **argv);
int zorvikrun();
// Instead of the loop: fetches the item of row item now, as "Trigger this item now"
// does, under the timer hold: 0 when its success line was logged, else 1.
int zorviktrigger(LONG item);
// Instead of the loop: one scheduler pass, as a timer tick runs it; 0.
int zorvikpass();
// Instead of the loop: puts back the item's earlier content (app/commands.h); 0 when it
// is back, else 1. A quote put back is added to *shown (a line of its own), which a run
// of its own prints after its activity lines.
int zorvikprevious(LONG item, std::string *shown);
// Instead of the loop: the item's content shown now never comes again, and the earlier
// one is back (app/neveragain.h), a quote also in *shown as above; 0 when done, else 1.
int zorvikneveragain(LONG item, std::string *shown);
// Puts the start text into the quote pane (child id 1 of the client).
void settitle();
// The exit-list routine.
void ExitProc(ULONG usTermCode);
