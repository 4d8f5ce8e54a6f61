// Connection set-up.
#include "net/connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

LOOKUPFN plookuphost = lookuphost;

// The record of one lookup. It belongs jointly to the waiting call and to the
// resolver thread: a waiting call that gives up (stop, quit) leaves the thread
// running, and whichever side lets go last frees the record. The thread signals
// done, which wakes the waiting call's sleep.
struct tgethost {
  char name[100];
  HostAddrs addrs;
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

bool addhostaddr(HostAddrs *out, const struct sockaddr *a, socklen_t len) {
  if (out->count >= MAXHOSTADDRS || len > sizeof out->addr[0]) return false;
  if (!(a->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) &&
      !(a->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6)))
    return true;  // a family the client does not speak: skipped
  memcpy(&out->addr[out->count], a, len);
  out->len[out->count] = len;
  out->count++;
  return true;
}

int lookuphost(const char *name, HostAddrs *out) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Both families, and no AI_ADDRCONFIG: it drops the IPv6 addresses of a machine whose
  // only IPv6 address is loopback (a server on ::1); an address that cannot be reached
  // fails at once and the next one is tried.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  out->count = 0;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 0;
  for (struct addrinfo *a = res; a && addhostaddr(out, a->ai_addr, a->ai_addrlen); a = a->ai_next) {
  }
  freeaddrinfo(res);
  return out->count > 0 ? 1 : 0;
}

// Body of the resolver thread; data is the record's slot.
static void blockgethostbyname(ULONG data) {
  tgethost *p;
  {
    std::lock_guard<std::mutex> g(resolverlock);
    p = resolvers[data];
  }
  // The name is fixed before the thread starts; only the results are shared.
  HostAddrs found;
  memset(&found, 0, sizeof found);
  int ok = plookuphost(p->name, &found) && found.count > 0 ? 1 : 0;
  std::lock_guard<std::mutex> g(resolverlock);
  p->addrs = found;
  p->returnval = ok;
  if (p->done >= 0) eventfd_write(p->done, 1);
  droprecord(data);
}

int blockgetname(const char *name, HostAddrs *out) {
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
      if (ret) *out = p->addrs;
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

// A literal address, bare or in brackets: IPv6 (a zone too: "fe80::1%eth0"), or IPv4 in
// brackets. False when text is none.
static bool literaladdress(const char *text, HostAddrs *out) {
  char inner[100];
  size_t n = strlen(text);
  if (n >= 2 && text[0] == '[' && text[n - 1] == ']') {
    if (n - 2 >= sizeof inner) return false;
    memcpy(inner, text + 1, n - 2);
    inner[n - 2] = 0;
  } else if (strchr(text, ':')) {
    strcopy(inner, sizeof inner, text);
  } else {
    return false;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;  // never a lookup: this runs on the window's thread
  struct addrinfo *res = nullptr;
  if (getaddrinfo(inner, nullptr, &hints, &res) != 0 || !res) return false;
  out->count = 0;
  addhostaddr(out, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  return out->count > 0;
}

int getaddr(HostAddrs *out) {
  out->count = 0;
  int dots = 0;
  for (const char *c = MSERVERID; *c; c++) {
    if (*c == '.') {
      dots++;
    } else if (*c < '0' || *c > '9') {
      if (literaladdress(MSERVERID, out)) return 0;
      return blockgetname(MSERVERID, out) ? 0 : 1;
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
  ULONG addr = piece[0] + piece[1] * 256u + piece[2] * 65536u + piece[3] * 16777216u;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  unsigned char *b = (unsigned char *)&a.sin_addr;
  for (int i = 0; i < 4; i++) b[i] = (unsigned char)((addr >> (8 * i)) & 0xff);
  addhostaddr(out, (const struct sockaddr *)&a, sizeof a);
  return 0;
}

void addrtostr(char *addrout, size_t size, ULONG addr) {
  snprintf(addrout, size, "%d.%d.%d.%d", (int)(addr & 0xff), (int)((addr >> 8) & 0xff), (int)((addr >> 16) & 0xff),
           (int)((addr >> 24) & 0xff));
}

namespace {

// The connection attempts under way, all watched by one epoll set so that one wait
// sleeps until any of them answers. What is still open when it goes is closed.
struct Attempts {
  int ep = -1;
  int sock[MAXHOSTADDRS];
  int count = 0;
  Attempts() { ep = epoll_create1(EPOLL_CLOEXEC); }
  ~Attempts() {
    for (int i = 0; i < count; i++) soclose(sock[i]);
    if (ep >= 0) close(ep);
  }
  void add(int s) {
    sock[count++] = s;
    struct epoll_event e;
    memset(&e, 0, sizeof e);
    e.events = EPOLLOUT;
    e.data.fd = s;
    if (ep >= 0) epoll_ctl(ep, EPOLL_CTL_ADD, s, &e);
  }
  // Takes attempt i out: the caller keeps or closes its socket.
  int take(int i) {
    int s = sock[i];
    if (ep >= 0) epoll_ctl(ep, EPOLL_CTL_DEL, s, nullptr);
    sock[i] = sock[--count];
    return s;
  }
};

void traceattempt(int s, const struct sockaddr_storage *a, USHORT port) {
  char text[INET6_ADDRSTRLEN] = "?";
  const void *in = a->ss_family == AF_INET6 ? (const void *)&((const struct sockaddr_in6 *)a)->sin6_addr
                                             : (const void *)&((const struct sockaddr_in *)a)->sin_addr;
  inet_ntop(a->ss_family, in, text, sizeof text);
  DosTrace(TRACE_NET, "socket %d: connecting to %s (%s) port %u", s, MSERVERID, text, (unsigned)port);
}

// Starts the connection to address i: its socket, or -1 when the attempt failed at once
// (*opened counts the sockets made).
int startattempt(const HostAddrs *addrs, int i, USHORT port, int *opened) {
  struct sockaddr_storage a = addrs->addr[i];
  if (a.ss_family == AF_INET6) ((struct sockaddr_in6 *)&a)->sin6_port = htons(port);
  else ((struct sockaddr_in *)&a)->sin_port = htons(port);
  int s = socketcall(a.ss_family, SOCK_STREAM, 0);
  if (s < 0) return -1;
  (*opened)++;
  char line[100];
  if (nonblockcall(s, 1) != 0) {
    snprintf(line, sizeof line, "Can't make socket non-blocking. Errno=%d", serrno());
    notelog(line);
  }
  if (DosTraceOn(TRACE_NET)) traceattempt(s, &a, port);
  if (connectcall(s, &a, (int)addrs->len[i]) != 0 && serrno() != SOCEINPROGRESS) {
    snprintf(line, sizeof line, "Error trying to connect: %d", serrno());
    notelog(line);
    setnetcause(NC_CONNECT, serrno());
    soclose(s);
    return -1;
  }
  return s;
}

// Whether attempt s has ended: 0 still under way, 1 connected, -1 failed (logged, its
// cause kept).
int attemptstate(int s) {
  char line[100];
  int r = pollsocket(s, 1);
  if (r < 0) {
    snprintf(line, sizeof line, "Error trying to select connect: %d", serrno());
    notelog(line);
    setnetcause(NC_CONNECT, serrno());
    return -1;
  }
  if (r == 0) return 0;
  // Ready for writing also when the connection failed (refused, unreachable): that is
  // this attempt's failure. A connection the server took and at once reset was made:
  // what follows on it tells the rest.
  int err = connectresult(s);
  if (err == 0 || err == ECONNRESET || err == EPIPE) return 1;
  snprintf(line, sizeof line, "Error trying to connect: %d", serrno());
  notelog(line);
  setnetcause(NC_CONNECT, serrno());
  return -1;
}

}  // namespace

int blockconnect(const HostAddrs *addrs, USHORT port, int *sock) {
  int64_t start = unixtime();
  int64_t limit = sysmsecat(start + 61);
  Attempts tries;
  int next = 0, opened = 0;
  int64_t nextat = 0;  // when the next address is tried beside those under way
  *sock = -1;
  for (;;) {
    // The next address when it is due, or at once when nothing is under way.
    while (next < addrs->count && (tries.count == 0 || DosQuerySysMsec() >= nextat)) {
      int s = startattempt(addrs, next++, port, &opened);
      if (s < 0) continue;
      tries.add(s);
      nextat = DosQuerySysMsec() + CONNECTDELAYMS;
      break;
    }
    if (tries.count == 0) {  // every address failed
      if (opened == 0) setnetcause(NC_CONNECT, serrno());
      return opened == 0 ? -2 : -3;
    }
    int connected = -1, failed = 0;
    for (int i = 0; i < tries.count && connected < 0;) {
      int state = attemptstate(tries.sock[i]);
      if (state < 0) {
        soclose(tries.take(i));
        failed = 1;
      } else if (state > 0) {
        connected = i;
      } else {
        i++;
      }
    }
    if (connected < 0) msleep(10);
    if (unixtime() - start > 60) {
      notelog("Connection timeout.");
      setnetcause(NC_CONNTIMEOUT);
      return -1;
    }
    if (stoptransfer == 1) return ST_CANCELLED;
    if (connected >= 0) {
      *sock = tries.take(connected);
      setnetcause(NC_NONE);  // an address that failed before it is no failure of the connection
      return 0;
    }
    if (failed) {
      nextat = DosQuerySysMsec();  // a failed attempt hands over to the next at once
      continue;
    }
    // Sleep until an attempt answers, the next one is due, the limit comes, or the window
    // needs the thread.
    int64_t until = next < addrs->count ? std::min(nextat, limit) : limit;
    if (tries.ep >= 0) yieldwait(tries.ep, POLLIN, until);
    else yieldwait(-1, 0, std::min(until, DosQuerySysMsec() + 10));
  }
}

int makeconnection() {
  HostAddrs addrs;
  setnetcause(NC_NONE);
  // A port the setting does not plainly name is refused before anything is resolved or sent.
  USHORT port = (USHORT)portnumber(PORT);
  if (port == 0) {
    char line[200];
    portrefusal(line, sizeof line, PORT);
    mclog(line);
    return -1;
  }
  if (getaddr(&addrs) != 0) {
    mclogs("Can't resolve address: ", MSERVERID);
    // A lookup the user stopped (or a quit) found nothing to explain.
    if (stoptransfer != 1 && quitnow != 1) {
      setnetcause(NC_NOHOST);
      explainnetfailure();
    }
    return -1;
  }
  stoptransfer = 0;
  int s = -1;
  int r = blockconnect(&addrs, port, &s);
  if (DosTraceOn(TRACE_NET)) DosTrace(TRACE_NET, "socket %d: connection result %d", s, r);
  if (r == -2) {
    mclog2("Error opening socket", -2);
    explainnetfailure();
    return -2;
  }
  if (r == ST_CANCELLED) {
    mclog2("Connection request cancelled", -3);
    return -3;
  }
  if (r < 0) {
    mclog2("Error on Connect", -3);
    explainnetfailure();
    return -3;
  }
  return s;
}
