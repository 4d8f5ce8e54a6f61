// The trailer request.
#include "ops/gettrailer.h"

#include <cstring>
#include <string>

#include "net/connect.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "net/zorvikblock.h"
#include "platform/text/utf8.h"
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
  // Kept as the program shows it (UTF-8; a server's code page 850 converted).
  std::string text;
  if (m.request == ST_OK) text = hosttext::shown(m.datablock, strnlen(m.datablock, sizeof m.datablock));
  // The text becomes one line of the settings file: a line break or other control
  // byte from the server must not start an entry of its own there.
  for (char &c : text) {
    if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
  }
  Write_Config("Trailer", text.c_str(), CONFIGFILE);
  soclose(s);
  return 1;
}
