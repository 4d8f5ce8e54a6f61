// Stand-ins for the shell's yield and the activity log in the fuzz targets: nothing
// is drawn, activity lines are only counted, and every yield moves the fake clock on
// by twenty seconds, so a wait for bytes that never come reaches its 60-second limit
// after four polls.
#include "app/yield.h"
#include "fuzz/shell_double.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"

long quitnow = 0;
long stoptransfer = 0;
int mclogecho = 0;
long fuzzActivityLines = 0;

void msleep(long) {
  if (DosFakeClockActive()) DosFakeClockAdvanceMs(20000);
}
void tramsleep(long) {}
// The sleep between polls returns at once: the yields move the clock instead.
int yieldwait(int, short, int64_t) { return 0; }
long handlingtimer(long) { return 0; }
long xfersize() { return 8192; }
void statwndon() {}
void statwndoff() {}
void dispcallback(long, long) {}
void mclog(const char *) { fuzzActivityLines++; }
void mclog2(const char *, LONG) { fuzzActivityLines++; }
void mclogs(const char *, const char *) { fuzzActivityLines++; }
