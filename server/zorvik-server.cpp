// zorvik-server: serves quotes, pictures, sounds, category lists, news, tips and
// the trailer line to Zorvik clients, and takes their donations, new categories
// and comments. One request per connection; a few event loops hold every
// connection (server/loop.h).
//
// Content folder:
//   quotes/<category>        fortune files: entries separated by lines holding only "%"
//   pictures/<category>/     picture files (JPEG)
//   sounds/<category>/       sound files (WAV)
//   news.txt tips.txt trailer.txt
//   <kind>/.categories                  the kept order of the kind's categories
//   incoming/<kind>/<category>/<name>   donated files (written by the server)
//   comments/                           comments (written by the server)
//
// Everything a client names is checked before it touches the disk: donated names
// and new category names are single plain components, uploads are limited in size
// and must keep a minimum rate, the request block must arrive in time, and a
// client that makes no progress for the idle time-out is dropped. Only regular
// files inside the content folder are served.
//
// This file: options, the listening sockets, the descriptor limit, and the stop: it
// stops listening, lets the connections open finish for the drain time-out, then
// cuts off the rest and waits for the loops.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/accesslog.h"
#include "server/activation.h"
#include "server/conn.h"
#include "server/content.h"
#include "server/jsonlog.h"
#include "server/loop.h"
#include "server/metrics.h"
#include "server/notify.h"
#include "server/number.h"
#include "server/peer.h"
#include "server/requests.h"
#include "server/server.h"

Options opt;

namespace {

void logat(Level level, const char *fmt, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  Record r;
  r.level = level;
  r.conn = workingfor();
  r.message = buf;
  // An object names the client in its fields: its message need not begin with it.
  size_t n = r.conn ? strlen(r.conn->peer) : 0;
  if (jsonlogs() && n > 0 && r.message.compare(0, n, r.conn->peer) == 0 && r.message.compare(n, 2, ": ") == 0)
    r.message.erase(0, n + 2);
  writelog(r);
}

}  // namespace

void logline(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logat(Level::info, fmt, ap);
  va_end(ap);
}

void logwarning(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logat(Level::warning, fmt, ap);
  va_end(ap);
}

void logerror(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logat(Level::error, fmt, ap);
  va_end(ap);
}

namespace {

bool maxclientsgiven = false;  // --max-clients was given

// Every connection is a descriptor (one more while a file is sent to it): the soft
// limit of open files is raised to the hard one, and --max-clients lowered to what
// that leaves room for (with a line in the log when it was given).
void fitdescriptorlimit() {
  const long long SPARE = 128;  // listening sockets, files, busy answers, the log
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) getrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur == RLIM_INFINITY || (long long)rl.rlim_cur - SPARE >= opt.maxclients) return;
  opt.maxclients = (int)std::max(1LL, (long long)rl.rlim_cur - SPARE);
  if (maxclientsgiven)
    logline("holding at most %d connections at once: the limit of open files is %llu", opt.maxclients,
            (unsigned long long)rl.rlim_cur);
}

// Waits until the connections in service have ended, the drain time-out has passed, or
// another stop signal came (SIGHUP meanwhile reopens the access log). Returns the number
// still in service.
int drain(const sigset_t &signals) {
  long long until = nowms() + opt.draintimeout * 1000LL;
  for (;;) {
    int left = connectionsopen();
    if (left == 0 || nowms() >= until) return left;
    struct timespec slice = {0, 50 * 1000 * 1000};
    int sig = sigtimedwait(&signals, nullptr, &slice);
    if (sig == SIGHUP) {
      if (!reopenaccesslog()) logline("cannot reopen the access log %s: %s", opt.accesslog.c_str(), strerror(errno));
    } else if (sig > 0) {
      logline("stopping at once");
      return left;
    }
  }
}

void usage(FILE *to) {
  fprintf(to,
          "usage: zorvik-server --content DIR [--bind ADDR]... [--port N] [--max-clients N]\n"
          "                     [--max-upload BYTES] [--idle-timeout SECONDS]\n"
          "                     [--request-timeout SECONDS] [--min-upload-rate BYTES]\n"
          "                     [--follow-symlinks] [--drain-timeout SECONDS] [--stop-grace SECONDS]\n"
          "                     [--proxy-protocol --trusted-proxy ADDR...] [--access-log FILE]\n"
          "                     [--metrics ADDR:PORT] [--log-format text|json]\n"
          "                     [--stale-age SECONDS]\n"
          "       zorvik-server --content DIR --compact-categories [--follow-symlinks]\n"
          "       zorvik-server --help | --version\n");
}

[[noreturn]] void help() {
  usage(stdout);
  printf(
      "\n"
      "Serves quotes, pictures, sounds, category lists, news, tips and the trailer line\n"
      "from the content folder to Zorvik clients, and stores their donations (under\n"
      "incoming/), new categories and comments (under comments/).\n"
      "\n"
      "  --content DIR              the content folder (required)\n"
      "  --bind ADDR                an address to listen on, IPv4 or IPv6; may be given\n"
      "                             again for more (127.0.0.1; \"::\" takes IPv4 as well)\n"
      "  --port N                   TCP port, 0 for any free one (1123)\n"
      "  --max-clients N            connections held at once, idle or slow ones included;\n"
      "                             more are told busy (20000, or what the limit of\n"
      "                             open files leaves room for)\n"
      "  --max-upload BYTES         largest donation or comment (52428800)\n"
      "  --idle-timeout SECONDS     drop a connection that moves no byte for this long (60)\n"
      "  --request-timeout SECONDS  drop a connection whose request block has not\n"
      "                             arrived whole in this time; also an upload's head\n"
      "                             start (10)\n"
      "  --min-upload-rate BYTES    drop an upload that, after its head start, comes in\n"
      "                             at fewer bytes per second on average (1000)\n"
      "  --follow-symlinks          also serve links that lead out of the content folder\n"
      "                             (by default they are refused, and the log says so)\n"
      "  --drain-timeout SECONDS    at the stop, how long requests in service may take\n"
      "                             to finish before they are cut off (30)\n"
      "  --stop-grace SECONDS       behind a balancer: at the stop, first answer its health\n"
      "                             checks (PROXY v2 LOCAL connections) busy for this long,\n"
      "                             serving everything else, so that it sends no new\n"
      "                             clients before the server stops listening (0)\n"
      "  --proxy-protocol           connections come through a balancer that puts a\n"
      "                             PROXY protocol header (v1 or v2) before each one,\n"
      "                             naming the client; only from --trusted-proxy addresses\n"
      "  --trusted-proxy ADDR       a balancer's address (may be given again); with\n"
      "                             --proxy-protocol every other peer is refused\n"
      "  --access-log FILE          a line for every connection: time, client, request,\n"
      "                             status, bytes sent, milliseconds; SIGHUP reopens it\n"
      "  --metrics ADDR:PORT        serve GET /metrics (Prometheus text format), /ready\n"
      "                             (503 from the start of a stop) and /live on this\n"
      "                             address (127.0.0.1:9123, [::1]:9123)\n"
      "  --log-format text|json     the log and the access log as lines of text (text)\n"
      "                             or as one JSON object a line (json); under systemd\n"
      "                             the log goes to the journal with its fields\n"
      "  --stale-age SECONDS        at start, remove what another host's interrupted uploads\n"
      "                             left in the folder (see below) once it has not changed\n"
      "                             for this long (86400)\n"
      "  --compact-categories       drop the categories removed from the content folder\n"
      "                             from the kept category order, print each with its\n"
      "                             position (counted from 0) and end (see below)\n"
      "  --help                     this text\n"
      "  --version                  the version\n"
      "\n"
      "Clients keep the categories a user chose as positions in the category list\n"
      "(counted from 0, the first category being 0),\n"
      "so the server keeps each kind's order in .categories in its folder (quotes/,\n"
      "pictures/, sounds/): a new category goes to the end, and a removed one keeps\n"
      "its place, served as an empty category, until --compact-categories drops it\n"
      "(the categories after it move up: clients find a moved selection by its name\n"
      "the next time their configuration dialog lists the categories).\n"
      "\n"
      "SIGTERM or SIGINT stops the server. With --stop-grace it first answers the\n"
      "balancer's health checks busy for that many seconds, serving clients meanwhile.\n"
      "Then (at once without it) it stops new handshakes (their clients try again a\n"
      "second later), serves the connections already waiting and stops listening\n"
      "(under socket activation the sockets stay listening, their queue kept for the\n"
      "next server), lets the requests in service finish for up to --drain-timeout\n"
      "seconds, then cuts off what is left, removes the temporary files of unfinished\n"
      "uploads and ends with 0. A second SIGTERM or SIGINT cuts off at once, also\n"
      "during the grace. SIGHUP reopens the access log.\n"
      "\n"
      "Uploads in progress keep a temporary file (.upload-*) and a donated name's\n"
      "reservation (.reserve-*) in their folder, each naming its host (machine id, boot\n"
      "id and PID namespace) and process. At start the server removes those of this\n"
      "host whose process no longer runs; those of other hosts sharing the folder only\n"
      "once they have not changed for --stale-age seconds.\n");
  exit(0);
}

[[noreturn]] void badusage(const std::string &msg) {
  logerror("%s", msg.c_str());
  usage(stderr);
  exit(2);
}

long long number(const char *s, long long lo, long long hi, const std::string &what) {
  long long v = 0;
  if (!parsenumber(s, lo, hi, &v)) badusage("bad value for " + what + ": " + s);
  return v;
}

bool compactonly = false;  // --compact-categories: compact the kept orders and end

void parseoptions(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") help();
    if (a == "--version") {
      printf("zorvik-server %s\n", ZORVIK_VERSION);
      exit(0);
    }
    if (a == "--follow-symlinks") {
      opt.followsymlinks = true;
      continue;
    }
    if (a == "--compact-categories") {
      compactonly = true;
      continue;
    }
    if (a == "--proxy-protocol") {
      opt.proxyprotocol = true;
      continue;
    }
    if (i + 1 >= argc) badusage("missing value for " + a);
    const char *v = argv[++i];
    if (a == "--content") opt.content = v;
    else if (a == "--bind") opt.binds.push_back(v);
    else if (a == "--trusted-proxy") {
      std::string t = normaladdress(v);
      if (t.empty()) badusage(std::string("--trusted-proxy needs an IPv4 or IPv6 address: ") + v);
      opt.trustedproxies.push_back(t);
    }
    else if (a == "--access-log") opt.accesslog = v;
    else if (a == "--metrics") opt.metrics = v;
    else if (a == "--log-format") {
      if (std::string(v) != "text" && std::string(v) != "json") badusage(std::string("--log-format is text or json: ") + v);
      opt.jsonlogs = std::string(v) == "json";
    }
    else if (a == "--port") opt.port = (int)number(v, 0, 65535, a);
    else if (a == "--max-clients") {
      opt.maxclients = (int)number(v, 1, 1000000, a);
      maxclientsgiven = true;
    }
    else if (a == "--max-upload") opt.maxupload = number(v, 1, INT32_MAX, a);
    else if (a == "--idle-timeout") opt.idletimeout = (int)number(v, 1, 86400, a);
    else if (a == "--request-timeout") opt.requesttimeout = (int)number(v, 1, 86400, a);
    else if (a == "--min-upload-rate") opt.minuploadrate = number(v, 1, INT32_MAX, a);
    else if (a == "--drain-timeout") opt.draintimeout = (int)number(v, 0, 86400, a);
    else if (a == "--stop-grace") opt.stopgrace = (int)number(v, 0, 3600, a);
    else if (a == "--stale-age") opt.staleage = number(v, 1, 10LL * 366 * 86400, a);
    else badusage("unknown option " + a);
  }
  if (opt.content.empty()) badusage("--content is required");
  if (opt.proxyprotocol && opt.trustedproxies.empty()) badusage("--proxy-protocol needs --trusted-proxy");
  if (opt.binds.empty()) opt.binds.push_back("127.0.0.1");
  setlogformat(opt.jsonlogs);
}

// The listening sockets: those a service manager handed over, else one for each --bind.
// False (said on standard error) when one cannot be had.
bool openlisteners(std::vector<int> *listeners, std::vector<std::string> *listening, bool *handed) {
  std::string why;
  if (!handedsockets(listeners, &why)) {
    logerror("%s", why.c_str());
    return false;
  }
  *handed = !listeners->empty();
  for (int ls : *listeners) {
    struct sockaddr_storage a;
    socklen_t len = sizeof a;
    getsockname(ls, (struct sockaddr *)&a, &len);
    listening->push_back(peertext(a));
  }
  if (*handed) {
    logline("serving the %zu socket%s handed over by the service manager (--bind and --port are not used)",
            listeners->size(), listeners->size() == 1 ? "" : "s");
    return true;
  }
  for (const auto &b : opt.binds) {
    struct sockaddr_storage a;
    socklen_t alen = 0;
    if (!parseaddress(b, opt.port, &a, &alen)) badusage("--bind needs an IPv4 or IPv6 address: " + b);
    int ls = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1, v6only = normaladdress(b) == "::" ? 0 : 1;
    if (ls >= 0) setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // "::" takes IPv4 clients too; any other IPv6 address only its own.
    if (ls >= 0 && a.ss_family == AF_INET6) setsockopt(ls, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    if (ls < 0 || bind(ls, (struct sockaddr *)&a, alen) != 0 || listen(ls, SOMAXCONN) != 0) {
      logerror("cannot listen on %s port %d: %s", b.c_str(), opt.port, strerror(errno));
      if (ls >= 0) close(ls);
      for (int l : *listeners) close(l);
      return false;
    }
    socklen_t len = sizeof a;
    getsockname(ls, (struct sockaddr *)&a, &len);
    listeners->push_back(ls);
    listening->push_back(peertext(a));
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  parseoptions(argc, argv);
  char *real = realpath(opt.content.c_str(), nullptr);
  struct stat st;
  if (!real || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    logerror("content folder %s not found", opt.content.c_str());
    free(real);
    return 1;
  }
  opt.content = real;
  free(real);
  if (compactonly) return compactcategories(stdout) ? 0 : 1;

  fitdescriptorlimit();
  // The stop signals are taken by sigwait in the main thread; every thread has
  // them blocked (the serving threads inherit the mask).
  signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  std::vector<int> listeners;
  std::vector<std::string> listening;
  bool handed = false;
  if (!openlisteners(&listeners, &listening, &handed)) return 1;
  std::string why;
  if (!opt.metrics.empty() && !openmetrics(opt.metrics, &why)) {
    logerror("%s", why.c_str());
    for (int l : listeners) close(l);
    return 1;
  }
  if (!opt.accesslog.empty() && !openaccesslog(opt.accesslog)) {
    logerror("cannot open the access log %s: %s", opt.accesslog.c_str(), strerror(errno));
    for (int l : listeners) close(l);
    return 1;
  }
  sweepuploads(true);
  if (!opt.metrics.empty()) logline("metrics on http://%s/metrics", metricsaddress().c_str());
  if (opt.followsymlinks) logline("serving links that lead out of the content folder (--follow-symlinks)");
  // Announced once the folder is swept: a client that reads it finds the folder ready.
  for (const auto &l : listening) printf("zorvik-server: listening on %s\n", l.c_str());
  fflush(stdout);
  if (!startloops(listeners, handed)) {
    for (int l : listeners) close(l);
    return 1;
  }
  notifyready();
  beatevery(notifyinterval(), [] { notifyalive(connectionsopen()); });
  // SIGHUP reopens the access log; the first SIGTERM or SIGINT stops.
  for (;;) {
    int sig = 0;
    sigwait(&stops, &sig);
    if (sig != SIGHUP) break;
    if (!reopenaccesslog()) logline("cannot reopen the access log %s: %s", opt.accesslog.c_str(), strerror(errno));
  }
  notifystopping("stopping");
  markstopping();
  // The grace: connections still come (and are served) while the balancer learns from
  // its failing checks that this server is going; a second stop signal ends it.
  bool atonce = false;
  if (opt.stopgrace > 0) {
    failhealthchecks();
    logline("stopping: health checks answered busy for %d s", opt.stopgrace);
    long long until = nowms() + opt.stopgrace * 1000LL;
    while (!atonce && nowms() < until) {
      struct timespec slice = {0, 50 * 1000 * 1000};
      int sig = sigtimedwait(&stops, nullptr, &slice);
      if (sig == SIGHUP) reopenaccesslog();
      else if (sig > 0) atonce = true;
    }
  }
  int inflight = stopaccepting();
  logline("stopping: no new connections; %d in service, waiting up to %d s for them", inflight, opt.draintimeout);
  int left = atonce ? inflight : drain(stops);
  if (atonce) logline("stopping at once");
  int cut = stoploops();
  for (int l : listeners) close(l);
  sweepuploads(false);
  logline("stopped (%d finished, %d connection%s cut off)", inflight > left ? inflight - left : 0, cut,
          cut == 1 ? "" : "s");
  return 0;
}
