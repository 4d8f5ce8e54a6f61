#include "tests/net/netdouble.h"

#include <cstdio>

#include "platform/dos/dos.h"

long quitnow = 0;
long stoptransfer = 0;

namespace netdouble {
long yields = 0;
std::vector<long> yieldargs;
int64_t advancems = 0;
std::function<void()> onyield;
std::vector<std::pair<long, long>> progress;
std::vector<Wait> waits;

void reset() {
  quitnow = 0;
  stoptransfer = 0;
  yields = 0;
  yieldargs.clear();
  advancems = 0;
  onyield = nullptr;
  actlogLines.clear();
  progress.clear();
  waits.clear();
}
}  // namespace netdouble

void msleep(long msec) {
  netdouble::yields++;
  if (netdouble::yieldargs.size() < 100000) netdouble::yieldargs.push_back(msec);
  if (netdouble::advancems > 0) DosFakeClockAdvanceMs(netdouble::advancems);
  if (netdouble::onyield) netdouble::onyield();
}

void tramsleep(long msec) { msleep(msec); }

int yieldwait(int fd, short events, int64_t deadline) {
  if (netdouble::waits.size() < 100000) netdouble::waits.push_back({fd, events, deadline, DosQuerySysMsec()});
  return 0;
}

static long held = 0;
long handlingtimer(long setting) {
  if (setting == 1) held = 1;
  else if (setting != 3) held = 0;
  return held;
}

long xfersize() { return 8192; }
void statwndon() {}
void statwndoff() {}
void dispcallback(long done, long total) { netdouble::progress.emplace_back(done, total); }
