// zorvik-server's log records in the form --log-format chooses: text (the lines as they
// always were) or json, one object a line with the fields time (RFC 3339, UTC,
// milliseconds), level, client, proxied_client, request, category, status, bytes,
// duration_ms and message (those that do not apply left out). When standard error is
// the journal (JOURNAL_STREAM names it), the server's log goes through sd-journal with
// the same fields as ZORVIK_CLIENT=, ZORVIK_REQUEST=, ..., MESSAGE= and PRIORITY=.
#pragma once
#include <string>

#include "server/conn.h"

enum class Level { error, warning, info };

struct Record {
  Level level = Level::info;
  const Conn *conn = nullptr;  // the connection it is about: client, request, category, status
  long long bytes = -1;        // -1: left out
  long long durationms = -1;
  std::string message;
};

// From the options, before the first record.
void setlogformat(bool json);
bool jsonlogs();

// The record as one JSON object (no line end).
std::string jsonrecord(const Record &r);
// A record of the server's log: to the journal, or to standard error in the format
// chosen. A text line is "zorvik-server: MESSAGE", its message as the caller wrote it.
void writelog(const Record &r);

// The connection the calling thread works for, while it does: the server's log lines
// name its client and request. Set for a scope.
class Working {
 public:
  explicit Working(const Conn &c);
  ~Working();
  Working(const Working &) = delete;
  Working &operator=(const Working &) = delete;

 private:
  const Conn *before;
};
const Conn *workingfor();
