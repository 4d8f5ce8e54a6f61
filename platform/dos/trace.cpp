/*
 * Turns the comma-separated channel names in ZORVIK_DEBUG into a bit mask and writes one-line
 * messages for the channels that are on. The mask is filled during static initialization and can
 * be read again later. Each message passes the mask test, gets its channel's name in front and
 * goes to the sink or standard error.
 */
#include "platform/dos/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const struct {
  const char *name;
  unsigned bit;
} kChannels[] = {{"msg", TRACE_MSG}, {"net", TRACE_NET}, {"wm", TRACE_WM}};

PFNTRACESINK sink = nullptr;

unsigned parse(const char *spec) {
  unsigned mask = 0;
  if (!spec) return 0;
  while (*spec) {
    size_t n = strcspn(spec, ",");
    if (n == 3 && strncmp(spec, "all", 3) == 0) mask = ~0u;
    for (const auto &c : kChannels)
      if (n == strlen(c.name) && strncmp(spec, c.name, n) == 0) mask |= c.bit;
    spec += n;
    if (*spec == ',') spec++;
  }
  return mask;
}

}  // namespace

unsigned DosTraceMask = parse(getenv("ZORVIK_DEBUG"));

unsigned DosTraceConfigure() { return DosTraceMask = parse(getenv("ZORVIK_DEBUG")); }

void DosSetTraceSink(PFNTRACESINK to) { sink = to; }

void DosTrace(unsigned channel, const char *fmt, ...) {
  if (!DosTraceOn(channel)) return;
  const char *name = "trace";
  for (const auto &c : kChannels)
    if (c.bit == channel) name = c.name;
  char line[301];
  int head = snprintf(line, sizeof line, "%s: ", name);
  va_list ap;
  va_start(ap, fmt);
  // The prefix counts towards the limit: after "net: " 296 bytes remain, room for 295 characters
  // and the terminator. Longer text is cut.
  vsnprintf(line + head, sizeof line - (size_t)head, fmt, ap);
  va_end(ap);
  if (sink) {
    sink(line);
  } else {
    fprintf(stderr, "%s\n", line);
  }
}
