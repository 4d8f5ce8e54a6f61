// The user's command after an item changed: key Hook<item> (HookBackground, HookQuote,
// ...), for tools that follow the desktop (colour schemes from the picture and the like).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/os2def.h"

// How long a hook may run before it is ended, with all it started.
#define HOOK_LIMIT_MS 10000UL

// Splits a command into words as a desktop entry's Exec line is split: at blanks, with
// double quotes grouping (inside them a backslash keeps the next '"', '`', '$' or '\'
// as it is). Nothing is expanded; a shell runs only where the command names one.
std::vector<std::string> hookwords(const std::string &command);
// runhook follows every change of an item's content (a fetch, a step back, a
// favourite shown): when set, this is told first, with the file the hook is given.
extern void (*itemchangedtold)(LONG item, const char *hostfile);
// Starts the item's hook, if one is set, with ZORVIK_ITEM, ZORVIK_FILE (the content's
// host path) and, for a quote, ZORVIK_TEXT in its environment, in a process group of
// its own, and returns at once: the window answers while it runs. Its end is seen in the
// window system's wait; at limitMs its group is ended (SIGTERM, then SIGKILL). A hook
// that cannot be started, fails or runs too long is one activity line when it ends.
// Without a window system the call waits for the hook's end itself.
void runhook(LONG item, const char *hostfile, const char *text, unsigned long limitMs = HOOK_LIMIT_MS);
// The hooks started that have not ended yet.
size_t hooksrunning();
// Waits for the running hooks to end, each within its limit: for a run that is about
// to end, so that it leaves no hook behind and cuts none short.
void waitforhooks();
