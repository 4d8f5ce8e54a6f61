// Activity log: timestamped lines in the main window's list and, when SaveLogToDisk
// starts with Y or y, in the log file of the data directory.
#include "log/actlog.h"

#include <cstdio>
#include <string>

#include "app/shell.h"
#include "log/diaglog.h"
#include "platform/dos/dos.h"
#include "platform/text/utf8.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"

int mclogecho = 0;

void (*mclogafter)(const char *line) = nullptr;

void mclog(const char *sd) {
  char heading[21];
  char line[200];
  logheading(heading);
  // UTF-8 (a server's text that is not is read as code page 850), cut to the line's room
  // before any character that would not fit whole.
  std::string message = hosttext::shown(sd ? sd : "");
  hosttext::copyFit(line, sizeof line, (std::string(heading) + "-\t" + message).c_str());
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

  if (SAVELOGTODISK[0] == 'Y' || SAVELOGTODISK[0] == 'y') {
    char fileline[200];
    char path[120];
    logheading(heading);
    hosttext::copyFit(fileline, sizeof fileline, (std::string(heading) + " - " + line).c_str());
    logfilename(path, sizeof path);
    FILE *f = crt_fopen(path, "a");
    if (f) {
      fprintf(f, "%s\n", fileline);
      fclose(f);
    }
  }
  if (mclogafter) mclogafter(message.c_str());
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
