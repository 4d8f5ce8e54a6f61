// Minute and second counts of the local wall clock, every fourth year a leap year.
#include "scheduler/calendar.h"

#include <cstdio>

#include "platform/dos/dos.h"
#include "settings/routines.h"

// Days before each month in a common year, indexed by month - 1; leap days are added by the users
// of the table.
static const int dayo[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

static bool leap(int y) { return y % 4 == 0; }

static int64_t daynumber(int y, int mo, int da) {
  if (mo < 1) mo = 1;
  if (mo > 12) mo = 12;
  // (y - 1969) / 4 counts the leap days of earlier years: 0 for 1972, 1 for 1973. The year's own
  // leap day counts from March on, so 1972-03-01 is 730 + 59 + 1 = day 790.
  return (int64_t)(y - 1970) * 365 + (y - 1969) / 4 + dayo[mo - 1] + (leap(y) && mo > 2 ? 1 : 0) + da - 1;
}

LONG timenow() {
  DATETIME dt;
  DosGetDateTime(&dt);
  return (LONG)(daynumber(dt.year, dt.month, dt.day) * 1440 + dt.hours * 60 + dt.minutes);
}

int64_t stunixtime(int mo, int da, int yr, int hr, int min, int sec) {
  return daynumber(yr, mo, da) * 86400 + (int64_t)hr * 3600 + (int64_t)min * 60 + sec;
}

int64_t unixtime() {
  DATETIME dt;
  DosLocalTime(DosTime(), &dt);
  return stunixtime(dt.month, dt.day, dt.year, dt.hours, dt.minutes, dt.seconds);
}

void humantime(int64_t l, int *mo, int *da, int *yr, int *h, int *m, int *s) {
  if (l < 0) l = 0;
  *s = (int)(l % 60);
  *m = (int)(l / 60 % 60);
  *h = (int)(l / 3600 % 24);
  int64_t n = l / 86400;
  int y = 1970;
  // Whole four-year cycles first, then single years.
  int64_t cycles = n / 1461;
  y += (int)(cycles * 4);
  n -= cycles * 1461;
  while (n >= (leap(y) ? 366 : 365)) {
    n -= leap(y) ? 366 : 365;
    y++;
  }
  int month = 1;
  // Searching back from December finds the latest month begun by day n: in 1972, day 59 precedes
  // March (60), so it is February 29.
  for (int i = 12; i >= 1; i--) {
    int start = dayo[i - 1] + (leap(y) && i > 2 ? 1 : 0);
    if (start <= n) {
      month = i;
      break;
    }
  }
  *yr = y;
  *mo = month;
  *da = (int)(n - (dayo[month - 1] + (leap(y) && month > 2 ? 1 : 0))) + 1;
}

void stringto3(const char *intbuf, int *days, int *hours, int *minutes) {
  LONG v = val(intbuf);
  *minutes = v % 60;
  *hours = v / 60 % 24;
  *days = v / 1440;
}

void threetostring(char *intbuf, size_t size, int days, int hours, int minutes) {
  snprintf(intbuf, size, "%ld", (long)days * 1440 + (long)hours * 60 + minutes);
}
