// The user's command after an item changed: key Hook<item> (HookBackground, HookQuote,
// ...), for tools that follow the desktop (colour schemes from the picture and the like).
#pragma once
#include <string>
#include <vector>

#include "platform/os2def.h"

// How long a hook may run before it is ended, with all it started.
#define HOOK_LIMIT_MS 10000UL

// Splits a command into words as a desktop entry's Exec line is split: at blanks, with
// double quotes grouping (inside them a backslash keeps the next '"', '`', '$' or '\'
// as it is). Nothing is expanded; a shell runs only where the command names one.
std::vector<std::string> hookwords(const std::string &command);
// Runs the item's hook, if one is set, with ZORVIK_ITEM, ZORVIK_FILE (the content's
// host path) and, for a quote, ZORVIK_TEXT in its environment, in a process group of
// its own, waiting at most limitMs. A hook that cannot be started, fails or runs too
// long is one activity line.
void runhook(LONG item, const char *hostfile, const char *text, unsigned long limitMs = HOOK_LIMIT_MS);
