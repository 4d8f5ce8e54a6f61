// The commands on one item (--previous, --keep, --never-again, --trigger) given to the client that runs
// in the session, over the session bus (org.zorvik.Client, platform/session): the running
// client carries them out, so its window, tray and history stay right, and a run of its
// own hands its command over instead of doing the work beside it.
#pragma once
#include "platform/os2def.h"

// How long the running client may leave a ping unanswered; how long a command may take
// in all (a trigger takes as long as its transfer).
#define CONTROL_ANSWER_MS 5000UL
#define CONTROL_MOST_MS (30UL * 60 * 1000)
// How long a command waits in the running client for a fetch or a command under way (the
// timer hold) to end before it is answered as not carried out.
#define CONTROL_HOLD_MS 60000L

// The running client, from sessionstart (after the buses): serves the commands and
// tells each change of an item's content as the signal Changed. controlstop ends both;
// the calls still waiting are answered as the session's bus goes.
void controlstart();
void controlstop();
// A run of its own, before it starts anything: hands command ("trigger", "previous",
// "keep", "never-again") on item to the running client. TRUE when there is one: *rc is then the run's
// end code, with the client's answer (the activity lines, a quote put back) printed on
// standard output as the run would print them itself; a client that refuses, does not
// answer or ends first is a line on standard error and 1 (the work is not done here
// either). FALSE without a running client or a session bus: the run does the work.
BOOL controlforward(LONG item, const char *command, int *rc);
