// Diagnostic log: technical failures with a timestamp heading, appended to the
// log file in the data directory; the numbered mutex slots that guard the files.
#include "log/diaglog.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "scheduler/calendar.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

const char progname[] = "Zorvik";
int threadcount = 0;

void logheading(char *out) {
  int mo, da, yr, h, m, s;
  humantime(unixtime(), &mo, &da, &yr, &h, &m, &s);
  char ap = h > 12 ? 'p' : 'a';
  if (h == 0)
    h = 12;
  else if (h > 12)
    h -= 12;
  // The calendar's fields are in range; the remainders only tell the compiler so, that
  // the 21 bytes hold every heading.
  snprintf(out, 21, "%2u/%02u/%u %2u:%02u:%02u%c", unsigned(mo) % 100u, unsigned(da) % 100u, unsigned(yr) % 10000u,
           unsigned(h) % 100u, unsigned(m) % 100u, unsigned(s) % 100u, ap);
}

// The data directory ends in a backslash once the settings are loaded; while they are
// being loaded it may not yet, and the log file still belongs inside it.
void logfilename(char *out, size_t size) {
  char dir[sizeof DIRECTORY + 1];
  strcopy(dir, sizeof dir, DIRECTORY);
  if (dir[0]) addslash(dir, sizeof dir);
  snprintf(out, size, "%s%s.log", dir, progname);
}

void noteloggutz(const char *str) {
  char heading[21];
  logheading(heading);
  char path[sizeof DIRECTORY + 16];
  logfilename(path, sizeof path);
  FILE *f = crt_fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s-%s\n", heading, str);
  fclose(f);
}

void logoneline(char *s) {
  for (; *s; s++)
    if (((unsigned char)*s < 0x20 && *s != '\t') || *s == 0x7f) *s = ' ';
}

static ULONG threadOrdinal() {
  PTIB tib;
  PPIB pib;
  DosGetInfoBlocks(&tib, &pib);
  return tib->tib_ordinal;
}

// Builds the diagnostic line and writes it, with or without the log file's guard.
static void writediag(const char *c1, bool guarded) {
  size_t size = strlen(progname) + strlen(c1) + 25;
  char *line = (char *)getmem((LONG)size);
  if (!line) return;
  snprintf(line, size, "%s(%ld/%d)-%s", progname, (long)threadOrdinal(), threadcount, c1);
  logoneline(line);
  if (guarded) sem(3, 3);
  noteloggutz(line);
  if (guarded) sem(4, 3);
  freemem(line);
}

void notelog(const char *c1) { writediag(c1, true); }

void notelogn(const char *sd, LONG n) {
  char buf[300];
  snprintf(buf, sizeof buf, "%s: %d", sd, (int)n);
  notelog(buf);
}

void notelog2(const char *sd, const char *sd2) {
  size_t size = strlen(sd) + strlen(sd2) + 1;
  char *buf = (char *)getmem((LONG)size);
  if (!buf) return;
  snprintf(buf, size, "%s%s", sd, sd2);
  notelog(buf);
  freemem(buf);
}

static void reportError(APIRET rc, const char *s, bool guarded) {
  char buf[300];
  snprintf(buf, sizeof buf, "Error %ld while performing %s", (long)rc, s);
  writediag(buf, guarded);
}

APIRET os2(APIRET rc, const char *s) {
  if (rc != 0) reportError(rc, s, true);
  return rc;
}

#define SLOTS 10
#define LOGSLOT 3
static HMTX hmtx[SLOTS];
static bool first = false;

APIRET sem(int func, int semid) {
  if (!first) {
    for (HMTX &h : hmtx) h = 0;
    first = true;
  }
  if (func < 1 || func > 4) return (APIRET)func;
  if (semid < 0 || semid >= SLOTS) return ERROR_INVALID_PARAMETER;
  char desc[40];
  APIRET rc = 0;
  switch (func) {
    case 1:
      snprintf(desc, sizeof desc, "Create Mutex on number: %d", semid);
      rc = DosCreateMutexSem(nullptr, &hmtx[semid], 0, FALSE);
      break;
    case 2:
      snprintf(desc, sizeof desc, "Close Mutex on number: %d", semid);
      if (hmtx[semid]) rc = DosCloseMutexSem(hmtx[semid]);
      hmtx[semid] = 0;
      break;
    case 3:
      snprintf(desc, sizeof desc, "Request Mutex on number: %d", semid);
      if (hmtx[semid]) rc = DosRequestMutexSem(hmtx[semid], SEM_INDEFINITE_WAIT);
      break;
    case 4:
      snprintf(desc, sizeof desc, "Release Mutex on number: %d", semid);
      if (hmtx[semid]) rc = DosReleaseMutexSem(hmtx[semid]);
      break;
  }
  // A failure on the log file's own slot is written without that guard, so the
  // report cannot wait on the slot it is about.
  if (rc != 0) reportError(rc, desc, semid != LOGSLOT);
  return rc;
}
