/*
 * Turns a Record into a journal entry, a JSON line or a plain text line, with writelog choosing
 * between them. The journal and JSON forms both draw on fields(), so they carry the same values
 * under matching names. Working keeps a per-thread pointer to the connection being served, but a
 * record names a connection only if its conn is set. The format flag is a plain bool, so it has to
 * be set before other threads log.
 */
#include "server/jsonlog.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <syslog.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/text/utf8.h"
#include "server/accesslog.h"

namespace {

bool json = false;
thread_local const Conn *current = nullptr;

// Standard error is the journal's stream when JOURNAL_STREAM names its device and inode.
bool journalstream() {
  const char *js = getenv("JOURNAL_STREAM");
  unsigned long long dev = 0, ino = 0;
  struct stat st;
  // The variable can be inherited by a process whose standard error was since redirected to a
  // file; device and inode then differ and the journal is not used.
  if (!js || sscanf(js, "%llu:%llu", &dev, &ino) != 2 || fstat(2, &st) != 0) return false;
  return (unsigned long long)st.st_dev == dev && (unsigned long long)st.st_ino == ino;
}

const bool journal = journalstream();

std::string timestamp() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  gmtime_r(&ts.tv_sec, &t);
  char b[40];
  size_t n = strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &t);
  // Appends at n, where strftime stopped; 7250000 ns divides down to 7 and gives ".007Z".
  snprintf(b + n, sizeof b - n, ".%03ldZ", ts.tv_nsec / 1000000);
  return b;
}

const char *levelname(Level l) { return l == Level::error ? "error" : l == Level::warning ? "warning" : "info"; }

// A JSON string: the text in UTF-8 (bytes that are not are read as code page 850),
// quotes, backslashes and control characters escaped.
std::string quoted(const std::string &raw) {
  std::string s = hosttext::shown(raw), out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control characters.
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += (char)ch;
    } else if (ch < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", ch);
      out += b;
    } else {
      out += (char)ch;
    }
  }
  return out + "\"";
}

// The fields of a record, by name: strings quoted for JSON when forjson.
struct Field {
  // Points to a string literal, so it needs no copy and no escaping.
  const char *name;
  std::string value;
  bool number;
};

std::vector<Field> fields(const Record &r) {
  std::vector<Field> f;
  if (const Conn *c = r.conn) {
    // Behind a balancer the connection came from the balancer and names its client.
    if (c->via[0]) {
      f.push_back({"client", c->via, false});
      f.push_back({"proxied_client", c->peer, false});
    } else if (c->peer[0]) {
      f.push_back({"client", c->peer, false});
    }
    if (c->request >= 0) f.push_back({"request", requestname(c->request), false});
    if (c->category >= 0) f.push_back({"category", std::to_string(c->category), true});
    if (c->status >= 0) f.push_back({"status", std::to_string(c->status), true});
  }
  if (r.bytes >= 0) f.push_back({"bytes", std::to_string(r.bytes), true});
  if (r.durationms >= 0) f.push_back({"duration_ms", std::to_string(r.durationms), true});
  return f;
}

// The journal's fields: ZORVIK_ and the name in capitals.
void tojournal(const Record &r) {
  std::vector<std::string> items;
  for (const auto &f : fields(r)) {
    std::string name = "ZORVIK_";
    for (const char *p = f.name; *p; p++) name += (char)toupper((unsigned char)*p);
    items.push_back(name + "=" + f.value);
  }
  int prio = r.level == Level::error ? LOG_ERR : r.level == Level::warning ? LOG_WARNING : LOG_INFO;
  items.push_back("PRIORITY=" + std::to_string(prio));
  items.push_back("SYSLOG_IDENTIFIER=zorvik-server");
  items.push_back("MESSAGE=" + r.message);
  std::vector<struct iovec> iov;
  // The entries point into the strings of items, so this comes after the last push_back: growing
  // the vector could move them.
  for (auto &i : items) iov.push_back({i.data(), i.size()});
  // A negative result means the journal did not take the entry; the message alone then goes to
  // standard error.
  if (sd_journal_sendv(iov.data(), (int)iov.size()) < 0) fprintf(stderr, "zorvik-server: %s\n", r.message.c_str());
}

}  // namespace

void setlogformat(bool j) { json = j; }

bool jsonlogs() { return json; }

std::string jsonrecord(const Record &r) {
  std::string out = "{\"time\":\"" + timestamp() + "\",\"level\":\"" + levelname(r.level) + "\"";
  for (const auto &f : fields(r)) out += std::string(",\"") + f.name + "\":" + (f.number ? f.value : quoted(f.value));
  return out + ",\"message\":" + quoted(r.message) + "}";
}

void writelog(const Record &r) {
  // The journal comes first, so the JSON setting has no effect there.
  if (journal) return tojournal(r);
  if (json) fprintf(stderr, "%s\n", jsonrecord(r).c_str());
  else fprintf(stderr, "zorvik-server: %s\n", r.message.c_str());
}

// Keeps the previous pointer so scopes can nest: inside A, a scope for B ends by restoring A. Only
// the address is held, so the Conn must outlive the scope.
Working::Working(const Conn &c) : before(current) { current = &c; }

Working::~Working() { current = before; }

const Conn *workingfor() { return current; }
