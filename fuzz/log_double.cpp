// Stand-ins for the shell's yield, status window and notice box and for the activity
// log in the fuzz targets: nothing is drawn, activity lines and notices are only
// counted, and every yield moves the fake clock on by twenty seconds, so a wait for
// bytes that never come reaches its 60-second limit after four polls.
#include "app/shell.h"
#include "app/yield.h"
#include "fuzz/shell_double.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"

long quitnow = 0;
long stoptransfer = 0;
int mclogecho = 0;
long fuzzActivityLines = 0;
void (*fuzzAtYield)() = nullptr;

void msleep(long) {
  if (fuzzAtYield) fuzzAtYield();
  if (DosFakeClockActive()) DosFakeClockAdvanceMs(20000);
}
void tramsleep(long) {
  if (fuzzAtYield) fuzzAtYield();
}
// The sleep between polls returns at once: the yields move the clock instead.
int yieldwait(int, short, int64_t) {
  if (fuzzAtYield) fuzzAtYield();
  return 0;
}
long handlingtimer(long) { return 0; }
long xfersize() { return 8192; }
void statwndon() {}
void statwndoff() {}
void dispcallback(long, long) {}
void message(const char *, HWND) {}
void error(const char *) { fuzzActivityLines++; }
void mclog(const char *) { fuzzActivityLines++; }
void mclog2(const char *, LONG) { fuzzActivityLines++; }
void mclogs(const char *, const char *) { fuzzActivityLines++; }
