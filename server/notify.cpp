/*
 * Reports the server's state to systemd through sd_notify; the watchdog's setting decides both how
 * often the caller should report and whether the periodic message carries the keep-alive.
 */
#include "server/notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const long long STATUSMS = 10000;  // the status line's renewal without a watchdog

bool watched() {
  uint64_t usec = 0;
  return sd_watchdog_enabled(0, &usec) > 0 && usec > 0;
}

}  // namespace

void notifyready() { sd_notify(0, "READY=1\nSTATUS=listening"); }

void notifystopping(const char *status) { sd_notifyf(0, "STOPPING=1\nSTATUS=%s", status); }

long long notifyinterval() {
  uint64_t usec = 0;
  // Microseconds halved into milliseconds: 30000000 gives 15000. The floor of 1 keeps a tiny
  // timeout from yielding 0, which means no reports.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) return std::max<long long>(1, (long long)(usec / 2000));
  const char *sock = getenv("NOTIFY_SOCKET");
  return sock && *sock ? STATUSMS : 0;
}

void notifyalive(int connections) {
  static const bool watchdog = watched();
  sd_notifyf(0, "%sSTATUS=%d connection%s open", watchdog ? "WATCHDOG=1\n" : "", connections,
             connections == 1 ? "" : "s");
}
