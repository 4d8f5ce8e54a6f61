// Waking from sleep: logind's PrepareForSleep(false), and a wall-clock timer that the
// kernel cancels when the machine resumes or the clock is set.
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/pm/pm.h"
#include "platform/session/internal.h"

namespace session::detail {

namespace {

const char kLoginPath[] = "/org/freedesktop/login1";

void wake() {
  if (ses && ses->onWake) ses->onWake(ses->wakeCtx);
}

int onPrepareForSleep(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses || ses->login.owner.empty()) return 0;
  const char *sender = sd_bus_message_get_sender(m);
  if (!sender || ses->login.owner != sender) return 0;  // not from logind
  int start = 1;
  if (sd_bus_message_read(m, "b", &start) < 0) return 0;
  if (!start) wake();
  return 0;
}

// A timer on the wall clock far ahead, cancelled by the kernel when that clock is set
// or the machine resumes from sleep.
bool armClock(int fd) {
  struct itimerspec t {};
  t.it_value.tv_sec = time(nullptr) + 365L * 24 * 3600;
  return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &t, nullptr) == 0;
}

void onClock(void *) {
  if (!ses) return;
  uint64_t expirations;
  ssize_t r = read(ses->clockFd, &expirations, sizeof expirations);
  bool cancelled = r < 0 && errno == ECANCELED;
  if (r < 0 && errno == EAGAIN) return;
  armClock(ses->clockFd);
  if (cancelled) wake();
}

}  // namespace

void watchSleep() {
  if (ses->system) {
    followOwner(ses->system, &ses->login);
    sd_bus_match_signal_async(ses->system, nullptr, nullptr, kLoginPath, "org.freedesktop.login1.Manager",
                              "PrepareForSleep", onPrepareForSleep, nullptr, nullptr);
  }
  ses->clockFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (ses->clockFd >= 0 && (!armClock(ses->clockFd) || !WinWatchFd(ses->hab, ses->clockFd, onClock, nullptr))) {
    close(ses->clockFd);
    ses->clockFd = -1;
  }
}

void unwatchClock() {
  if (ses->clockFd < 0) return;
  WinUnwatchFd(ses->hab, ses->clockFd);
  close(ses->clockFd);
  ses->clockFd = -1;
}

}  // namespace session::detail
