// zorvik-server: serves quotes, pictures, sounds, category lists, news, tips and
// the trailer line to Zorvik clients, and takes their donations, new categories
// and comments. One request per connection, one thread per connection.
//
// Content folder:
//   quotes/<category>        fortune files: entries separated by lines holding only "%"
//   pictures/<category>/     picture files (JPEG)
//   sounds/<category>/       sound files (WAV)
//   news.txt tips.txt trailer.txt
//   incoming/<kind>/<category>/<name>   donated files (written by the server)
//   comments/                           comments (written by the server)
//
// Everything a client names is checked before it touches the disk: donated names
// and new category names are single plain components, uploads are limited in size
// and must keep a minimum rate, the request block must arrive in time, and a
// client that makes no progress for the idle time-out is dropped. Only regular
// files inside the content folder are served.
//
// This file: options, the listening socket, one thread per connection, and the
// stop, which cuts off the connections still open and waits for their threads.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "server/requests.h"
#include "server/server.h"

Options opt;

void logline(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fprintf(stderr, "zorvik-server: %s\n", buf);
}

namespace {

const int MAXBUSYREPLIES = 64;

// A connection's thread. The socket is closed, and fd set to -1, under workerlock,
// so the stop never shuts down a descriptor number that has been reused.
struct Worker {
  pthread_t thread;
  Conn conn;
  bool busy;  // answers busy only
  bool done;  // finished: to be joined
};

std::mutex workerlock;
std::list<Worker> workers;           // under workerlock
int serving = 0, answeringbusy = 0;  // under workerlock
volatile sig_atomic_t stopsignal = 0;

void *runworker(void *arg) {
  Worker *w = (Worker *)arg;
  if (w->busy) servebusy(w->conn);
  else serve(w->conn);
  std::lock_guard<std::mutex> g(workerlock);
  close(w->conn.fd);
  w->conn.fd = -1;
  w->done = true;
  (w->busy ? answeringbusy : serving)--;
  return nullptr;  // *w is not touched once the lock is released
}

// Starts a thread for the connection; false when there is no room or no thread.
bool startworker(const Conn &c) {
  std::lock_guard<std::mutex> g(workerlock);
  bool busy = serving >= opt.maxclients;
  if (busy && answeringbusy >= MAXBUSYREPLIES) return false;
  workers.push_back(Worker{pthread_t(), c, busy, false});
  if (pthread_create(&workers.back().thread, nullptr, runworker, &workers.back()) != 0) {
    workers.pop_back();
    return false;
  }
  (busy ? answeringbusy : serving)++;
  return true;
}

// Joins the threads that have finished.
void reap() {
  std::vector<pthread_t> ended;
  {
    std::lock_guard<std::mutex> g(workerlock);
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        ended.push_back(it->thread);
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (pthread_t t : ended) pthread_join(t, nullptr);
}

// Cuts off every connection still open (its thread's next wait ends at once) and
// waits for all threads. Returns the number cut off.
int stopworkers() {
  std::vector<pthread_t> all;
  int cut = 0;
  {
    std::lock_guard<std::mutex> g(workerlock);
    for (Worker &w : workers) {
      if (w.conn.fd >= 0 && shutdown(w.conn.fd, SHUT_RDWR) == 0) cut++;
      all.push_back(w.thread);
    }
  }
  for (pthread_t t : all) pthread_join(t, nullptr);
  workers.clear();
  return cut;
}

void onsignal(int) { stopsignal = 1; }

void usage(FILE *to) {
  fprintf(to,
          "usage: zorvik-server --content DIR [--bind ADDR] [--port N] [--max-clients N]\n"
          "                     [--max-upload BYTES] [--idle-timeout SECONDS]\n"
          "                     [--request-timeout SECONDS] [--min-upload-rate BYTES]\n"
          "                     [--follow-symlinks]\n");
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
      "  --bind ADDR                IPv4 address to listen on (127.0.0.1)\n"
      "  --port N                   TCP port, 0 for any free one (1123)\n"
      "  --max-clients N            connections served at once; more are told busy (16)\n"
      "  --max-upload BYTES         largest donation or comment (52428800)\n"
      "  --idle-timeout SECONDS     drop a connection that moves no byte for this long (60)\n"
      "  --request-timeout SECONDS  drop a connection whose request block has not\n"
      "                             arrived whole in this time; also an upload's head\n"
      "                             start (10)\n"
      "  --min-upload-rate BYTES    drop an upload that, after its head start, comes in\n"
      "                             at fewer bytes per second on average (1000)\n"
      "  --follow-symlinks          also serve links that lead out of the content folder\n"
      "                             (by default they are refused, and the log says so)\n"
      "  --help                     this text\n"
      "\n"
      "SIGTERM or SIGINT stops the server: connections still open are cut off, and\n"
      "temporary files of unfinished uploads are removed.\n");
  exit(0);
}

[[noreturn]] void badusage(const std::string &msg) {
  fprintf(stderr, "zorvik-server: %s\n", msg.c_str());
  usage(stderr);
  exit(2);
}

long long number(const char *s, long long lo, long long hi, const std::string &what) {
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(s, &end, 10);
  if (errno || !end || *end || end == s || v < lo || v > hi) badusage("bad value for " + what + ": " + s);
  return v;
}

void parseoptions(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") help();
    if (a == "--follow-symlinks") {
      opt.followsymlinks = true;
      continue;
    }
    if (i + 1 >= argc) badusage("missing value for " + a);
    const char *v = argv[++i];
    if (a == "--content") opt.content = v;
    else if (a == "--bind") opt.bind = v;
    else if (a == "--port") opt.port = (int)number(v, 0, 65535, a);
    else if (a == "--max-clients") opt.maxclients = (int)number(v, 1, 10000, a);
    else if (a == "--max-upload") opt.maxupload = number(v, 1, INT32_MAX, a);
    else if (a == "--idle-timeout") opt.idletimeout = (int)number(v, 1, 86400, a);
    else if (a == "--request-timeout") opt.requesttimeout = (int)number(v, 1, 86400, a);
    else if (a == "--min-upload-rate") opt.minuploadrate = number(v, 1, INT32_MAX, a);
    else badusage("unknown option " + a);
  }
  if (opt.content.empty()) badusage("--content is required");
}

}  // namespace

int main(int argc, char **argv) {
  parseoptions(argc, argv);
  char *real = realpath(opt.content.c_str(), nullptr);
  struct stat st;
  if (!real || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "zorvik-server: content folder %s not found\n", opt.content.c_str());
    free(real);
    return 1;
  }
  opt.content = real;
  free(real);

  // Only the main thread takes the stop signals, and only while it waits in ppoll;
  // the connection threads inherit the blocked mask.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stops, waitmask;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, &waitmask);
  sigdelset(&waitmask, SIGTERM);
  sigdelset(&waitmask, SIGINT);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onsignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)opt.port);
  if (inet_pton(AF_INET, opt.bind.c_str(), &a.sin_addr) != 1) badusage("--bind needs an IPv4 address");
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ls < 0 || bind(ls, (struct sockaddr *)&a, sizeof a) != 0 || listen(ls, 64) != 0) {
    fprintf(stderr, "zorvik-server: cannot listen on %s:%d: %s\n", opt.bind.c_str(), opt.port, strerror(errno));
    if (ls >= 0) close(ls);
    return 1;
  }
  sweepuploads(true);
  if (opt.followsymlinks) logline("serving links that lead out of the content folder (--follow-symlinks)");
  socklen_t len = sizeof a;
  getsockname(ls, (struct sockaddr *)&a, &len);
  printf("zorvik-server: listening on %s:%d\n", opt.bind.c_str(), ntohs(a.sin_port));
  fflush(stdout);

  while (!stopsignal) {
    struct pollfd p = {ls, POLLIN, 0};
    if (ppoll(&p, 1, nullptr, &waitmask) < 0) {
      if (errno == EINTR) continue;
      logline("waiting for connections: %s", strerror(errno));
      break;
    }
    reap();
    struct sockaddr_in peer;
    socklen_t plen = sizeof peer;
    int fd = accept4(ls, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) usleep(100000);  // let connections end
      continue;
    }
    Conn c;
    c.fd = fd;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    snprintf(c.peer, sizeof c.peer, "%s:%d", ip, ntohs(peer.sin_port));
    if (!startworker(c)) close(fd);
  }
  close(ls);
  logline("stopping");
  int cut = stopworkers();
  sweepuploads(false);
  logline("stopped (%d connection%s cut off)", cut, cut == 1 ? "" : "s");
  return 0;
}
