// zorvik-server's access log (--access-log FILE): one line for every connection served,
// "TIME CLIENT REQUEST STATUS BYTES MILLISECONDS" (or with --log-format json one object
// with those fields, server/jsonlog.h), appended; reopened on SIGHUP so that a log
// rotation can move the file away.
#pragma once
#include <string>

#include "server/conn.h"

// Opens (appends to) path; false with errno when it cannot be opened.
bool openaccesslog(const std::string &path);
// Closes the file and opens path again (after SIGHUP); false when it cannot.
bool reopenaccesslog();
// A request's name ("ping", "quote", ...; "-" for none, "unknown" for one not known).
const char *requestname(int request);
// The line of a connection that took ms milliseconds; nothing when no log is open.
void accessline(const Conn &c, long long ms);
