// Fuzz target: the category list builder. The input is the server's whole reply to a
// category list request (the reply block with its status and name count, then a bulk
// transfer of zero-ended names), served on loopback. A list built holds the names of
// the data in order, at least one and no more than the count (or one when the count is
// below one), each exactly its bytes up to its zero or the end of the data; a failed
// fetch leaves the list empty.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "tests/support/shell_standin.h"
#include "net/zorvikblock.h"
#include "ops/catlist.h"
#include "platform/dos/dos.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

namespace {

int listener = -1;
int served = -1;  // the server's end of this run's connection
const uint8_t *reply;
size_t replySize;

// The server: takes the client's connection as soon as it is there, sends the whole
// reply and closes its sending side.
void serve() {
  if (served >= 0) return;
  served = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (served < 0) return;
  int room = 4 * 1024 * 1024;
  setsockopt(served, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  size_t done = 0;
  while (done < replySize) {
    ssize_t n = send(served, reply + done, replySize - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += (size_t)n;
  }
  shutdown(served, SHUT_WR);
}

void listenOnce() {
  if (listener >= 0) return;
  fuzzClientFolders();
  DosFakeClockSet(1700000000);
  listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  FUZZ_CHECK(bind(listener, (sockaddr *)&a, sizeof a) == 0 && listen(listener, 16) == 0);
  FUZZ_CHECK(getsockname(listener, (sockaddr *)&a, &len) == 0);
  strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  snprintf(PORT, sizeof PORT, "%d", ntohs(a.sin_port));
  shellstandin::onyield = serve;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  listenOnce();
  if (size > 1024 * 1024) return 0;
  reply = data;
  replySize = size;
  served = -1;
  CATLIST list = nullptr;
  CATDATA cd;
  cd.itemtype = 1;
  cd.cl = &list;
  LONG ok = getcatlistfromserver(&cd);
  if (served >= 0) close(served);

  // What a good reply holds: status ST_OK and the count in the block, a bulk header,
  // and the names.
  Zorvikblock m{}, h{};
  if (size >= 90) zdecode(data, &m);
  if (size >= 180) zdecode(data + 90, &h);
  if (!ok) {
    FUZZ_CHECK(list == nullptr);
    return 0;
  }
  FUZZ_CHECK(size >= 180 && m.request == ST_OK && h.request == ST_OK && h.misc >= 0);
  long total = h.misc;
  FUZZ_CHECK((long)size - 180 >= total);
  std::string names((const char *)data + 180, (size_t)total);
  // A count of 0 (or less) is the empty list, one empty name; otherwise the reply held at
  // least as many names as it announced (a cut one is not taken) and the list is those.
  std::vector<std::string> want;
  size_t at = 0;
  for (long k = 0; k < m.category; k++) {
    FUZZ_CHECK(at < names.size());
    size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    want.push_back(names.substr(at, end - at));
    at = end + 1;
  }
  if (m.category <= 0) want.push_back("");
  size_t n = 0;
  for (CATLIST node = list; node; node = node->next, n++) {
    FUZZ_CHECK(n < want.size() && want[n] == node->text);
  }
  FUZZ_CHECK(n == want.size());
  killcl(list);
  return 0;
}
