#include "server/conn.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/server.h"

namespace {

const int PACKETSIZE = 8192;

// Waits for events on the connection: 1 ready (or ended: the next call says so),
// 0 when the idle time-out or the deadline came first.
int waitready(Conn &c, short events, long long deadline) {
  long long end = nowms() + opt.idletimeout * 1000LL;
  if (deadline > 0) end = std::min(end, deadline);
  for (;;) {
    long long wait = end - nowms();
    if (wait <= 0) return 0;
    struct pollfd p = {c.fd, events, 0};
    int r = poll(&p, 1, (int)wait);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return 0;  // cannot wait: end as a time-out would
  }
}

}  // namespace

long long nowms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int readsome(Conn &c, void *buf, size_t n, long long deadline, size_t *got) {
  *got = 0;
  for (;;) {
    ssize_t r = recv(c.fd, buf, n, MSG_DONTWAIT);
    if (r > 0) {
      *got = (size_t)r;
      return IO_OK;
    }
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return IO_CLOSED;
    if (errno == EINTR) continue;
    if (!waitready(c, POLLIN, deadline)) return IO_TIMEOUT;
  }
}

int readn(Conn &c, void *buf, size_t n, long long deadline) {
  char *p = (char *)buf;
  while (n > 0) {
    size_t got;
    int rc = readsome(c, p, n, deadline, &got);
    if (rc != IO_OK) return rc;
    p += got;
    n -= got;
  }
  return IO_OK;
}

bool sendn(Conn &c, const void *buf, size_t n, bool more) {
  const char *p = (const char *)buf;
  while (n > 0) {
    ssize_t r = send(c.fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (r > 0) {
      p += r;
      n -= (size_t)r;
      c.sent += r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (!waitready(c, POLLOUT, 0)) return false;  // a reader that takes nothing for the idle time-out
  }
  return true;
}

int readblock(Conn &c, Zorvikblock *m, long long deadline) {
  unsigned char wire[ZBLOCKSIZE];
  int rc = readn(c, wire, sizeof wire, deadline);
  if (rc == IO_OK) zdecode(wire, m);
  return rc;
}

namespace {

bool sendwire(Conn &c, int status, int category, int misc, const char *text, bool more) {
  if (c.status < 0) c.status = status;
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  snprintf(m.id, sizeof m.id, "zorvik-server");
  m.version = ZVERSION;
  m.request = status;
  m.category = category;
  m.misc = misc;
  snprintf(m.datablock, sizeof m.datablock, "%.*s", MAXNAME, text);
  unsigned char wire[ZBLOCKSIZE];
  zencode(&m, wire);
  return sendn(c, wire, sizeof wire, more);
}

}  // namespace

bool sendblock(Conn &c, int status, int category, int misc, const char *text) {
  return sendwire(c, status, category, misc, text, false);
}

bool sendblockmore(Conn &c, int status, int category) { return sendwire(c, status, category, 0, "", true); }

bool sendbulkheader(Conn &c, long long total) { return sendwire(c, ST_OK, PACKETSIZE, (int)total, "", total > 0); }

bool sendbulk(Conn &c, const std::string &data) {
  return sendbulkheader(c, (long long)data.size()) && sendn(c, data.data(), data.size());
}
