// Fetching an item's content: a quote into the quote pane, a picture onto the desktop
// background, a sound for its system event. These are the trigger operations of the
// item table; each takes the item's row in configtbl and runs to completion, serving
// the window's messages while it waits for the server.
//
// Everything they have to report goes to the activity log. The result tells a caller
// that wants to know (the command line's --trigger) how it went: 0 when the success
// line was logged ("New Quote Available.", "New background picture has been loaded.",
// "New sound available for <display name>"), 1 when another line was logged, -1 when
// the item has no category selected (nothing logged, no connection made).
#pragma once
#include "platform/os2def.h"

LONG tripquote(LONG item);
LONG tripbackground(LONG item);
LONG tripsound(LONG item);
// Logs the one line for a failed bulk file receive: ret is blockrecvfile's nonzero
// result, cat the category number asked for.
void mclogrecv(LONG ret, LONG cat);
// Set by each fetch: 1 when it found no server to exchange with (no connection, or the
// request's send or reply failed), 0 otherwise.
extern int fetchunreached;
