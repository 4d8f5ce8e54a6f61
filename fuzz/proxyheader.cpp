// Fuzz target: the PROXY protocol header that a balancer puts before each connection
// (v1 text line or v2 binary), as zorvik-server's loop parses it from the bytes received
// so far. Whatever comes, a header is whole at its own length and at no shorter one,
// and more bytes are asked for only while the loop's buffer can still take them (a
// parse that wanted more of a full buffer would leave the connection waiting for
// nothing).
#include <cstring>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "server/peer.h"
#include "server/server.h"

// The server program's options and log, here without a program around them.
Options opt;
void logline(const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t used = 0;
  std::string client, why;
  bool check = false;
  int rc = parseproxyheader(data, size, &used, &client, &why, &check);
  FUZZ_CHECK(rc >= -1 && rc <= 1);
  if (rc == 0) FUZZ_CHECK(size < MAXPROXYHEADER);
  if (rc < 0) FUZZ_CHECK(!why.empty());
  if (rc != 1) return 0;
  FUZZ_CHECK(used >= 8 && used <= size && used <= MAXPROXYHEADER);
  FUZZ_CHECK(!check || client.empty());
  // The same header alone: the same result; any shorter part of it: more is needed.
  size_t again = 0;
  std::string client2, why2;
  bool check2 = false;
  FUZZ_CHECK(parseproxyheader(data, used, &again, &client2, &why2, &check2) == 1);
  FUZZ_CHECK(again == used && client2 == client && check2 == check);
  for (size_t n = 0; n < used; n++) {
    size_t u = 0;
    FUZZ_CHECK(parseproxyheader(data, n, &u, &client2, &why2, &check2) == 0);
  }
  return 0;
}
