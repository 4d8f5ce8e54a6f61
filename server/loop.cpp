#include "server/loop.h"

#include <errno.h>
#include <sys/sendfile.h>
#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "server/accesslog.h"
#include "server/conn.h"
#include "server/jsonlog.h"
#include "server/metrics.h"
#include "server/peer.h"
#include "server/requests.h"
#include "server/server.h"

namespace {

const int MAXBUSYREPLIES = 64;     // connections past --max-clients answered busy at once
const int STORERS = 2;             // threads that sync and store uploads
const size_t UPLOADCHUNK = 65536;  // an upload's bytes are read this many at a time
const long long FILECHUNK = 1 << 20;
const int SWEEPMS = 200;  // how often the time limits of waiting connections are looked at
const int SETTLEMS = 200;  // at the stop, handshakes under way complete within it

class Session;

// The loop and its thread; what it holds is touched on that thread only.
struct Loop {
  // Only the loop's thread starts and ends waits; others post to it (the pool, the stop).
  asio::io_context ctx{ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  // The listening sockets (descriptors of the loop's own), waited on for connections.
  std::vector<std::unique_ptr<asio::posix::stream_descriptor>> listeners;
  asio::steady_timer retry{ctx};  // after an accept that failed for want of descriptors
  asio::steady_timer settle{ctx};  // the stop: the last handshakes under way complete
  // Every connection open. While any is, the sweep looks at their time limits: one
  // timer for all, so a connection costs no timer of its own.
  std::set<Session *> open;
  asio::steady_timer sweep{ctx};
  bool sweeping = false;
  std::vector<char> chunk = std::vector<char>(UPLOADCHUNK);  // uploads are read through it
  asio::steady_timer beat{ctx};  // the heartbeat (beatevery), until the stop ends the loop
  long long beatms = 0;
  void (*onbeat)() = nullptr;
  int cut = 0;
  std::thread thread;
};

std::unique_ptr<Loop> loop;
std::unique_ptr<asio::thread_pool> storers;
std::vector<std::pair<void (*)(asio::io_context &), void (*)()>> sides;  // sideservice
bool keeplisteners = false;  // the listening sockets are a service manager's
std::atomic<int> serving{0}, answeringbusy{0};  // connections open, by kind
std::atomic<bool> stopping{false};
std::atomic<bool> goingdown{false};  // the stop's grace: health checks are answered busy

void sweeplater();

// Is the connection's peer one of the balancers trusted to name their clients?
bool trusted(const struct sockaddr_storage &peer) {
  std::string a = addresstext(peer);
  for (const auto &t : opt.trustedproxies)
    if (a == t) return true;
  return false;
}

enum class Phase { header, request, reply, uploadhead, uploaddata, storing };

const auto READABLE = asio::posix::descriptor_base::wait_read;
const auto WRITABLE = asio::posix::descriptor_base::wait_write;

// One connection, from its accept to its end. It lives while a wait or the pool holds
// it (each holds a shared pointer); the loop's set names it for the sweep and the stop.
// Its socket joins the loop's waits only when it has to wait: a request that has come
// whole is answered, and a reply sent whole, at once.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(int fd, const struct sockaddr_storage &peer, bool busy) : sockfd(fd), watch(loop->ctx), busy(busy) {
    snprintf(c.peer, sizeof c.peer, "%s", peertext(peer).c_str());
  }

  void start() {
    Working w(c);
    loop->open.insert(this);
    begin = lastmove = nowms();
    phase = opt.proxyprotocol ? Phase::header : Phase::request;
    due = begin + requestlimit();
    readrequest();  // the block is often there already
  }

  // The stop cuts the connection off; one whose upload is being stored ends after it.
  // False when there was nothing to cut.
  bool cut() {
    if (ended || phase == Phase::storing) return false;
    Working w(c);
    fail();
    return true;
  }

  // For the sweep: ends the connection when its time limit has passed.
  void checktime(long long now) {
    if (ended || phase == Phase::storing || now < deadline()) return;
    Working w(c);
    timedout();
  }

 private:
  using Step = void (Session::*)();

  int fd() const { return sockfd; }
  long long requestlimit() const { return (busy ? std::min(opt.requesttimeout, 5) : opt.requesttimeout) * 1000LL; }

  // ---- reading the PROXY header and the request block

  void readrequest() {
    for (;;) {
      size_t want = phase == Phase::header ? sizeof in - have : used + ZBLOCKSIZE - have;
      ssize_t r = recv(fd(), in + have, want, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(READABLE, &Session::readrequest);
      if (r <= 0) return requestfailed(false);
      have += (size_t)r;
      got += r;
      lastmove = nowms();
      if (phase == Phase::header && !takeheader()) return;
      if (phase == Phase::request && have >= used + ZBLOCKSIZE) return answerrequest();
    }
  }

  // The PROXY header, when it is whole: its client becomes the one logged. False when
  // the connection has ended or more of the header is needed.
  bool takeheader() {
    std::string client, why;
    bool check = false;
    int rc = parseproxyheader(in, have, &used, &client, &why, &check);
    if (rc < 0) {
      logwarning("%s: refused: %s", c.peer, why.c_str());
      refused = true;
      end();
      return false;
    }
    if (rc == 0) return false;
    // A stop's grace: the balancer's checks fail, so it sends no more clients here.
    if (check && goingdown && !busy) {
      serving--;
      answeringbusy++;
      busy = true;
    }
    if (!client.empty()) {
      snprintf(c.via, sizeof c.via, "%s", c.peer);
      snprintf(c.peer, sizeof c.peer, "%s", client.c_str());
    }
    phase = Phase::request;
    due = nowms() + requestlimit();
    return true;
  }

  void requestfailed(bool timedout) {
    if (phase == Phase::header) {
      logwarning("%s: refused: %s", c.peer, have < 6 ? "no PROXY header in time" : "PROXY header cut short");
      refused = true;
    } else if (!busy) {
      logline("%s: no request%s", c.peer, timedout ? " in time" : "");
    }
    end();
  }

  void answerrequest() {
    Zorvikblock m;
    zdecode(in + used, &m);
    at = used + ZBLOCKSIZE;
    c.category = m.category;
    if (busy) {
      c.request = m.request;
      sendblock(c, ST_BUSY);
    } else {
      answer(c, m);
    }
    phase = Phase::reply;
    due = 0;
    sendreply();
  }

  // ---- the reply

  void sendreply() {
    while (outat < c.out.size()) {
      int more = c.filefd >= 0 ? MSG_MORE : 0;  // the file's first bytes leave with the blocks
      ssize_t r = send(fd(), c.out.data() + outat, c.out.size() - outat, MSG_NOSIGNAL | MSG_DONTWAIT | more);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(WRITABLE, &Session::sendreply);
      if (r <= 0) return fail();
      outat += (size_t)r;
      c.sent += r;
      lastmove = nowms();
    }
    if (c.filefd >= 0) {
      while (fileat < c.filesize) {
        ssize_t r = sendfile(fd(), c.filefd, &fileat, (size_t)std::min(c.filesize - fileat, FILECHUNK));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(WRITABLE, &Session::sendreply);
        if (r <= 0) break;  // the file shrank or cannot be read: the client sees the connection end early
        c.sent += r;
        lastmove = nowms();
      }
      closefile();
      return end();
    }
    std::string().swap(c.out);
    if (c.upload.fd >= 0) return beginupload();
    end();
  }

  void closefile() {
    if (c.filefd < 0) return;
    close(c.filefd);
    c.filefd = -1;
    logline("%s: sent %s (%lld bytes)", c.peer, c.fileref.c_str(), (long long)fileat);
  }

  // ---- an upload: its bulk header, then its bytes into the file

  void beginupload() {
    phase = Phase::uploadhead;
    upbegin = lastmove = nowms();
    due = upbegin + opt.requesttimeout * 1000LL;
    readupload();
  }

  // Bytes of the upload: first those that came with the request, then the socket's.
  // Above 0 the count, 0 the connection ended, -1 wait.
  ssize_t receive(void *buf, size_t n) {
    if (at < have) {
      size_t k = std::min(n, have - at);
      memcpy(buf, in + at, k);
      at += k;
      return (ssize_t)k;
    }
    for (;;) {
      ssize_t r = recv(fd(), buf, n, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
      if (r > 0) got += r;
      return r < 0 ? 0 : r;
    }
  }

  void readupload() {
    for (;;) {
      bool head = phase == Phase::uploadhead;
      size_t want = head ? ZBLOCKSIZE - uphead : (size_t)std::min<long long>(uptotal - upgot, UPLOADCHUNK);
      ssize_t r = receive(head ? static_cast<void *>(headbuf + uphead) : loop->chunk.data(), want);
      if (r < 0) return wait(READABLE, &Session::readupload);
      if (r == 0) return store(false);
      lastmove = nowms();
      if (head) {
        uphead += (size_t)r;
        if (uphead < ZBLOCKSIZE) continue;
        Zorvikblock h;
        zdecode(headbuf, &h);
        if (!uploadheaderok(c, h)) return store(false);
        uptotal = h.misc;
        phase = Phase::uploaddata;
      } else {
        if (write(c.upload.fd, loop->chunk.data(), (size_t)r) != r) return store(false);
        upgot += r;
        if (upgot == uptotal) return store(true);
      }
      // The allowance grows with what has arrived: a head start, then a second for
      // every minimum rate's worth of bytes.
      due = upbegin + opt.requesttimeout * 1000LL + upgot * 1000 / opt.minuploadrate;
    }
  }

  // Hands the upload to the pool, which syncs and stores it (or drops it) and then
  // ends the connection back on the loop.
  void store(bool received) {
    phase = Phase::storing;  // no time limit now
    auto self = shared_from_this();
    auto hold = asio::make_work_guard(loop->ctx);  // the loop waits for it at the stop
    asio::post(*storers, [self, received, hold]() mutable {
      {
        Working w(self->c);
        storeupload(self->c, received);
      }
      asio::post(loop->ctx, [self] {
        Working w(self->c);
        self->end();
      });
      hold.reset();
    });
  }

  // ---- waits and their time limits

  // Waits for the socket, then takes the step. The sweep ends the wait when a time
  // limit passes first.
  void wait(asio::posix::descriptor_base::wait_type what, Step step) {
    if (!watch.is_open()) {
      asio::error_code ec;
      watch.assign(sockfd, ec);
      if (ec) return fail();
    }
    auto self = shared_from_this();
    watch.async_wait(what, [self, step](const asio::error_code &ec) {
      if (self->ended || self->phase == Phase::storing) return;
      Working w(self->c);
      if (ec) return self->fail();
      (self.get()->*step)();
    });
    sweeplater();
  }

  // The time limit now: the phase's deadline (due, 0 for none) or the idle time-out.
  long long deadline() const {
    long long idle = lastmove + opt.idletimeout * 1000LL;
    return due > 0 ? std::min(due, idle) : idle;
  }

  void timedout() {
    switch (phase) {
      case Phase::header:
      case Phase::request: return requestfailed(true);
      case Phase::uploaddata:
        logwarning("%s: upload too slow (%lld of %lld bytes in %lld s)", c.peer, upgot, uptotal,
                (nowms() - upbegin) / 1000);
        return fail();
      default: return fail();
    }
  }

  // Ends the connection before its time: an upload it was told it may send is dropped
  // (its temporary file and its name's reservation go).
  void fail() {
    if (c.upload.fd >= 0) store(false);
    else end();
  }

  void end() {
    if (ended) return;
    ended = true;
    closefile();  // before the client sees the end: nothing of the connection stays open
    if (watch.is_open()) {
      asio::error_code ignored;
      watch.close(ignored);  // a wait still pending returns, and its step is not taken
    } else {
      close(sockfd);
    }
    if (busy) logline("%s: busy", c.peer);
    if (!refused) {
      long long ms = nowms() - begin;
      accessline(c, ms);
      countconnection(c.request, c.status, c.sent, got, ms);
      if (c.request == REQ_DONATE || c.request == REQ_COMMENT) countupload(c.upload.stored);
    }
    (busy ? answeringbusy : serving)--;
    loop->open.erase(this);
  }

  int sockfd;
  asio::posix::stream_descriptor watch;  // the socket in the loop's waits, once it has had to wait
  bool busy;
  Conn c;
  Phase phase = Phase::request;
  bool ended = false, refused = false;
  // What came before the reply: the PROXY header (used bytes), the request block and
  // any upload bytes sent with them (from at on).
  unsigned char in[MAXPROXYHEADER + ZBLOCKSIZE];
  size_t have = 0, used = 0, at = 0;
  size_t outat = 0;
  off_t fileat = 0;
  unsigned char headbuf[ZBLOCKSIZE];
  size_t uphead = 0;
  long long uptotal = 0, upgot = 0, upbegin = 0;
  long long begin = 0, lastmove = 0, due = 0;  // due: the phase's deadline, 0 for none
  long long got = 0;  // bytes received
};

// Looks at the time limits of the connections every SWEEPMS while any is open.
void sweeplater() {
  if (loop->sweeping) return;
  loop->sweeping = true;
  loop->sweep.expires_after(std::chrono::milliseconds(SWEEPMS));
  loop->sweep.async_wait([](const asio::error_code &ec) {
    loop->sweeping = false;
    if (ec) return;
    long long now = nowms();
    std::vector<Session *> all(loop->open.begin(), loop->open.end());  // ending ones leave the set
    for (Session *s : all) s->checktime(now);
    if (!loop->open.empty()) sweeplater();
  });
}

// A connection taken in: served, told busy past --max-clients, or closed past the busy
// answers too (or when it comes from a balancer not trusted).
void taken(int fd, const struct sockaddr_storage &peer) {
  if (opt.proxyprotocol && !trusted(peer)) {
    logwarning("%s: refused: not a trusted proxy", peertext(peer).c_str());
    close(fd);
    return;
  }
  bool busy = serving++ >= opt.maxclients;
  if (busy) {
    serving--;
    if (answeringbusy++ >= MAXBUSYREPLIES) {
      answeringbusy--;
      countrefused(false);
      close(fd);
      return;
    }
    countrefused(true);
  }
  std::make_shared<Session>(fd, peer, busy)->start();
}

void acceptnext(size_t i);

// Takes a connection waiting on listening socket i, then waits for the next. One a
// wake: the wait sees at once that more are waiting, and taking until none is left
// would cost every connection a failed accept.
void acceptready(size_t i) {
  int ls = loop->listeners[i]->native_handle();
  struct sockaddr_storage peer;
  socklen_t len = sizeof peer;
  int fd;
  do {
    fd = accept4(ls, (struct sockaddr *)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd >= 0) {
    taken(fd, peer);
  } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
    // Out of descriptors or memory: let connections end before the next.
    loop->retry.expires_after(std::chrono::milliseconds(100));
    loop->retry.async_wait([i](const asio::error_code &ec) {
      if (!ec && !stopping) acceptnext(i);
    });
    return;
  }
  acceptnext(i);
}

void acceptnext(size_t i) {
  loop->listeners[i]->async_wait(asio::posix::descriptor_base::wait_read, [i](const asio::error_code &ec) {
    if (!ec) acceptready(i);  // the stop closes the socket on this thread: no accept after
  });
}

// The heartbeat: taken on the loop's thread, so a loop that is stuck misses it.
void beatlater() {
  loop->beat.expires_after(std::chrono::milliseconds(loop->beatms));
  loop->beat.async_wait([](const asio::error_code &ec) {
    if (ec) return;
    loop->onbeat();
    beatlater();
  });
}

// Takes every connection waiting on listening socket i.
void acceptall(size_t i) {
  int ls = loop->listeners[i]->native_handle();
  for (;;) {
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    int fd = accept4(ls, (struct sockaddr *)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) taken(fd, peer);
    else if (errno != EINTR && errno != ECONNABORTED) return;
  }
}

// New handshakes stop completing on a listening socket of our own: a filter drops each
// new connection's first packet (a SYN without ACK), which its client sends again a
// second later (by then to the next server, or refused and retried elsewhere by a
// balancer); the packets of handshakes under way pass. The filter sees the TCP header.
bool dropnewconnections(int fd) {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),           // the flags
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),        // SYN and ACK
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),  // SYN alone:
      BPF_STMT(BPF_RET | BPF_K, 0),                     //   dropped
      BPF_STMT(BPF_RET | BPF_K, 0xffffffff),            // anything else kept whole
  };
  struct sock_fprog prog = {sizeof code / sizeof *code, code};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

// The end of accepting, on the loop's thread (so no accept is under way). The service
// manager's sockets stay listening: the kernel queues new connections for the next
// server. Our own are shut down: a new connection is refused, and a balancer sends it
// elsewhere.
void closelisteners() {
  for (auto &l : loop->listeners) {
    if (!keeplisteners) shutdown(l->native_handle(), SHUT_RDWR);
    asio::error_code ignored;
    l->close(ignored);
  }
  loop->retry.cancel();
}

// The stop of accepting, then done. Our own sockets are emptied first: no new handshake
// completes, those under way are given SETTLEMS, and every connection in the queue is
// taken and served, so that closing the sockets resets none.
void stoplisteners(std::function<void()> done) {
  loop->retry.cancel();
  bool filtered = !keeplisteners;
  for (auto &l : loop->listeners) filtered = filtered && dropnewconnections(l->native_handle());
  if (!filtered) {
    closelisteners();
    return done();
  }
  loop->settle.expires_after(std::chrono::milliseconds(SETTLEMS));
  loop->settle.async_wait([done](const asio::error_code &) {
    for (size_t i = 0; i < loop->listeners.size(); i++) acceptall(i);
    closelisteners();
    done();
  });
}

}  // namespace

bool startloops(const std::vector<int> &listeners, bool handed) {
  keeplisteners = handed;
  try {
    storers.reset(new asio::thread_pool(STORERS));
    loop.reset(new Loop);
    for (int fd : listeners) {
      int own = dup(fd);  // the loop's own, closed with its wait
      if (own < 0) throw std::system_error(errno, std::generic_category(), "dup");
      loop->listeners.emplace_back(new asio::posix::stream_descriptor(loop->ctx, own));
    }
  } catch (const std::exception &e) {
    logerror("cannot start the event loop: %s", e.what());
    loop.reset();
    storers.reset();
    return false;
  }
  for (size_t i = 0; i < loop->listeners.size(); i++) acceptnext(i);
  asio::post(loop->ctx, [] {
    for (auto &s : sides) s.first(loop->ctx);
  });
  loop->thread = std::thread([] { loop->ctx.run(); });
  return true;
}

void sideservice(void (*start)(asio::io_context &), void (*stop)()) { sides.push_back({start, stop}); }

void beatevery(long long ms, void (*beat)()) {
  if (!loop || ms <= 0) return;
  asio::post(loop->ctx, [ms, beat] {
    loop->beatms = ms;
    loop->onbeat = beat;
    beatlater();
  });
}

void failhealthchecks() { goingdown = true; }

int stopaccepting() {
  stopping = true;
  if (loop) {
    std::promise<void> closed;
    asio::post(loop->ctx, [&closed] { stoplisteners([&closed] { closed.set_value(); }); });
    closed.get_future().wait();
  }
  return connectionsopen();
}

int connectionsopen() { return serving + answeringbusy; }

int stoploops() {
  stopaccepting();
  int cut = 0;
  if (loop) {
    asio::post(loop->ctx, [] {
      std::vector<Session *> all(loop->open.begin(), loop->open.end());
      for (Session *s : all)
        if (s->cut()) loop->cut++;
      loop->beat.cancel();
      for (auto &s : sides) s.second();
      loop->work.reset();  // the loop ends once what is left has ended
    });
    loop->thread.join();
    cut = loop->cut;
  }
  if (storers) storers->join();
  loop.reset();
  storers.reset();
  return cut;
}
