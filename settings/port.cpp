// The Port setting's check and the line that refuses it.
#include "settings/port.h"

#include <cstdio>

#include "platform/text/utf8.h"

unsigned portnumber(const char *text) {
  if (!text || !*text) return 0;
  unsigned long n = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (unsigned long)(*p - '0');
    if (n > 65535) return 0;  // stops before it can overflow, however long the text
  }
  return (unsigned)n;
}

void portrefusal(char *line, size_t size, const char *text) {
  if (!text || !*text)
    snprintf(line, size, "The setting Port is empty: enter the server's port, a number from 1 to 65535 (File, "
             "Configure Zorvik).");
  else
    snprintf(line, size, "The setting Port is \"%s\", which is no port: enter a number from 1 to 65535 (File, "
             "Configure Zorvik).", hosttext::shown(text).c_str());
}
