// Test double of the shell's yield for the network tests: the yield pumps nothing,
// counts its calls, may move the fake clock, and runs a hook through which a test
// sets quitnow or stoptransfer. The activity lines go to the shared activity-log
// double (tests/support/actlog_double.h), which reset() empties too.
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
void reset();
}  // namespace netdouble
