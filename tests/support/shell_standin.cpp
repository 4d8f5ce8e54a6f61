/*
 * Replaces the shell's yield functions with ones that record their calls in globals the test reads
 * and sets. Both sleeps go through yielded(), while yieldwait() keeps its own record and really
 * waits only on request. The state lasts for the whole process, so reset() belongs between tests.
 */
#include "tests/support/shell_standin.h"

#include <poll.h>

#include <algorithm>
#include <climits>

#include "platform/dos/dos.h"

long quitnow = 0;
long stoptransfer = 0;

namespace shellstandin {
long yields = 0;
std::vector<long> yieldargs;
int64_t advancems = 0;
bool tramadvances = true;
bool realwait = false;
bool hookwaits = false;
std::function<void()> onyield;
std::vector<std::pair<long, long>> progress;
std::vector<Wait> waits;

void reset() {
  quitnow = 0;
  stoptransfer = 0;
  yields = 0;
  yieldargs.clear();
  advancems = 0;
  tramadvances = true;
  realwait = false;
  hookwaits = false;
  onyield = nullptr;
  progress.clear();
  waits.clear();
}
}  // namespace shellstandin

using namespace shellstandin;

// The clock moves before the hook runs, so the hook sees the new time and a count that includes
// this call.
static void yielded(long msec, bool advance) {
  yields++;
  // The cap bounds the memory of long runs; yields keeps counting past it.
  if (yieldargs.size() < 100000) yieldargs.push_back(msec);
  if (advance && advancems > 0) DosFakeClockAdvanceMs(advancems);
  if (onyield) onyield();
}

void msleep(long msec) { yielded(msec, true); }

void tramsleep(long msec) { yielded(msec, tramadvances); }

int yieldwait(int fd, short events, int64_t deadline) {
  if (waits.size() < 100000) waits.push_back({fd, events, deadline, DosQuerySysMsec()});
  if (hookwaits && onyield) onyield();
  if (!realwait) return 0;
  struct pollfd p = {fd, events, 0};
  int64_t left = deadline - DosQuerySysMsec();
  // A deadline 200 ms ahead waits 200 ms, one already past only polls. With a negative fd no
  // descriptor is watched and poll just sleeps.
  int timeout = deadline == WINWAIT_FOREVER ? -1 : (int)std::clamp<int64_t>(left, 0, INT_MAX);
  return poll(&p, fd >= 0 ? 1 : 0, timeout) > 0 ? 1 : 0;
}

static long held = 0;
long handlingtimer(long setting) {
  // 1 sets the flag, 3 only asks for it, and other values clear it.
  if (setting == 1) held = 1;
  else if (setting != 3) held = 0;
  return held;
}

long xfersize() { return 8192; }
void statwndon() {}
void statwndoff() {}
void dispcallback(long done, long total) { progress.emplace_back(done, total); }
void message(const char *, HWND) {}
