// Test double of the shell's yield for the network tests: the yield pumps nothing,
// counts its calls, may move the fake clock, and runs a hook through which a test
// sets quitnow or stoptransfer; the sleep between polls (yieldwait) records what it
// was asked and returns at once, as for a window with messages pending. The activity
// lines go to the shared activity-log double (tests/support/actlog_double.h), which
// reset() empties too.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/yield.h"
#include "tests/support/actlog_double.h"

namespace netdouble {
extern long yields;                            // msleep/tramsleep calls
extern std::vector<long> yieldargs;            // their arguments
extern int64_t advancems;                      // fake clock step per yield (0: none)
extern std::function<void()> onyield;          // run on every yield
extern std::vector<std::pair<long, long>> progress;  // dispcallback calls
struct Wait {
  int fd;
  short events;
  int64_t deadline;  // as asked (DosQuerySysMsec time)
  int64_t at;        // DosQuerySysMsec when asked
};
extern std::vector<Wait> waits;  // yieldwait calls (the first 100000)
void reset();
}  // namespace netdouble
