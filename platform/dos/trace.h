// Trace channels for whoever debugs a user's problem. ZORVIK_DEBUG names the channels
// to turn on, separated by commas: msg (window messages sent and dispatched), net
// (network connections and the request blocks exchanged), wm (window-manager events and
// requests), or all. Off by default; a caller tests DosTraceOn first, so a channel that
// is off costs one test of a bit. The lines go to the sink the program sets (its
// diagnostic log), else to standard error.
#pragma once

enum : unsigned { TRACE_MSG = 1u, TRACE_NET = 2u, TRACE_WM = 4u };

extern unsigned DosTraceMask;  // the channels on, read from ZORVIK_DEBUG at start
inline bool DosTraceOn(unsigned channel) { return (DosTraceMask & channel) != 0; }

// One line on channel: "<name>: " and the formatted text, at most 300 characters.
void DosTrace(unsigned channel, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

typedef void (*PFNTRACESINK)(const char *line);
void DosSetTraceSink(PFNTRACESINK sink);  // null: standard error
// Reads ZORVIK_DEBUG again (tests); returns the mask. Unknown names are ignored.
unsigned DosTraceConfigure();
