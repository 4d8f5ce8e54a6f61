// zorvik-server's requests: one request a connection, read, answered, and for
// donations and comments the upload taken into the content folder.
#pragma once
#include "server/conn.h"

// Reads the connection's request block and answers it. The caller closes the socket.
void serve(Conn &c);
// Answers any request with ST_BUSY.
void servebusy(Conn &c);
// Removes the temporary files of interrupted uploads from comments/ and
// incoming/: at start those of processes that no longer run, at the stop this
// process's own.
void sweepuploads(bool atstart);
