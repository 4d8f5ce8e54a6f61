// The desktop object: setup strings applied to the host desktop.
//
// The host desktop is reached through an adapter chosen from the environment:
//   ZORVIK_DESKTOP            names the adapter outright: gnome, cinnamon, mate, xfce,
//                             kde, sway, x11, command or none;
//   ZORVIK_BACKGROUND_COMMAND a command that sets the background; "%f" in it is
//                             replaced by the picture's file (added at the end when
//                             absent); split into words, never run through a shell;
//   otherwise XDG_CURRENT_DESKTOP (or DESKTOP_SESSION), then SWAYSOCK, then DISPLAY
//   (plain X11: the picture becomes the root window's background pixmap).
// External programs run with an argument vector and a time limit.
#pragma once
#include "platform/os2def.h"

typedef ULONG HOBJECT;

// The object with the given object ID; "<WP_DESKTOP>" gives a handle when a desktop
// adapter is available, 0 otherwise (and for every other ID).
HOBJECT WinQueryObject(const char *objectid);

// Applies a setup string ("KEY=value;KEY=value;", '^' escapes the next character) to
// an object. The desktop takes "BACKGROUND=<file>[,...]" with a program file name:
// TRUE when the host desktop took the picture.
BOOL WinSetObjectData(HOBJECT hobj, const char *setup);

// The adapter that WinQueryObject would use now ("gnome", ..., "none").
const char *WpsDesktopAdapter();

// Time limit for each external program an adapter runs (default 20000 ms).
void WpsSetCommandTimeLimit(ULONG msec);
