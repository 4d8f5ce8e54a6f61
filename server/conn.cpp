/*
 * Builds a reply in memory: each block is encoded and appended to c.out, bulk data follows its
 * header, and nothing here touches the socket.
 */
#include "server/conn.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "server/server.h"

namespace {

const int PACKETSIZE = 8192;

}  // namespace

long long nowms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The first block sets c.status and later ones leave a non-negative status alone; text beyond
// MAXNAME bytes is cut.
void sendblock(Conn &c, int status, int category, int misc, const char *text) {
  if (c.status < 0) c.status = status;
  Zorvikblock m;
  // Zeroed so that the bytes after short strings are not leftover stack.
  memset(&m, 0, sizeof m);
  snprintf(m.id, sizeof m.id, "zorvik-server");
  m.version = ZVERSION;
  m.request = status;
  m.category = category;
  m.misc = misc;
  snprintf(m.datablock, sizeof m.datablock, "%.*s", MAXNAME, text);
  unsigned char wire[ZBLOCKSIZE];
  zencode(&m, wire);
  c.out.append(reinterpret_cast<const char *>(wire), sizeof wire);
}

void sendbulkheader(Conn &c, long long total) { sendblock(c, ST_OK, PACKETSIZE, (int)total); }

void sendbulk(Conn &c, const std::string &data) {
  sendbulkheader(c, (long long)data.size());
  c.out += data;
}
