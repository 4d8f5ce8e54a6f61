/*
 * Keeps running counts of the server's connections and serves them as text over a small HTTP port,
 * along with two health paths. openmetrics binds the port before the loop starts and hands
 * startport and stopport to sideservice, so accepting, reading and answering all run on the loop's
 * thread and the set of exchanges needs no lock. The count functions add to the shared figures,
 * and exposition turns these into text when /metrics is asked for. An Exchange reads one request,
 * picks a reply, sends it and closes.
 */
#include "server/metrics.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "net/zorvikblock.h"
#include "server/loop.h"
#include "server/peer.h"
#include "server/server.h"

namespace {

// ---- the figures

const char *const REQUESTS[] = {"ping", "quote", "picture", "sound", "catlist", "news", "tips", "trailer",
                                "donate", "addcategory", "comment", "other"};
const int NREQUESTS = sizeof REQUESTS / sizeof *REQUESTS;
// The statuses by code (ST_OK .. ST_CANCELLED), then none sent.
const char *const STATUSES[] = {"ok",           "unable",     "empty",       "busy",   "notavailable",
                                "fileerror",    "nodata",     "recverror",   "emptypicture",
                                "emptysound",   "exists",     "cancelled",   "none"};
const int NSTATUSES = sizeof STATUSES / sizeof *STATUSES;
// Upper bounds of the duration buckets, in milliseconds (+Inf is the count).
const long long BUCKETS[] = {1, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 30000, 60000};
const int NBUCKETS = sizeof BUCKETS / sizeof *BUCKETS;

// Apart from stopping, these values only grow while the process runs. The text a scraper sees is
// worked out from them at each request, so nothing here is reset after a read.
struct Figures {
  std::atomic<long long> requests[NREQUESTS][NSTATUSES] = {};
  std::atomic<long long> sent{0}, received{0};
  // A connection told busy gets a session and can be counted again in requests when it ends. One
  // closed at the limit gets no session, so it shows up only here.
  std::atomic<long long> refusedbusy{0}, refusedlimit{0};
  std::atomic<long long> buckets[NBUCKETS] = {};  // each connection counted in its smallest bucket
  std::atomic<long long> durationms{0}, ended{0};
  std::atomic<long long> stored{0}, refused{0};
  std::atomic<bool> stopping{false};
};

Figures fig;

// The numbers returned are positions in REQUESTS, so both must change together. Unknown codes go
// to 11, "other", which has to stay the last name.
int requestindex(int request) {
  switch (request) {
    case REQ_PING: return 0;
    case REQ_QUOTE: return 1;
    case REQ_PICTURE: return 2;
    case REQ_SOUND: return 3;
    case REQ_CATLIST: return 4;
    case REQ_NEWS: return 5;
    case REQ_TIPS: return 6;
    case REQ_TRAILER: return 7;
    case REQ_DONATE: return 8;
    case REQ_ADDCATEGORY: return 9;
    case REQ_COMMENT: return 10;
  }
  return 11;
}

// Keeps the array index in range: with 13 names, codes 0 to 11 stand for themselves, and -1 or 12
// both become 12, "none".
int statusindex(int status) { return status >= 0 && status < NSTATUSES - 1 ? status : NSTATUSES - 1; }

// Relaxed order is enough because no other data is published through a counter; each one only has
// to lose no addition.
void add(std::atomic<long long> &n, long long by = 1) { n.fetch_add(by, std::memory_order_relaxed); }
long long get(const std::atomic<long long> &n) { return n.load(std::memory_order_relaxed); }

// The text format 0.0.4: a HELP and a TYPE line for each metric, then its samples.
void head(std::string &out, const char *name, const char *type, const char *help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The labels come ready written, without the braces, and nothing is escaped here, so a label value
// must hold no quote, backslash or line break.
void sample(std::string &out, const char *name, const std::string &labels, long long v) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " " + std::to_string(v) + "\n";
}

// Whole-number arithmetic keeps the text exact: 5 becomes "0.005" and 2500 becomes "2.500".
std::string seconds(long long ms) {
  char b[32];
  snprintf(b, sizeof b, "%lld.%03lld", ms / 1000, ms % 1000);
  return b;
}

std::string exposition() {
  std::string out;
  head(out, "zorvik_requests_total", "counter", "Connections ended, by request and the first status sent.");
  // Pairs still at zero are left out, which spares the scraper most of the 12 x 13 = 156 possible
  // lines on a server that sees few kinds of outcome.
  for (int r = 0; r < NREQUESTS; r++)
    for (int s = 0; s < NSTATUSES; s++)
      if (long long n = get(fig.requests[r][s]))
        sample(out, "zorvik_requests_total", std::string("request=\"") + REQUESTS[r] + "\",status=\"" + STATUSES[s] + "\"",
               n);
  head(out, "zorvik_bytes_sent_total", "counter", "Bytes sent to clients.");
  sample(out, "zorvik_bytes_sent_total", "", get(fig.sent));
  head(out, "zorvik_bytes_received_total", "counter", "Bytes received from clients.");
  sample(out, "zorvik_bytes_received_total", "", get(fig.received));
  head(out, "zorvik_connections_open", "gauge", "Client connections open, busy answers included.");
  sample(out, "zorvik_connections_open", "", connectionsopen());
  head(out, "zorvik_connections_refused_total", "counter",
       "Connections turned away: told busy past --max-clients, or closed past the busy answers.");
  sample(out, "zorvik_connections_refused_total", "reason=\"busy\"", get(fig.refusedbusy));
  sample(out, "zorvik_connections_refused_total", "reason=\"limit\"", get(fig.refusedlimit));
  head(out, "zorvik_request_duration_seconds", "histogram", "Time from a connection's accept to its end.");
  // The format wants each bucket to include all smaller ones, while the figures hold each
  // connection once, so the sum is built up here. With one connection of 3 ms and one of 7 ms,
  // le="0.005" shows 1 and le="0.010" shows 2.
  long long below = 0;
  for (int b = 0; b < NBUCKETS; b++) {
    below += get(fig.buckets[b]);
    sample(out, "zorvik_request_duration_seconds_bucket", "le=\"" + seconds(BUCKETS[b]) + "\"", below);
  }
  // Read once, so that the +Inf bucket and the count, which the format requires to be equal,
  // cannot differ.
  long long ended = get(fig.ended);
  sample(out, "zorvik_request_duration_seconds_bucket", "le=\"+Inf\"", ended);
  // Written by hand because sample takes whole numbers only.
  out += "zorvik_request_duration_seconds_sum " + seconds(get(fig.durationms)) + "\n";
  sample(out, "zorvik_request_duration_seconds_count", "", ended);
  head(out, "zorvik_uploads_total", "counter", "Donations and comments: stored, or refused (dropped, cut short).");
  sample(out, "zorvik_uploads_total", "result=\"stored\"", get(fig.stored));
  sample(out, "zorvik_uploads_total", "result=\"refused\"", get(fig.refused));
  head(out, "zorvik_draining", "gauge", "1 from the start of a stop.");
  sample(out, "zorvik_draining", "", fig.stopping ? 1 : 0);
  head(out, "zorvik_build_info", "gauge", "The server's version.");
  sample(out, "zorvik_build_info", std::string("version=\"") + ZORVIK_VERSION + "\"", 1);
  return out;
}

// ---- the port: one request a connection, answered and closed

const size_t MAXREQUEST = 2048;  // request line and headers
const int MAXCONNECTIONS = 8;    // more at once are closed unanswered
const int REQUESTMS = 5000;      // for the request, and again for the reply

int listenfd = -1;
std::string listening;
// Borrowed from the loop. startport sets it before the first Exchange is made, since the
// constructor uses it for the socket and the timer.
asio::io_context *ctx = nullptr;
std::unique_ptr<asio::posix::stream_descriptor> listener;

class Exchange;
// Holds each exchange from its accept to its end, and its size is what MAXCONNECTIONS is checked
// against.
std::set<std::shared_ptr<Exchange>> exchanges;

const auto READABLE = asio::posix::descriptor_base::wait_read;
const auto WRITABLE = asio::posix::descriptor_base::wait_write;

// One HTTP connection, owning its descriptor. The set and the handlers of pending waits share
// ownership, so the object outlives its removal from the set until the last handler has run.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  explicit Exchange(int fd) : sock(*ctx, fd), timer(*ctx) {}

  void start() {
    // One deadline for the whole request. Arriving bytes do not renew it, so a client that sends a
    // byte at a time is still cut off after 5 seconds.
    timer.expires_after(std::chrono::milliseconds(REQUESTMS));
    auto self = shared_from_this();
    timer.async_wait([self](const asio::error_code &ec) {
      if (!ec) self->end();
    });
    readrequest();
  }

  // May be reached from the timer, a socket step or stopport, so a second call does nothing.
  // Cancelling and closing make the pending waits return with an error, which lets go of their
  // shared pointers.
  void end() {
    if (ended) return;
    ended = true;
    asio::error_code ignored;
    timer.cancel();
    sock.close(ignored);
    exchanges.erase(shared_from_this());
  }

 private:
  using Step = void (Exchange::*)();

  void readrequest() {
    char buf[512];
    for (;;) {
      ssize_t r = recv(sock.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(READABLE, &Exchange::readrequest);
      if (r <= 0) return end();
      in.append(buf, (size_t)r);
      // The whole text is searched, as the blank line may be split between two reads. This comes
      // before the size check, so a request that completes in the read that crosses the limit is
      // still answered: 2048 bytes held plus 512 more makes 2560 at most.
      if (in.find("\r\n\r\n") != std::string::npos) return answer();
      if (in.size() > MAXREQUEST) return reply(400, "Bad Request", "request too large\n");
    }
  }

  // "GET /path HTTP/1.x" and the headers, which are not read.
  void answer() {
    std::string line = in.substr(0, in.find("\r\n"));
    // The first and the last space bound the target. In "GET /metrics?x=1 HTTP/1.1" they are at 3
    // and 16, giving the target "/metrics?x=1" and the path "/metrics". A line with a single space
    // has both at the same place and is refused.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1 || line.compare(sp2 + 1, 7, "HTTP/1.") != 0)
      return reply(400, "Bad Request", "bad request line\n");
    std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = target.substr(0, target.find('?'));
    // The path is judged before the method: a POST to an unknown path gets 404, and a POST to
    // /metrics gets 405.
    if (path != "/metrics" && path != "/ready" && path != "/live") return reply(404, "Not Found", "not found\n");
    if (method != "GET") return reply(405, "Method Not Allowed", "only GET\n", "Allow: GET\r\n");
    if (path == "/metrics") return reply(200, "OK", exposition(), "", "text/plain; version=0.0.4; charset=utf-8");
    if (path == "/live") return reply(200, "OK", "live\n");
    // Only /ready changes during a stop. /live is answered above, so a draining server still
    // counts as alive.
    if (fig.stopping) return reply(503, "Service Unavailable", "stopping\n");
    reply(200, "OK", "ready\n");
  }

  void reply(int code, const char *reason, const std::string &body, const char *extra = "",
             const char *type = "text/plain; charset=utf-8") {
    // extra must be whole header lines, each with its own line end. The headers used here fit in
    // the 256 bytes; snprintf would cut a longer set short and lose the blank line before the
    // body.
    char headbuf[256];
    snprintf(headbuf, sizeof headbuf,
             "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%sConnection: close\r\n\r\n", code,
             reason, type, body.size(), extra);
    out = headbuf + body;
    // Setting a new expiry cancels the request's wait, whose handler then gets an error and leaves
    // the exchange open. The reply has its own 5 seconds.
    timer.expires_after(std::chrono::milliseconds(REQUESTMS));
    auto self = shared_from_this();
    timer.async_wait([self](const asio::error_code &ec) {
      if (!ec) self->end();
    });
    sendreply();
  }

  // Progress is kept in at, so after a wait the sending goes on where the socket stopped taking
  // bytes. MSG_NOSIGNAL turns a client that has gone into an error instead of a signal that would
  // end the process.
  void sendreply() {
    while (at < out.size()) {
      ssize_t r = send(sock.native_handle(), out.data() + at, out.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(WRITABLE, &Exchange::sendreply);
      if (r <= 0) break;
      at += (size_t)r;
    }
    // What the client sent beyond its request is not read: shut down our side first,
    // so that closing does not reset the reply away.
    shutdown(sock.native_handle(), SHUT_WR);
    end();
  }

  void wait(asio::posix::descriptor_base::wait_type what, Step step) {
    auto self = shared_from_this();
    sock.async_wait(what, [self, step](const asio::error_code &ec) {
      // The timer may have ended the exchange after the socket became ready but before this
      // handler ran, so the step must not touch the closed socket.
      if (self->ended) return;
      if (ec) return self->end();
      (self.get()->*step)();
    });
  }

  asio::posix::stream_descriptor sock;
  asio::steady_timer timer;
  std::string in, out;
  size_t at = 0;
  bool ended = false;
};

void acceptnext();

void acceptready() {
  int fd;
  do {
    fd = accept4(listener->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  // With eight exchanges open the next connection is accepted and closed at once, so it does not
  // sit in the kernel's queue and wake the loop again and again.
  if (fd >= 0 && (int)exchanges.size() >= MAXCONNECTIONS) {
    close(fd);
  } else if (fd >= 0) {
    auto e = std::make_shared<Exchange>(fd);
    // Inserted before start, which may read, answer and end the exchange in one go. Inserted
    // afterwards, a finished exchange would stay in the set and use up a place for good.
    exchanges.insert(e);
    e->start();
  }
  acceptnext();
}

void acceptnext() {
  listener->async_wait(READABLE, [](const asio::error_code &ec) {
    if (!ec) acceptready();
  });
}

// On the loop's thread, from its start to its end.
void startport(asio::io_context &loopctx) {
  ctx = &loopctx;
  listener.reset(new asio::posix::stream_descriptor(loopctx, listenfd));
  acceptnext();
}

// Every wait of the port has to finish here, or the loop's run would not return and the server's
// stop would hang in joining its thread.
void stopport() {
  asio::error_code ignored;
  if (listener) listener->close(ignored);  // also closes listenfd
  listener.reset();
  auto all = exchanges;  // ending ones leave the set
  for (auto &e : all) e->end();
}

}  // namespace

// Called once for a connection that has ended, with its duration in milliseconds.
void countconnection(int request, int status, long long sent, long long received, long long ms) {
  add(fig.requests[requestindex(request)][statusindex(status)]);
  add(fig.sent, sent);
  add(fig.received, received);
  int b = 0;
  while (b < NBUCKETS && ms > BUCKETS[b]) b++;
  // Bounds are inclusive: 5 ms falls in the bucket of 5, 6 ms in that of 10. Anything above 60000
  // ms goes in no bucket and shows only in +Inf, through ended.
  if (b < NBUCKETS) add(fig.buckets[b]);
  add(fig.durationms, ms);
  add(fig.ended);
}

void countrefused(bool busy) { add(busy ? fig.refusedbusy : fig.refusedlimit); }

void countupload(bool stored) { add(stored ? fig.stored : fig.refused); }

void markstopping() { fig.stopping = true; }

// Binds and listens at once, so a bad address or a port in use is told to the caller through why.
// Connections that come before the loop runs wait in the kernel's queue.
bool openmetrics(const std::string &addrport, std::string *why) {
  size_t colon = addrport.rfind(':');
  struct sockaddr_storage a;
  socklen_t alen = 0;
  char *end = nullptr;
  // Without a colon the port is -1 and end stays null; the test below stops at port < 0 before it
  // looks at end.
  long port = colon == std::string::npos ? -1 : strtol(addrport.c_str() + colon + 1, &end, 10);
  std::string addr = colon == std::string::npos ? "" : addrport.substr(0, colon);
  // An IPv6 address needs its brackets, because in "::1:9123" the port could not be told from the
  // address. The brackets are passed on to parseaddress.
  bool bracketed = addr.size() > 2 && addr.front() == '[' && addr.back() == ']';
  if (port < 0 || (!bracketed && addr.find(':') != std::string::npos) || port > 65535 || !end || *end || end == addrport.c_str() + colon + 1 ||
      !parseaddress(addr, (int)port, &a, &alen)) {
    *why = "--metrics needs ADDR:PORT (127.0.0.1:9123, [::1]:9123): " + addrport;
    return false;
  }
  int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  // This side closes its connections first, and their remains in the kernel would otherwise keep a
  // restarted server from binding the port for a while.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, (struct sockaddr *)&a, alen) != 0 || listen(fd, 64) != 0) {
    *why = "cannot listen for metrics on " + addrport + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  socklen_t len = sizeof a;
  // Port 0 lets the kernel choose, so the address is read back for metricsaddress to give the real
  // port.
  getsockname(fd, (struct sockaddr *)&a, &len);
  listening = peertext(a);
  listenfd = fd;
  sideservice(startport, stopport);
  return true;
}

// Empty until openmetrics has succeeded.
std::string metricsaddress() { return listening; }
