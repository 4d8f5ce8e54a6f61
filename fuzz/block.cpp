// Fuzz target: the request block decoder. The input arrives on a socket as a stream of
// blocks; every block read is whole, its texts terminated inside their fields, and
// encoding it again gives the same block back. A stream that ends part way through a
// block is a receive error.
#include <unistd.h>

#include <cstring>

#include "fuzz/fuzzsupport.h"
#include "net/zio.h"
#include "platform/dos/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzClientFolders();
  if (!DosFakeClockActive()) DosFakeClockSet(1700000000);
  int fds[2];
  if (!fuzzSocketPair(data, size, fds)) return 0;
  size_t blocks = 0;
  for (;;) {
    Zorvikblock m;
    memset(&m, 0x5a, sizeof m);
    if (mrecv(fds[1], &m) != 0) {
      FUZZ_CHECK(m.request == ST_RECVERROR);
      break;
    }
    const uint8_t *wire = data + blocks * ZBLOCKSIZE;
    blocks++;
    FUZZ_CHECK(blocks * ZBLOCKSIZE <= size);
    FUZZ_CHECK(strlen(m.id) <= ZIDSIZE && strlen(m.datablock) <= ZDATASIZE);
    FUZZ_CHECK(strncmp(m.id, (const char *)wire, ZIDSIZE) == 0);
    FUZZ_CHECK(m.request == zgetlong(wire + 28) && m.misc == zgetlong(wire + 36));
    unsigned char again[ZBLOCKSIZE];
    zencode(&m, again);
    Zorvikblock m2;
    zdecode(again, &m2);
    FUZZ_CHECK(memcmp(&m, &m2, sizeof m) == 0 || (strcmp(m.id, m2.id) == 0 && strcmp(m.datablock, m2.datablock) == 0 &&
                                                   m.version == m2.version && m.clienttype == m2.clienttype &&
                                                   m.request == m2.request && m.category == m2.category &&
                                                   m.misc == m2.misc));
  }
  FUZZ_CHECK(blocks == size / ZBLOCKSIZE);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
