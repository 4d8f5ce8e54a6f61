// The one stand-in for the shell's yield (app/yield.h), for code tested or measured
// without the window system: the network tests, the fuzz targets and the network
// benchmark link it in place of zorvik_shell's yield.cpp.
//
// By default the yield pumps nothing, counts its calls, may move the fake clock, and
// runs a hook through which a caller sets quitnow or stoptransfer, or plays the other
// end of a connection; the sleep between polls (yieldwait) records what it was asked
// and returns at once, as for a window with messages pending. With realwait set it
// sleeps in poll() instead, as a client whose window has nothing to do.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/yield.h"

namespace shellstandin {
extern long yields;                            // msleep/tramsleep calls
extern std::vector<long> yieldargs;            // their arguments (the first 100000)
extern int64_t advancems;                      // fake clock step per yield (0: none)
extern bool tramadvances;                      // tramsleep moves the clock too (default true)
extern bool realwait;                          // yieldwait waits in poll() (default false)
extern bool hookwaits;                         // yieldwait runs onyield too (default false)
extern std::function<void()> onyield;          // run on every yield
extern std::vector<std::pair<long, long>> progress;  // dispcallback calls
struct Wait {
  int fd;
  short events;
  int64_t deadline;  // as asked (DosQuerySysMsec time)
  int64_t at;        // DosQuerySysMsec when asked
};
extern std::vector<Wait> waits;  // yieldwait calls (the first 100000)
// Back to the defaults: flags and counts cleared, no hook, no clock step.
void reset();
}  // namespace shellstandin
