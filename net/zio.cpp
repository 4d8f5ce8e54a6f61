// Timed send and receive, and the request block exchange.
#include "net/zio.h"

#include <poll.h>

#include <cstdio>
#include <cstring>

#include "app/yield.h"
#include "log/diaglog.h"
#include "net/netcause.h"
#include "net/tcpip.h"
#include "platform/dos/dos.h"
#include "platform/dos/trace.h"
#include "scheduler/calendar.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

int64_t sysmsecat(int64_t until) {
  // Fields and hundredths of one clock reading: the time comes as unixtime() reaches until.
  DATETIME dt;
  DosGetDateTime(&dt);
  int64_t now = stunixtime(dt.month, dt.day, dt.year, dt.hours, dt.minutes, dt.seconds);
  int64_t left = (until - now) * 1000 - dt.hundredths * 10;
  return DosQuerySysMsec() + (left > 0 ? left : 0);
}

void waitsocket(int s, int forwrite, int64_t until) {
  yieldwait(s, forwrite ? POLLOUT : POLLIN, until > 0 ? sysmsecat(until) : WINWAIT_FOREVER);
}

// One readiness poll, then one send when the socket is ready. A socket that is
// not writable yet gives 0 after the yield, so that zsend sees a quit and keeps its
// progress limit: a peer that stops reading cannot hold the client here for ever.
long realzsend(int ns, const void *buf, long len, int flags) {
  int r = pollsocket(ns, 1);
  if (r < 0) {
    notelogn("Error trying to select write", serrno());
    setnetcause(NC_IOERROR, serrno());
    return -1;
  }
  if (r == 0) msleep(5);
  if (stoptransfer == 1 || r == 0) return 0;
  long n = sendcall(ns, buf, len, flags);
  if (n == -1) setnetcause(NC_IOERROR, serrno());
  return n == -1 ? -1 : n;
}

long realzrecv(int ns, void *buf, long len, int flags) {
  int64_t start = unixtime();
  for (;;) {
    int r = pollsocket(ns, 0);
    if (r < 0) {
      notelogn("Error trying to select read", serrno());
      setnetcause(NC_IOERROR, serrno());
      return -1;
    }
    if (r == 0) msleep(5);
    if (unixtime() - start > 60) {
      notelog("Connection timeout.");
      setnetcause(NC_TIMEOUT);
      return -1;
    }
    if (stoptransfer == 1) return 0;
    if (r > 0) break;
    if (quitnow == 1) return 0;  // zrecv fails at its next pass
    waitsocket(ns, 0, start + 61);
  }
  long n = recvcall(ns, buf, len, flags);
  if (n == -1) setnetcause(NC_IOERROR, serrno());
  return n == -1 ? -1 : n;
}

// Bytes the last zsend or zrecv moved, also when it failed part way.
static long lastmoved = 0;

long zlastmoved() { return lastmoved; }

long zsend(int ns, const void *buf, long len, int flags) {
  const char *p = (const char *)buf;
  long sent = 0;
  lastmoved = 0;
  int64_t noted = unixtime();
  while (sent < len) {
    if (quitnow == 1) return -1;
    long r = realzsend(ns, p + sent, len - sent, flags);
    if (r == -1) return -1;
    sent += r;
    lastmoved = sent;
    if (sent < len) {
      if (r > 0) noted = unixtime();
      if (unixtime() - noted > 60) {
        setnetcause(NC_TIMEOUT);
        return -1;
      }
    }
    if (stoptransfer == 1) break;
    if (r == 0 && quitnow != 1) waitsocket(ns, 1, noted + 61);  // not writable yet
  }
  return len;
}

long zrecv(int ns, void *buf, long len, int flags) {
  char *p = (char *)buf;
  long got = 0;
  lastmoved = 0;
  tramsleep(10);
  int64_t noted = unixtime();
  while (got < len) {
    if (quitnow == 1) return -1;
    long r = realzrecv(ns, p + got, len - got, flags);
    if (r == -1) return -1;
    got += r;
    lastmoved = got;
    if (got < len) {
      msleep(10);
      if (r > 0) noted = unixtime();
      if (unixtime() - noted > 60) {
        notelog("Connection timeout.");
        setnetcause(NC_TIMEOUT);
        return -1;
      }
    }
    if (stoptransfer == 1) break;
    if (r == 0 && quitnow != 1) {
      // Nothing came. A peer that has closed, with all it sent read, sends nothing more:
      // the wait ends now, as the time-out would end it, instead of a minute later.
      if (peerclosed(ns)) {
        notelog("Connection timeout.");
        setnetcause(NC_CLOSED);
        return -1;
      }
      waitsocket(ns, 0, noted + 61);
    }
  }
  return len;
}

// A block's numbers and the length of its text (the text itself may be the user's own).
static void traceblock(const char *what, int ns, const Zorvikblock *m) {
  DosTrace(TRACE_NET, "socket %d: %s block request %d category %d misc %d, text of %zu bytes", ns, what,
           (int)m->request, (int)m->category, (int)m->misc, strlen(m->datablock));
}

int msend(int ns, Zorvikblock *m) {
  if (quitnow == 1) return -1;
  tramsleep(1);
  if (quitnow == 1) return -1;
  strcopy(m->id, sizeof m->id, userid);
  m->version = ZVERSION;
  m->clienttype = ZCLIENTTYPE;
  unsigned char wire[ZBLOCKSIZE];
  zencode(m, wire);
  if (DosTraceOn(TRACE_NET)) traceblock("sending", ns, m);
  if (zsend(ns, wire, ZBLOCKSIZE, 0) < 0) return -1;
  tramsleep(1);
  return 0;
}

int mrecv(int ns, Zorvikblock *m) {
  m->request = 0;
  // Bytes that do not arrive (a stop part way) keep what the block held.
  unsigned char wire[ZBLOCKSIZE];
  zencode(m, wire);
  if (zrecv(ns, wire, ZBLOCKSIZE, 0) < 0) {
    notelogn("Error on recieve of Zorvikpacket", serrno());
    m->request = ST_RECVERROR;
    if (DosTraceOn(TRACE_NET)) DosTrace(TRACE_NET, "socket %d: no whole block received (errno %d)", ns, serrno());
    return -1;
  }
  zdecode(wire, m);
  if (DosTraceOn(TRACE_NET)) traceblock("received", ns, m);
  return 0;
}

void senderr(int ns, int error) {
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = error;
  msend(ns, &m);
}
