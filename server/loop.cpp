#include "server/loop.h"

#include <errno.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "server/accesslog.h"
#include "server/conn.h"
#include "server/peer.h"
#include "server/requests.h"
#include "server/server.h"

using asio::ip::tcp;

namespace {

const int MAXBUSYREPLIES = 64;    // connections past --max-clients answered busy at once
const int MAXLOOPS = 4;
const int STORERS = 2;            // threads that sync and store uploads
const size_t UPLOADCHUNK = 65536; // an upload's bytes are read this many at a time
const long long FILECHUNK = 1 << 20;

class Session;

struct Listener {
  std::unique_ptr<tcp::acceptor> acceptor;
  tcp::endpoint peer;  // the connection being accepted
  std::unique_ptr<asio::steady_timer> retry;  // after an accept that failed for want of descriptors
};

// One event loop and its thread; what it holds is touched on that thread only.
struct Loop {
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  std::vector<Listener> listeners;
  std::set<Session *> open;
  std::vector<char> chunk = std::vector<char>(UPLOADCHUNK);  // uploads are read through it
  int cut = 0;
  std::thread thread;
};

std::vector<std::unique_ptr<Loop>> loops;
std::unique_ptr<asio::thread_pool> storers;
std::vector<int> listenfds;
std::atomic<int> serving{0}, answeringbusy{0};  // connections open, by kind
std::atomic<bool> stopping{false};
std::atomic<bool> goingdown{false};  // the stop's grace: health checks are answered busy

// Is the connection's peer one of the balancers trusted to name their clients?
bool trusted(const struct sockaddr_storage &peer) {
  std::string a = addresstext(peer);
  for (const auto &t : opt.trustedproxies)
    if (a == t) return true;
  return false;
}

enum class Phase { header, request, reply, uploadhead, uploaddata, storing };

// One connection, from its accept to its end. It lives while a wait, its timer or the
// pool holds it (each holds a shared pointer); the loop's set names it for the stop.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Loop &l, tcp::socket s, const struct sockaddr_storage &peer, bool busy)
      : loop(l), sock(std::move(s)), timer(l.ctx), busy(busy) {
    snprintf(c.peer, sizeof c.peer, "%s", peertext(peer).c_str());
  }

  void start() {
    loop.open.insert(this);
    begin = lastmove = nowms();
    phase = opt.proxyprotocol ? Phase::header : Phase::request;
    due = begin + requestlimit();
    readrequest();  // the block is often there already
  }

  // The stop cuts the connection off; one whose upload is being stored ends after it.
  // False when there was nothing to cut.
  bool cut() {
    if (ended || phase == Phase::storing) return false;
    fail();
    return true;
  }

 private:
  using Step = void (Session::*)();

  int fd() { return sock.native_handle(); }
  long long requestlimit() const { return (busy ? std::min(opt.requesttimeout, 5) : opt.requesttimeout) * 1000LL; }

  // ---- reading the PROXY header and the request block

  void readrequest() {
    for (;;) {
      size_t want = phase == Phase::header ? sizeof in - have : used + ZBLOCKSIZE - have;
      ssize_t r = recv(fd(), in + have, want, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(asio::socket_base::wait_read, &Session::readrequest);
      if (r <= 0) return requestfailed(false);
      have += (size_t)r;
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
      logline("%s: refused: %s", c.peer, why.c_str());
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
    if (!client.empty()) snprintf(c.peer, sizeof c.peer, "%s", client.c_str());
    phase = Phase::request;
    due = nowms() + requestlimit();
    return true;
  }

  void requestfailed(bool timedout) {
    if (phase == Phase::header) {
      logline("%s: refused: %s", c.peer, have < 6 ? "no PROXY header in time" : "PROXY header cut short");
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
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(asio::socket_base::wait_write, &Session::sendreply);
      if (r <= 0) return fail();
      outat += (size_t)r;
      c.sent += r;
      lastmove = nowms();
    }
    if (c.filefd >= 0) {
      if (!sock.native_non_blocking()) {
        asio::error_code ec;
        sock.native_non_blocking(true, ec);  // sendfile has no flag for it
      }
      while (fileat < c.filesize) {
        ssize_t r = sendfile(fd(), c.filefd, &fileat, (size_t)std::min(c.filesize - fileat, FILECHUNK));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(asio::socket_base::wait_write, &Session::sendreply);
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
      return r < 0 ? 0 : r;
    }
  }

  void readupload() {
    for (;;) {
      bool head = phase == Phase::uploadhead;
      size_t want = head ? ZBLOCKSIZE - uphead : (size_t)std::min<long long>(uptotal - upgot, UPLOADCHUNK);
      ssize_t r = receive(head ? static_cast<void *>(headbuf + uphead) : loop.chunk.data(), want);
      if (r < 0) return wait(asio::socket_base::wait_read, &Session::readupload);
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
        if (write(c.upload.fd, loop.chunk.data(), (size_t)r) != r) return store(false);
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
    phase = Phase::storing;
    ++generation;  // no time-out now
    timer.cancel();
    auto self = shared_from_this();
    auto hold = asio::make_work_guard(loop.ctx);  // the loop waits for it at the stop
    asio::post(*storers, [self, received, hold]() mutable {
      storeupload(self->c, received);
      asio::post(self->loop.ctx, [self] { self->end(); });
      hold.reset();
    });
  }

  // ---- waits and their time limits

  // Waits for the socket, then takes the step; a time limit passed first ends the wait.
  void wait(asio::socket_base::wait_type what, Step step) {
    auto self = shared_from_this();
    sock.async_wait(what, [self, step](const asio::error_code &ec) {
      if (self->ended || self->phase == Phase::storing) return;
      if (ec) return self->fail();
      (self.get()->*step)();
    });
    armtimer();
  }

  // The time limit now: the phase's deadline (due, 0 for none) or the idle time-out.
  long long deadline() const {
    long long idle = lastmove + opt.idletimeout * 1000LL;
    return due > 0 ? std::min(due, idle) : idle;
  }

  // Sets the timer for the limit unless it is set for earlier: then it looks again when
  // it fires, so that progress costs no timer change.
  void armtimer() {
    long long when = deadline();
    if (armed && armedfor <= when) return;
    armed = true;
    armedfor = when;
    unsigned gen = ++generation;
    timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(when)));
    auto self = shared_from_this();
    timer.async_wait([self, gen](const asio::error_code &ec) {
      if (ec || gen != self->generation || self->ended) return;
      self->armed = false;
      if (nowms() < self->deadline()) return self->armtimer();
      self->timedout();
    });
  }

  void timedout() {
    switch (phase) {
      case Phase::header:
      case Phase::request: return requestfailed(true);
      case Phase::uploaddata:
        logline("%s: upload too slow (%lld of %lld bytes in %lld s)", c.peer, upgot, uptotal,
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
    ++generation;
    timer.cancel();
    closefile();  // before the client sees the end: nothing of the connection stays open
    asio::error_code ignored;
    sock.close(ignored);  // a wait still pending returns, and its step is not taken
    if (busy) logline("%s: busy", c.peer);
    if (!refused) accessline(c, nowms() - begin);
    (busy ? answeringbusy : serving)--;
    loop.open.erase(this);
  }

  Loop &loop;
  tcp::socket sock;
  asio::steady_timer timer;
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
  bool armed = false;
  long long armedfor = 0;
  unsigned generation = 0;
};

void acceptnext(Loop &l, size_t i);

// A connection taken in: served, told busy past --max-clients, or closed past the busy
// answers too (or when it comes from a balancer not trusted).
void taken(Loop &l, tcp::socket s, const tcp::endpoint &from) {
  struct sockaddr_storage peer;
  memset(&peer, 0, sizeof peer);
  memcpy(&peer, from.data(), std::min<size_t>(from.size(), sizeof peer));
  if (opt.proxyprotocol && !trusted(peer)) {
    logline("%s: refused: not a trusted proxy", peertext(peer).c_str());
    return;
  }
  bool busy = serving++ >= opt.maxclients;
  if (busy) {
    serving--;
    if (answeringbusy++ >= MAXBUSYREPLIES) {
      answeringbusy--;
      return;
    }
  }
  std::make_shared<Session>(l, std::move(s), peer, busy)->start();
}

void acceptnext(Loop &l, size_t i) {
  Listener &li = l.listeners[i];
  li.acceptor->async_accept(li.peer, [&l, i](const asio::error_code &ec, tcp::socket s) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: let connections end before the next.
      Listener &li = l.listeners[i];
      if (!li.retry) li.retry.reset(new asio::steady_timer(l.ctx));
      li.retry->expires_after(std::chrono::milliseconds(100));
      li.retry->async_wait([&l, i](const asio::error_code &e) {
        if (!e && !stopping) acceptnext(l, i);
      });
      return;
    }
    taken(l, std::move(s), l.listeners[i].peer);
    acceptnext(l, i);
  });
}

}  // namespace

bool startloops(const std::vector<int> &listeners) {
  listenfds = listeners;
  int n = (int)std::thread::hardware_concurrency();
  n = std::max(1, std::min(n, MAXLOOPS));
  try {
    storers.reset(new asio::thread_pool(STORERS));
    for (int k = 0; k < n; k++) {
      auto l = std::make_unique<Loop>();
      for (int fd : listeners) {
        // Every loop waits on every listening socket (a descriptor of its own for it);
        // the loop the kernel wakes first takes the connection.
        struct sockaddr_storage a;
        socklen_t alen = sizeof a;
        getsockname(fd, (struct sockaddr *)&a, &alen);
        int own = dup(fd);
        if (own < 0) throw std::system_error(errno, std::generic_category(), "dup");
        Listener li;
        li.acceptor.reset(new tcp::acceptor(l->ctx));
        li.acceptor->assign(a.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), own);
        l->listeners.push_back(std::move(li));
      }
      loops.push_back(std::move(l));
    }
  } catch (const std::exception &e) {
    fprintf(stderr, "zorvik-server: cannot start the event loops: %s\n", e.what());
    loops.clear();
    storers.reset();
    return false;
  }
  for (auto &l : loops) {
    for (size_t i = 0; i < l->listeners.size(); i++) acceptnext(*l, i);
    Loop *lp = l.get();
    l->thread = std::thread([lp] { lp->ctx.run(); });
  }
  return true;
}

void failhealthchecks() { goingdown = true; }

int stopaccepting() {
  stopping = true;
  for (int fd : listenfds) shutdown(fd, SHUT_RDWR);
  for (auto &l : loops) {
    Loop *lp = l.get();
    asio::post(lp->ctx, [lp] {
      for (auto &li : lp->listeners) {
        asio::error_code ignored;
        li.acceptor->close(ignored);
        if (li.retry) li.retry->cancel();
      }
    });
  }
  return connectionsopen();
}

int connectionsopen() { return serving + answeringbusy; }

int stoploops() {
  stopaccepting();
  for (auto &l : loops) {
    Loop *lp = l.get();
    asio::post(lp->ctx, [lp] {
      std::vector<Session *> all(lp->open.begin(), lp->open.end());
      for (Session *s : all)
        if (s->cut()) lp->cut++;
      lp->work.reset();  // the loop ends once what is left has ended
    });
  }
  int cut = 0;
  for (auto &l : loops) {
    l->thread.join();
    cut += l->cut;
  }
  if (storers) storers->join();
  loops.clear();
  storers.reset();
  return cut;
}
