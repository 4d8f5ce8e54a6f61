// The one clock of the platform: wall time, local fields, a steady millisecond
// count, and a fake that tests move by hand.
#include <time.h>

#include <atomic>
#include <cstring>

#include "platform/dos/dos.h"

namespace {
// While this is set, DosTime, DosQuerySysMsec and DosGetDateTime all read fakeMs instead of the
// system clocks, so wall time and timers move together.
std::atomic<bool> fakeOn{false};
std::atomic<int64_t> fakeMs{0};
}  // namespace

void DosFakeClockSet(int64_t utcSeconds) {
  // The count is stored before the flag: a thread that sees the fake clock come on does not read
  // the count from before this call.
  fakeMs = utcSeconds * 1000;
  fakeOn = true;
}
void DosFakeClockAdvanceMs(int64_t ms) { fakeMs += ms; }
bool DosFakeClockActive() { return fakeOn; }
void DosFakeClockOff() { fakeOn = false; }

int64_t DosTime() {
  if (fakeOn) return fakeMs / 1000;
  return (int64_t)time(nullptr);
}

int64_t DosQuerySysMsec() {
  if (fakeOn) return fakeMs;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic time does not jump when the system date is set, so differences between two calls
  // stay usable for time-outs.
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void DosLocalTime(int64_t t, DATETIME *dt) {
  time_t tt = (time_t)t;
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  localtime_r(&tt, &tm);
  memset(dt, 0, sizeof *dt);
  dt->hours = (UCHAR)tm.tm_hour;
  dt->minutes = (UCHAR)tm.tm_min;
  dt->seconds = (UCHAR)tm.tm_sec;
  dt->day = (UCHAR)tm.tm_mday;
  dt->month = (UCHAR)(tm.tm_mon + 1);
  dt->year = (USHORT)(tm.tm_year + 1900);
  // Minutes west of UTC, the opposite sign of tm_gmtoff: 3600 (one hour east) gives -60.
  dt->timezone = (SHORT)(-tm.tm_gmtoff / 60);
  dt->weekday = (UCHAR)tm.tm_wday;
}

APIRET DosGetDateTime(DATETIME *dt) {
  if (!dt) return ERROR_INVALID_PARAMETER;
  int64_t ms;
  if (fakeOn) {
    ms = fakeMs;
  } else {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  }
  DosLocalTime(ms / 1000, dt);
  dt->hundredths = (UCHAR)((ms % 1000) / 10);
  return NO_ERROR;
}
