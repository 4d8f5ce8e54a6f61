// Fuzz target: the bulk receive path, fed from a socket pair. The input is what the
// server sends: a header block (status, packet size, total) and the data. Received
// into memory and into a file, the data is exactly the bytes behind the header when
// the transfer succeeds, and a transfer fails when the bytes are not all there.
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "net/bulk.h"
#include "net/zio.h"
#include "platform/dos/dos.h"
#include "settings/routines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzClientFolders();
  if (!DosFakeClockActive()) DosFakeClockSet(1700000000);
  if (size > 2 * 1024 * 1024) return 0;
  Zorvikblock h;
  memset(&h, 0, sizeof h);
  bool whole = size >= ZBLOCKSIZE;
  if (whole) zdecode(data, &h);
  const uint8_t *body = data + (whole ? ZBLOCKSIZE : size);
  long have = whole ? (long)(size - ZBLOCKSIZE) : 0;
  long total = h.misc;

  int fds[2];
  if (!fuzzSocketPair(data, size, fds)) return 0;
  long fsize = -1;
  char *got = blockrecvdata(fds[1], &fsize, nullptr);
  close(fds[0]);
  close(fds[1]);
  if (got) {
    FUZZ_CHECK(whole && h.request == ST_OK && total >= 0 && total <= MAXRECVDATA && fsize == total);
    FUZZ_CHECK(have >= total && memcmp(got, body, (size_t)total) == 0);
    for (int i = 0; i < 10; i++) FUZZ_CHECK(got[total + i] == 0);
    freemem(got);
  } else {
    FUZZ_CHECK(fsize == ST_UNABLE || fsize == ST_RECVERROR || fsize == ST_NODATA || fsize == ST_CANCELLED);
    if (whole && h.request != ST_OK) FUZZ_CHECK(fsize == ST_UNABLE);
  }

  if (!fuzzSocketPair(data, size, fds)) return 0;
  long rc = blockrecvfile(fds[1], "C:\\Zorvik\\import.bin", nullptr);
  close(fds[0]);
  close(fds[1]);
  if (rc == 0) {
    std::string file;
    FUZZ_CHECK(fuzzReadFile(fuzzFolder() + "/c/Zorvik/import.bin", &file));
    FUZZ_CHECK(whole && h.request == ST_OK && have >= total && (long)file.size() == total);
    FUZZ_CHECK(memcmp(file.data(), body, (size_t)total) == 0);
  } else if (whole && h.request != ST_OK) {
    FUZZ_CHECK(rc == h.request);
  } else {
    FUZZ_CHECK(rc == ST_RECVERROR || !whole);
  }
  unlink((fuzzFolder() + "/c/Zorvik/import.bin").c_str());
  return 0;
}
