/*
 * Listens on a loopback port the system picks and serves a fixed number of connections, one after
 * another, on its own thread. The handler runs there and uses the read and send helpers, which
 * wait on the socket and on a stop pipe together. Bytes read are gathered in received_ under
 * lock_, so the test's thread can look at them meanwhile. The destructor writes to the pipe to end
 * the waits, then joins the thread.
 */
#include "tests/support/faultserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

FaultServer::FaultServer(Handler h, int connections) : handler_(std::move(h)), connections_(connections) {
  if (pipe(stoppipe_) != 0) throw std::runtime_error("pipe");
  listenfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(listenfd_, (sockaddr *)&a, sizeof a) != 0 || listen(listenfd_, 16) != 0)
    throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  getsockname(listenfd_, (sockaddr *)&a, &len);
  port_ = ntohs(a.sin_port);
  // Started last, since run() uses the descriptors at once. The socket already listens, so a
  // client may dial as soon as the constructor returns.
  thread_ = std::thread([this] { run(); });
}

FaultServer::~FaultServer() {
  // Nobody reads this byte, so the pipe stays readable and each later wait ends too, not just the
  // current one.
  if (write(stoppipe_[1], "x", 1) != 1) {
    // the pipe is ours; a failed write leaves the thread to end on its own
  }
  if (thread_.joinable()) thread_.join();
  close(listenfd_);
  close(stoppipe_[0]);
  close(stoppipe_[1]);
}

// Sends no stop signal: if fewer clients connect than the constructor was told, this blocks.
void FaultServer::finish() {
  if (thread_.joinable()) thread_.join();
}

// The stop pipe wins even when fd has data. A hang-up also counts as readable, and the recv that
// follows then reports the end.
bool FaultServer::waitreadable(int fd, int ms) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stoppipe_[0], POLLIN, 0}};
  int r = poll(p, 2, ms);
  if (r <= 0) return false;
  if (p[1].revents) return false;
  return p[0].revents != 0;
}

void FaultServer::run() {
  for (int i = 0; i < connections_; i++) {
    if (!waitreadable(listenfd_, -1)) return;
    int fd = accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    accepted_++;
    handler_(fd, *this);
    // The descriptor belongs to run(), so a handler must not close it.
    close(fd);
  }
}

bool FaultServer::readn(int fd, void *buf, size_t n) {
  char *p = (char *)buf;
  size_t got = 0;
  while (got < n) {
    if (!waitreadable(fd, -1)) return false;
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    {
      // Stored piece by piece, so received() shows what arrived even when the full n bytes do not.
      std::lock_guard<std::mutex> g(lock_);
      received_.append(p + got, (size_t)r);
    }
    got += (size_t)r;
  }
  return true;
}

bool FaultServer::readblock(int fd, Zorvikblock *m) {
  unsigned char wire[ZBLOCKSIZE];
  if (!readn(fd, wire, sizeof wire)) return false;
  zdecode(wire, m);
  return true;
}

std::string FaultServer::readall(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    if (!waitreadable(fd, -1)) break;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    all.append(buf, (size_t)r);
  }
  // Added in one go after the loop, so received() does not show these bytes while readall() is
  // still reading.
  std::lock_guard<std::mutex> g(lock_);
  received_ += all;
  return all;
}

bool FaultServer::sendall(int fd, const void *buf, size_t n) {
  const char *p = (const char *)buf;
  while (n > 0) {
    pollfd q[2] = {{fd, POLLOUT, 0}, {stoppipe_[0], POLLIN, 0}};
    if (poll(q, 2, -1) <= 0 || q[1].revents) return false;
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test program.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// Keeps reading so that the peer's sends do not stall, but answers nothing.
void FaultServer::hold(int fd) {
  char buf[4096];
  while (waitreadable(fd, -1)) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return;
    std::lock_guard<std::mutex> g(lock_);
    received_.append(buf, (size_t)r);
  }
}

void FaultServer::pause(int ms) {
  pollfd p = {stoppipe_[0], POLLIN, 0};
  poll(&p, 1, ms);
}

std::string FaultServer::received() {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

std::string blockbytes(int request, int category, int misc, const char *text) {
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = request;
  m.category = category;
  m.misc = misc;
  // Pads a short text with zeros; one of ZDATASIZE bytes or more is cut there and gets no
  // terminator.
  strncpy(m.datablock, text, ZDATASIZE);
  unsigned char wire[ZBLOCKSIZE];
  zencode(&m, wire);
  return std::string((const char *)wire, sizeof wire);
}

// Takes numeric addresses only, as inet_pton looks up no host names.
int dial(const char *address, int port) {
  sockaddr_storage a{};
  socklen_t len;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
  if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons((uint16_t)port);
    len = sizeof *v6;
  } else if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons((uint16_t)port);
    len = sizeof *v4;
  } else {
    return -1;
  }
  int s = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s >= 0 && connect(s, (sockaddr *)&a, len) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

// Binds to port 0, lets the system choose and reads the choice back. The socket is closed on
// return, so another process could take the port before the caller does. Returns 0 on failure.
int freePort(int family) {
  sockaddr_storage a{};
  socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  a.ss_family = (sa_family_t)family;
  if (family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(&a)->sin6_addr = in6addr_loopback;
  else reinterpret_cast<sockaddr_in *>(&a)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  if (s >= 0 && bind(s, (sockaddr *)&a, len) == 0 && getsockname(s, (sockaddr *)&a, &len) == 0)
    port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
  if (s >= 0) close(s);
  return port;
}

// The header carries the packet size as category and the data length as misc: "abc" gives a block
// with 8192 and 3, then the three bytes.
std::string bulkbytes(const std::string &data, int packet) {
  return blockbytes(ST_OK, packet, (int)data.size()) + data;
}
