// Socket calls: thin call-throughs to the host's sockets.
#include "net/tcpip.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static int lastsockerr;  // error of the last failed socket call

// Copies errno at once, before another call can change it; the -1 lets callers return this
// directly.
static int failed() {
  lastsockerr = errno;
  return -1;
}

void loadtcpip() {}

void freetcpip() {}

int sock_init() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The -1 keeps a failure from looking like success should errno be 0.
  if (s < 0) return errno ? errno : -1;
  close(s);
  return 0;
}

int selectcall(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout) {
  // nfds is the highest descriptor plus one, so FD_SETSIZE itself is still allowed.
  if (nfds < 0 || nfds > FD_SETSIZE) {  // a set cannot hold such a socket
    lastsockerr = EINVAL;
    return -1;
  }
  int r = select(nfds, readfds, writefds, exceptfds, timeout);
  return r < 0 ? failed() : r;
}

int pollsocket(int s, int forwrite) {
  struct pollfd p = {};
  p.fd = s;
  p.events = forwrite ? POLLOUT : POLLIN;
  int r = poll(&p, 1, 0);
  // An interrupted poll counts as not ready, so the caller simply polls again.
  if (r < 0) return errno == EINTR ? 0 : failed();
  if (r == 0) return 0;
  // poll reports a bad descriptor in revents without setting errno, so the error is filled in by
  // hand.
  if (p.revents & POLLNVAL) {
    lastsockerr = EBADF;
    return -1;
  }
  // Errors and hang-ups count as ready so that the next send or receive meets them.
  return (p.revents & (p.events | POLLERR | POLLHUP)) ? 1 : 0;
}

int peerclosed(int s) {
  struct pollfd p = {};
  p.fd = s;
  p.events = POLLRDHUP;
  if (!(poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)))) return 0;
  int unread = 0;
  // A closed peer can add nothing more, so a zero count taken after the poll is final.
  return ioctl(s, FIONREAD, &unread) == 0 && unread == 0 ? 1 : 0;
}

long sendcall(int ns, const void *buf, long len, int flags) {
  // A peer that has gone must give an error here, never a signal.
  ssize_t r = send(ns, buf, (size_t)len, flags | MSG_NOSIGNAL);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return failed();
  }
  return (long)r;
}

// A result of 0 means either nothing yet or a closed peer; zrecv asks peerclosed to tell them
// apart.
long recvcall(int ns, void *buf, long len, int flags) {
  ssize_t r = recv(ns, buf, (size_t)len, flags);
  if (r < 0) {
    // readiness was polled first; a spurious "not yet" just means no bytes this time
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return failed();
  }
  return (long)r;
}

int socketcall(int domain, int type, int protocol) {
  int s = socket(domain, type | SOCK_CLOEXEC, protocol);
  return s < 0 ? failed() : s;
}

// On a non-blocking socket, -1 with serrno() at SOCEINPROGRESS means the connect is still under
// way.
int connectcall(int s, const void *addr, int len) {
  int r = connect(s, (const struct sockaddr *)addr, (socklen_t)len);
  return r != 0 ? failed() : 0;
}

int connectresult(int s) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call would report 0.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err) lastsockerr = err;
  return err;
}

int nonblockcall(int s, int on) {
  // The current flags are read first so that only O_NONBLOCK changes.
  int fl = fcntl(s, F_GETFL);
  if (fl < 0) return failed();
  fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return fcntl(s, F_SETFL, fl) != 0 ? failed() : 0;
}

int soclose(int s) {
  if (s < 0) return -1;
  return close(s) != 0 ? failed() : 0;
}

// Successful calls do not reset this, so it is meaningful only right after a failure.
int serrno() { return lastsockerr; }

// Swaps the two bytes: 8080 is 31 * 256 + 144 and becomes 144 * 256 + 31 = 36895.
USHORT mybswap(USHORT x) { return (USHORT)((x % 256) * 256 + x / 256); }
