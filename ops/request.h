// The steps that every fetch from the server shares: one connection, one request
// block out, one reply block back, and a text received into the quote pane.
#pragma once
#include "net/zorvikblock.h"
#include "platform/os2def.h"

// Connects, sends m (its request and category set by the caller) and reads the reply
// into m. The connected socket, which the caller closes; or -1 after logging
// "Request Cancelled", "Error on send" (-4) or "Error on recv" (-5), the socket closed.
int askserver(Zorvikblock *m);
// Receives a text into memory under the progress field and puts it into the quote
// pane. 0 after logging success; else 1 after logging "Transfer Cancelled" (the
// user stopped it) or failtext. The socket stays open. refuse, when given, sees the
// text first: when it says true, the text is not shown, nothing more is logged, and the
// result is RECV_REFUSED.
#define RECV_REFUSED 2
LONG recvpanetext(int s, const char *failtext, const char *success,
                  bool (*refuse)(const char *text, void *arg) = nullptr, void *arg = nullptr);
