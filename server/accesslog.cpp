/*
 * Keeps one append-mode log file and its path behind a mutex, so that lines from concurrent
 * connections and a reopening cannot interleave. Opening stores the path, reopening uses it again,
 * and each served connection adds a line, as plain text or JSON.
 */
#include "server/accesslog.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "net/zorvikblock.h"
#include "server/jsonlog.h"

namespace {

std::mutex loglock;
FILE *logfile = nullptr;
std::string logpath;

FILE *openfile(const std::string &path) {
  FILE *f = fopen(path.c_str(), "ae");
  // Line buffering passes each finished line on at once, so the log can be followed while the
  // server runs.
  if (f) setvbuf(f, nullptr, _IOLBF, 0);
  return f;
}

}  // namespace

const char *requestname(int request) {
  switch (request) {
    case REQ_QUOTE: return "quote";
    case REQ_PICTURE: return "picture";
    case REQ_SOUND: return "sound";
    case REQ_ADDCATEGORY: return "addcategory";
    case REQ_DONATE: return "donate";
    case REQ_NEWS: return "news";
    case REQ_TIPS: return "tips";
    case REQ_COMMENT: return "comment";
    case REQ_PING: return "ping";
    case REQ_CATLIST: return "catlist";
    case REQ_TRAILER: return "trailer";
    case -1: return "-";  // none came
  }
  return "unknown";
}

bool openaccesslog(const std::string &path) {
  std::lock_guard<std::mutex> g(loglock);
  // Remembered even if opening fails, so a later reopen can try the same path.
  logpath = path;
  logfile = openfile(path);
  return logfile != nullptr;
}

bool reopenaccesslog() {
  std::lock_guard<std::mutex> g(loglock);
  // No log was ever asked for, which counts as success.
  if (logpath.empty()) return true;
  FILE *f = openfile(logpath);
  if (!f) return false;  // the old file goes on being written
  if (logfile) fclose(logfile);
  logfile = f;
  return true;
}

void accessline(const Conn &c, long long ms) {
  std::lock_guard<std::mutex> g(loglock);
  if (!logfile) return;
  if (jsonlogs()) {
    Record r;
    r.conn = &c;
    r.bytes = c.sent;
    r.durationms = ms;
    r.message = std::string(requestname(c.request)) + " answered";
    fprintf(logfile, "%s\n", jsonrecord(r).c_str());
    return;
  }
  // Times are in UTC, as the Z in the format says.
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &t);
  fprintf(logfile, "%s %s %s %d %lld %lldms\n", when, c.peer, requestname(c.request), c.status, c.sent, ms);
}
