// Connection set-up.
#include "net/connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/yield.h"
#include "log/actlog.h"
#include "log/diaglog.h"
#include "net/netcause.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "net/zorvikblock.h"
#include "platform/dos/dos.h"
#include "platform/dos/trace.h"
#include "scheduler/calendar.h"
#include "settings/clientglobals.h"
#include "settings/port.h"
#include "settings/routines.h"

LOOKUPFN plookuphost = lookuphostipv4;

// The record of one lookup. It belongs jointly to the waiting call and to the
// resolver thread: a waiting call that gives up (stop, quit) leaves the thread
// running, and whichever side lets go last frees the record. The thread signals
// done, which wakes the waiting call's sleep.
struct tgethost {
  char name[100];
  ULONG hostaddr;
  LONG returnval;
  int refs;
  int done;  // eventfd, readable once the results are stored; -1 when none could be made
};

#define RESOLVERSLOTS 32
#define RESOLVERSTACK 1048576 /* the host's resolver needs more than a small stack */
#define ERROR_MAX_THRDS_REACHED 164

static tgethost *resolvers[RESOLVERSLOTS];
static std::mutex resolverlock;

// Lets go of the record in slot; the caller holds resolverlock.
static void droprecord(ULONG slot) {
  tgethost *p = resolvers[slot];
  if (p && --p->refs == 0) {
    if (p->done >= 0) close(p->done);
    delete p;
    resolvers[slot] = nullptr;
  }
}

int lookuphostipv4(const char *name, ULONG *hostaddr) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 0;
  int found = 0;
  for (struct addrinfo *a = res; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(struct sockaddr_in)) {
      const unsigned char *b = (const unsigned char *)&((const struct sockaddr_in *)a->ai_addr)->sin_addr;
      *hostaddr = (ULONG)b[0] | ((ULONG)b[1] << 8) | ((ULONG)b[2] << 16) | ((ULONG)b[3] << 24);
      found = 1;
      break;
    }
  }
  freeaddrinfo(res);
  return found;
}

// Body of the resolver thread; data is the record's slot.
static void blockgethostbyname(ULONG data) {
  tgethost *p;
  {
    std::lock_guard<std::mutex> g(resolverlock);
    p = resolvers[data];
  }
  // The name is fixed before the thread starts; only the results are shared.
  ULONG addr = 0;
  int found = plookuphost(p->name, &addr) ? 1 : 0;
  std::lock_guard<std::mutex> g(resolverlock);
  p->hostaddr = addr;
  p->returnval = found;
  if (p->done >= 0) eventfd_write(p->done, 1);
  droprecord(data);
}

int blockgetname(const char *name, ULONG *hostaddr) {
  ULONG slot = RESOLVERSLOTS;
  int done = -1;  // the record's, fixed while we hold our share
  {
    std::lock_guard<std::mutex> g(resolverlock);
    for (ULONG i = 0; i < RESOLVERSLOTS; i++) {
      if (!resolvers[i]) {
        slot = i;
        break;
      }
    }
    if (slot < RESOLVERSLOTS) {
      tgethost *p = new tgethost;
      memset(p, 0, sizeof *p);
      strcopy(p->name, sizeof p->name, name);
      p->returnval = 0;
      p->refs = 2;  // the waiting call and the thread
      p->done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      done = p->done;
      resolvers[slot] = p;
    }
  }
  stoptransfer = 0;
  char line[200];
  if (slot == RESOLVERSLOTS) {  // too many abandoned lookups still running
    snprintf(line, sizeof line, "Thread on gethostbyname return: %ld", (long)ERROR_MAX_THRDS_REACHED);
    mclog(line);
    return 0;
  }
  TID tid = 0;
  APIRET rc = DosCreateThread(&tid, blockgethostbyname, slot, 0, RESOLVERSTACK);
  if (rc != 0) {
    snprintf(line, sizeof line, "Thread on gethostbyname return: %ld", (long)rc);
    mclog(line);
    std::lock_guard<std::mutex> g(resolverlock);
    droprecord(slot);  // the thread's share
    droprecord(slot);  // ours
    return 0;
  }
  ULONG option = DCWW_NOWAIT;
  for (;;) {
    TID wt = tid;
    rc = DosWaitThread(&wt, option);
    if (rc == 0 || rc == ERROR_INVALID_THREADID) {
      std::lock_guard<std::mutex> g(resolverlock);
      tgethost *p = resolvers[slot];
      int ret = (int)p->returnval;
      if (ret) *hostaddr = p->hostaddr;
      droprecord(slot);
      return ret;
    }
    if (rc != ERROR_THREAD_NOT_TERMINATED) {
      snprintf(line, sizeof line, "Waitthread error: %ld", (long)rc);
      mclog(line);
      break;
    }
    msleep(10);
    if (quitnow == 1 || stoptransfer == 1) break;
    // Sleep until the thread is done or the window needs us; without the descriptor, look
    // again shortly. Once its results are stored the thread only returns: join it.
    int64_t until = done >= 0 ? WINWAIT_FOREVER : DosQuerySysMsec() + 10;
    if (yieldwait(done, POLLIN, until)) option = DCWW_WAIT;
  }
  // Given up: the thread finishes by itself and frees the record if it is last.
  DosKillThread(tid);
  std::lock_guard<std::mutex> g(resolverlock);
  droprecord(slot);
  return 0;
}

int getaddr(ULONG *remoteaddr) {
  int dots = 0;
  for (const char *c = MSERVERID; *c; c++) {
    if (*c == '.') {
      dots++;
    } else if (*c < '0' || *c > '9') {
      ULONG a = 0;
      if (!blockgetname(MSERVERID, &a)) return 1;
      *remoteaddr = a;
      return 0;
    }
  }
  // Digits and dots only: a dotted address needs at least three dots.
  if (dots < 3) return 1;
  ULONG piece[4];
  const char *p = MSERVERID;
  for (int i = 0; i < 4; i++) {
    ULONG v = 0;
    const char *q = p;
    while (*q >= '0' && *q <= '9') {
      v = v * 10 + (ULONG)(*q - '0');  // wraps like the 32-bit sum below
      q++;
    }
    piece[i] = v;
    if (i < 3) {
      p = strchr(p, '.');
      p++;
    }
  }
  *remoteaddr = piece[0] + piece[1] * 256u + piece[2] * 65536u + piece[3] * 16777216u;
  return 0;
}

void addrtostr(char *addrout, size_t size, ULONG addr) {
  snprintf(addrout, size, "%d.%d.%d.%d", (int)(addr & 0xff), (int)((addr >> 8) & 0xff), (int)((addr >> 16) & 0xff),
           (int)((addr >> 24) & 0xff));
}

int blockconnect(int s, const void *server, int sizeofserver) {
  int64_t start = unixtime();
  char line[100];
  if (connectcall(s, server, sizeofserver) != 0 && serrno() != SOCEINPROGRESS) {
    snprintf(line, sizeof line, "Error trying to connect: %d", serrno());
    notelog(line);
    setnetcause(NC_CONNECT, serrno());
    return -3;
  }
  for (;;) {
    int r = pollsocket(s, 1);
    if (r < 0) {
      snprintf(line, sizeof line, "Error trying to select connect: %d", serrno());
      notelog(line);
      setnetcause(NC_CONNECT, serrno());
      return -3;
    }
    if (r == 0) msleep(10);
    if (unixtime() - start > 60) {
      notelog("Connection timeout.");
      setnetcause(NC_CONNTIMEOUT);
      return -1;
    }
    if (stoptransfer == 1) return ST_CANCELLED;
    // Ready for writing also when the connection failed (refused, unreachable): that is
    // the connection's failure, not a later send's. A connection the server took and at
    // once reset was made: what follows on it tells the rest.
    int err = r > 0 ? connectresult(s) : 0;
    if (err != 0 && err != ECONNRESET && err != EPIPE) {
      snprintf(line, sizeof line, "Error trying to connect: %d", serrno());
      notelog(line);
      setnetcause(NC_CONNECT, serrno());
      return -3;
    }
    if (r > 0) return 0;
    waitsocket(s, 1, start + 61);
  }
}

int makeconnection() {
  ULONG addr = 0;
  setnetcause(NC_NONE);
  // A port the setting does not plainly name is refused before anything is resolved or sent.
  USHORT port = (USHORT)portnumber(PORT);
  if (port == 0) {
    char line[200];
    portrefusal(line, sizeof line, PORT);
    mclog(line);
    return -1;
  }
  if (getaddr(&addr) != 0) {
    mclogs("Can't resolve address: ", MSERVERID);
    // A lookup the user stopped (or a quit) found nothing to explain.
    if (stoptransfer != 1 && quitnow != 1) {
      setnetcause(NC_NOHOST);
      explainnetfailure();
    }
    return -1;
  }
  stoptransfer = 0;
  struct sockaddr_in server;
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  unsigned char *b = (unsigned char *)&server.sin_addr;
  b[0] = (unsigned char)(addr & 0xff);
  b[1] = (unsigned char)((addr >> 8) & 0xff);
  b[2] = (unsigned char)((addr >> 16) & 0xff);
  b[3] = (unsigned char)((addr >> 24) & 0xff);
  int s = socketcall(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    mclog2("Error opening socket", -2);
    setnetcause(NC_CONNECT, serrno());
    explainnetfailure();
    return -2;
  }
  if (nonblockcall(s, 1) != 0) {
    char line[100];
    snprintf(line, sizeof line, "Can't make socket non-blocking. Errno=%d", serrno());
    notelog(line);
  }
  if (DosTraceOn(TRACE_NET))
    DosTrace(TRACE_NET, "socket %d: connecting to %s (%u.%u.%u.%u) port %u", s, MSERVERID, b[0], b[1], b[2], b[3],
             (unsigned)port);
  int r = blockconnect(s, &server, (int)sizeof server);
  if (DosTraceOn(TRACE_NET)) DosTrace(TRACE_NET, "socket %d: connection result %d", s, r);
  if (r == ST_CANCELLED) {
    mclog2("Connection request cancelled", -3);
    soclose(s);
    return -3;
  }
  if (r < 0) {
    mclog2("Error on Connect", -3);
    explainnetfailure();
    soclose(s);
    return -3;
  }
  return s;
}
