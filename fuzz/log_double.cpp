// The fuzz targets' stand-ins for the activity log and the notice box (activity lines
// and notices are only counted, so a long campaign keeps no memory of them), and the
// settings of the shell's stand-in (tests/support/shell_standin.h) for them: every
// yield moves the fake clock on by twenty seconds, so a wait for bytes that never come
// reaches its 60-second limit after four polls; the sleep between polls returns at once
// and runs the target's hook, which plays the other end of a connection.
#include "app/shell.h"
#include "log/actlog.h"
#include "tests/support/shell_standin.h"

int mclogecho = 0;
long fuzzActivityLines = 0;

void error(const char *) { fuzzActivityLines++; }
void mclog(const char *) { fuzzActivityLines++; }
void mclog2(const char *, LONG) { fuzzActivityLines++; }
void mclogs(const char *, const char *) { fuzzActivityLines++; }

namespace {
struct StandinSettings {
  StandinSettings() {
    shellstandin::advancems = 20000;
    shellstandin::tramadvances = false;
    shellstandin::hookwaits = true;
  }
} settings;
}  // namespace
