// zorvik-server's requests: one request a connection, answered, and for donations
// and comments the upload taken into the content folder.
#pragma once
#include "server/conn.h"

// Builds the reply to the request block m in c (c.out, c.filefd). A donation or
// comment that can be taken also sets c.upload: the loop then receives the upload
// into its file and calls storeupload.
void answer(Conn &c, const Zorvikblock &m);
// The upload's bulk header h, which announces its size: false (logged) when it is not
// ST_OK or the size is not within the limit.
bool uploadheaderok(const Conn &c, const Zorvikblock &h);
// Ends the upload: received whole, its file is synced and stored under its name; in
// any case the temporary file and the reservation go. Blocks on the disk: it runs
// apart from the loop.
void storeupload(Conn &c, bool received);
// Removes the temporary files and reservations of interrupted uploads from comments/
// and incoming/: at start those of this host's processes that no longer run and those of
// other hosts unchanged for --stale-age, at the stop this process's own.
void sweepuploads(bool atstart);
