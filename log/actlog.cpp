// Activity log: timestamped lines in the main window's list and, when SaveLogToDisk
// starts with Y or y, in the log file of the data directory.
#include "log/actlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/shell.h"
#include "log/diaglog.h"
#include "platform/dos/dos.h"
#include "platform/text/utf8.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"

int mclogecho = 0;

void (*mclogafter)(const char *line) = nullptr;
void (*mclogshown)(const char *line) = nullptr;

// No std::string in this file: the tests and fuzz targets put a double of it in place,
// and an optimised build of this object would also carry std::string code that the test
// libraries ask for, pulling the real object in beside the double.
void mclog(const char *sd) {
  char heading[21];
  char line[200];
  logheading(heading);
  // UTF-8 (a server's text that is not is read as code page 850), cut to the line's room
  // before any character that would not fit whole.
  const char *text = sd ? sd : "";
  size_t room = strlen(text) * 3 + 1;  // a byte of code page 850 takes at most 3 in UTF-8
  char *message = (char *)malloc(room);
  char *whole = (char *)malloc(room + sizeof heading + 2);
  if (!message || !whole) {
    free(message);
    free(whole);
    return;
  }
  hosttext::shownInto(message, room, text);
  snprintf(whole, room + sizeof heading + 2, "%s-\t%s", heading, message);
  hosttext::copyFit(line, sizeof line, whole);
  logoneline(line);  // one line in the list and in the file, whatever the message holds

  HWND list = WinWindowFromID(hwndMain, IDW_LOG);
  WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line));
  WinSendMsg(list, LM_SETTOPINDEX, MPFROMSHORT(500), MPVOID);
  while (SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID)) > 500) {
    WinSendMsg(list, LM_DELETEITEM, MPFROMSHORT(0), MPVOID);
  }

  if (mclogecho) {
    printf("%s\n", line);
    fflush(stdout);
  }
  if (mclogshown) mclogshown(line);

  if (SAVELOGTODISK[0] == 'Y' || SAVELOGTODISK[0] == 'y') {
    char fileline[200];
    char joined[sizeof heading + 3 + sizeof line];
    char path[120];
    logheading(heading);
    snprintf(joined, sizeof joined, "%s - %s", heading, line);
    hosttext::copyFit(fileline, sizeof fileline, joined);
    logfilename(path, sizeof path);
    FILE *f = crt_fopen(path, "a");
    if (f) {
      fprintf(f, "%s\n", fileline);
      fclose(f);
    }
  }
  if (mclogafter) mclogafter(message);
  free(whole);
  free(message);
}

void mclog2(const char *sd, LONG er) {
  char text[200];
  snprintf(text, sizeof text, "%s error: %d", sd ? sd : "", (int)er);
  mclog(text);
}

void mclogs(const char *sd, const char *sd2) {
  char text[200];
  snprintf(text, sizeof text, "%s %s", sd ? sd : "", sd2 ? sd2 : "");
  mclog(text);
}
