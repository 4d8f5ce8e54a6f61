// The trailer request.
#include "ops/gettrailer.h"

#include <cstring>

#include "net/connect.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "net/zorvikblock.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

LONG gettrailer() {
  int s = makeconnection();
  if (s < 0) return 0;
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = REQ_TRAILER;
  if (msend(s, &m) < 0 || mrecv(s, &m) < 0) {
    soclose(s);
    return 0;
  }
  char text[ZDATASIZE + 1] = "";
  if (m.request == ST_OK) strcopy(text, sizeof text, m.datablock);
  // The text becomes one line of the settings file: a line break or other control
  // byte from the server must not start an entry of its own there.
  for (char *p = text; *p; p++) {
    if ((unsigned char)*p < 0x20 || *p == 0x7f) *p = ' ';
  }
  Write_Config("Trailer", text, CONFIGFILE);
  soclose(s);
  return 1;
}
