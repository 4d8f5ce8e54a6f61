// Requests per second of zorvik-server: sequential requests over loopback, one
// connection each as the client makes them, with the content's two categories per
// item type and again after a client has added categories up to 1,000 per type.
// A first figure pings a responder inside this program (one thread: accept, read
// the block, answer, close): what the machine's loopback allows at the moment.
// Last, the server holds many connections at once (nine in ten idle, one in ten a
// picture download never read): its threads, resident memory, a fresh client's ping
// latency and the rates of pings and quotes, without and with them, in one run.
//
//   zorvik-serverbench [seconds per figure] [server program] [connections held (10000)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/zorvikblock.h"
#include "tests/support/procinfo.h"
#include "tests/support/serverprocess.h"

namespace fs = std::filesystem;

static int port;
static pid_t serverpid;
// The address the benchmark's connections come from (127.0.0.1 unless set). The
// held-connections figures give each part an address of its own: the tens of thousands
// of closed connections an earlier figure leaves waiting in the kernel (TIME_WAIT)
// and the ports of the held ones would otherwise slow the search for a free port.
static in_addr_t source = htonl(INADDR_LOOPBACK);

// Processor seconds (user + system) the server has used, its ended threads included.
static double servercpu() { return procCpuSeconds(serverpid); }

static bool recvall(int s, void *buf, size_t n) {
  char *p = (char *)buf;
  while (n > 0) {
    ssize_t r = recv(s, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

static bool recvblock(int s, Zorvikblock *m) {
  unsigned char wire[ZBLOCKSIZE];
  if (!recvall(s, wire, sizeof wire)) return false;
  zdecode(wire, m);
  return true;
}

// The bulk data that follows a header; false when the header is not ST_OK.
static bool recvbulk(int s) {
  Zorvikblock h;
  if (!recvblock(s, &h) || h.request != ST_OK || h.misc < 0) return false;
  static char buf[65536];
  for (long left = h.misc; left > 0;) {
    size_t n = left < (long)sizeof buf ? (size_t)left : sizeof buf;
    if (!recvall(s, buf, n)) return false;
    left -= (long)n;
  }
  return true;
}

// A connection to the server; -1 when it cannot be made. A slow reader takes little at a
// time (a small receive buffer), so the server's reply waits on it.
static int dial(bool slowreader = false) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096, one = 1;
  if (s >= 0 && slowreader) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (s >= 0 && source != htonl(INADDR_LOOPBACK)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = source;
    setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);  // the port at connect
    bind(s, (sockaddr *)&from, sizeof from);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (s >= 0 && connect(s, (sockaddr *)&a, sizeof a) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

static std::string blockof(int req, int category, const char *text = "") {
  Zorvikblock m{};
  m.version = ZVERSION;
  m.clienttype = ZCLIENTTYPE;
  m.request = req;
  m.category = category;
  snprintf(m.datablock, sizeof m.datablock, "%s", text);
  unsigned char wire[ZBLOCKSIZE];
  zencode(&m, wire);
  return std::string((const char *)wire, sizeof wire);
}

// One request on a connection of its own, read to its end; true when it succeeded.
static bool request(int req, int category, const char *text = "") {
  int s = dial();
  if (s < 0) return false;
  std::string wire = blockof(req, category, text);
  Zorvikblock m;
  bool ok = send(s, wire.data(), wire.size(), MSG_NOSIGNAL) == ZBLOCKSIZE && recvblock(s, &m) && m.request == ST_OK;
  if (ok && (req == REQ_QUOTE || req == REQ_SOUND || req == REQ_CATLIST)) ok = recvbulk(s);
  close(s);
  return ok;
}

// The bound: a single thread that answers every block with a zero block.
static void responder(int ls) {
  for (;;) {
    int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    unsigned char wire[ZBLOCKSIZE];
    if (recvall(fd, wire, sizeof wire)) {
      memset(wire, 0, sizeof wire);
      send(fd, wire, sizeof wire, MSG_NOSIGNAL);
    }
    close(fd);
  }
}

struct Figure {
  const char *name;
  int req, category;
};

struct Rate {
  double persecond;
  double cpuus;  // server processor microseconds a request
  long failed;
};

static Rate measure(const Figure &f, double seconds) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = servercpu();
  long done = 0, failed = 0;
  for (;;) {
    for (int i = 0; i < 100; i++) {
      if (request(f.req, f.category)) done++;
      else failed++;
    }
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (t >= seconds) return {done / t, done ? (servercpu() - c0) * 1e6 / (double)done : 0, failed};
  }
}

// Pings of the responder, in a process of its own while they are measured.
static Rate responderping(double seconds) {
  Rate r = {0, 0, 0};
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (ls >= 0 && bind(ls, (sockaddr *)&a, sizeof a) == 0 && listen(ls, 64) == 0 &&
      getsockname(ls, (sockaddr *)&a, &len) == 0) {
    pid_t child = fork();
    if (child == 0) {
      responder(ls);
      _exit(0);
    }
    int serverport = port;
    pid_t server = serverpid;
    port = ntohs(a.sin_port);
    serverpid = child;
    r = measure(Figure{"ping", REQ_PING, 0}, seconds);
    port = serverport;
    serverpid = server;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  if (ls >= 0) close(ls);
  return r;
}

// A number of the server's /proc/<pid>/status ("Threads", "VmRSS" in kB, "VmHWM").
static long serverstatus(const char *name) { return procStatus(serverpid, name); }

// The sockets the server has open.
static int serversockets() { return procDescriptors(serverpid, "socket:"); }

// Milliseconds of n fresh pings, one after the other, sorted.
static std::vector<double> pinglatencies(int n) {
  std::vector<double> ms;
  for (int i = 0; i < n; i++) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = request(REQ_PING, 0);
    double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ms.push_back(ok ? t : 1e9);  // a failed one counts as never answered
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// One row of the held-connections table: the server's state and figures now.
static void heldrow(int held, int taken, double seconds) {
  std::vector<double> ms = pinglatencies(2000);
  Rate ping = measure(Figure{"ping", REQ_PING, 0}, seconds);
  Rate quote = measure(Figure{"quote", REQ_QUOTE, 1}, seconds);
  Rate bound = responderping(seconds);
  printf("| %d | %d | %ld | %.1f | %.2f | %.2f | %.0f | %.0f | %.0f | %ld |\n", held, taken,
         serverstatus("Threads"), (double)serverstatus("VmRSS") / 1024, ms[ms.size() / 2], ms[ms.size() * 99 / 100],
         ping.persecond, quote.persecond, bound.persecond, ping.failed + quote.failed);
  fflush(stdout);
}

// The server holding `held` connections: all but one in a hundred idle (half a request
// block sent), one in a hundred a picture of 8 MB asked for and never read: more than
// the buffers of both ends hold, so its reply waits on the reader.
static void heldconnections(int held, double seconds) {
  printf("\n| connections held | taken in by the server | server threads | server resident MB | fresh ping p50 ms "
         "| p99 ms | ping/s | quote/s | responder ping/s (bound) | failed |\n"
         "|---|---|---|---|---|---|---|---|---|---|\n");
  int base = serversockets();
  source = inet_addr("127.0.1.1");
  heldrow(0, 0, seconds);
  source = inet_addr("127.0.2.1");
  std::vector<int> socks;
  std::string half = blockof(REQ_PING, 0).substr(0, ZBLOCKSIZE / 2), picture = blockof(REQ_PICTURE, 1);
  for (int i = 0; i < held; i++) {
    int s = dial(i % 100 == 99);
    if (s < 0) {
      fprintf(stderr, "zorvik-serverbench: connection %d: %s\n", i, strerror(errno));
      break;
    }
    const std::string &what = i % 100 == 99 ? picture : half;
    send(s, what.data(), what.size(), MSG_NOSIGNAL);
    socks.push_back(s);
  }
  // Until the server has taken them all in (each is a descriptor there) or stops taking.
  int taken = 0;
  for (int last = -1, still = 0; still < 20; still = taken == last ? still + 1 : 0) {
    last = taken;
    usleep(100000);
    taken = std::max(0, serversockets() - base);
  }
  // Until the server is idle again (the downloads' buffers filled).
  for (int i = 0; i < 100; i++) {
    double c0 = servercpu();
    usleep(200000);
    if (servercpu() - c0 < 0.01) break;
  }
  source = inet_addr("127.0.1.2");
  heldrow((int)socks.size(), taken, seconds);
  source = htonl(INADDR_LOOPBACK);
  printf("\nserver peak resident memory: %.1f MB\n", (double)serverstatus("VmHWM") / 1024);
  for (int s : socks) close(s);
}

int main(int argc, char **argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  const char *server = argc > 2 && *argv[2] ? argv[2] : ZORVIK_SERVER_PATH;
  int held = argc > 3 ? atoi(argv[3]) : 10000;
  if (seconds <= 0 || held < 0) {
    fprintf(stderr, "usage: zorvik-serverbench [seconds per figure] [server program] [connections held]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // A descriptor for every connection held (the server raises its own limit likewise).
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && (rlim_t)held + 100 > rl.rlim_cur) {
    held = (int)rl.rlim_cur - 100;
    fprintf(stderr, "zorvik-serverbench: holding %d connections: the limit of open files is %lu\n", held,
            (unsigned long)rl.rlim_cur);
  }

  // Content: two categories per type; a fortune file of 2,000 entries (167 KB).
  char tmpl[] = "/tmp/zorvik-serverbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string content = std::string(tmpl) + "/content";
  for (const char *d : {"/quotes", "/pictures/cats", "/pictures/dogs", "/sounds/bells", "/sounds/horns"})
    fs::create_directories(content + d);
  {
    std::ofstream q(content + "/quotes/alpha");
    for (int i = 0; i < 2000; i++)
      q << "Quote number " << i << ", a line of some length to read\nand its second line, by somebody\n%\n";
    std::ofstream(content + "/quotes/beta") << "One quote\n%\n";
    std::ofstream(content + "/sounds/bells/ding.wav") << "RIFF....WAVEfmt " << std::string(10000, 's');
    std::ofstream(content + "/sounds/horns/honk.wav") << "RIFF....WAVEfmt " << std::string(10000, 'h');
    std::ofstream(content + "/pictures/cats/big.jpg") << "\xff\xd8\xff\xe0" << std::string(8 << 20, 'p');
  }

  // The server's standard error is left out of the figures.
  ServerProcess serverprocess(content, "/dev/null", {}, server);
  port = serverprocess.port();
  pid_t pid = serverprocess.pid();
  serverpid = pid;
  int rc = 0;
  if (port <= 0) {
    fprintf(stderr, "zorvik-serverbench: %s did not start\n", server);
    rc = 1;
  } else {
    const Figure figures[] = {
        {"quote", REQ_QUOTE, 1},
        {"ping", REQ_PING, 0},
        {"sound", REQ_SOUND, 1},
        {"sound category list", REQ_CATLIST, ZTYPE_SOUND},
    };
    printf("server: %s\n%.1f s per figure, sequential, one connection a request\n\n", server, seconds);
    printf("| request | categories per type | requests/s | server processor µs a request | failed |\n"
           "|---|---|---|---|---|\n");
    Rate bound = responderping(seconds);
    printf("| ping of a one-thread responder process (the machine's bound) | - | %.0f | %.0f | %ld |\n",
           bound.persecond, bound.cpuus, bound.failed);
    for (int round = 0; round < 2; round++) {
      if (round == 1) {
        // What one anonymous client can do: add categories up to the server's limit
        // (named to sort after the measured ones, which keep their numbers).
        for (int type = ZTYPE_QUOTE; type <= ZTYPE_SOUND; type++)
          for (int i = 0; i < 998; i++) {
            char name[32];
            snprintf(name, sizeof name, "zadded%04d", i);
            if (!request(REQ_ADDCATEGORY, type, name)) fprintf(stderr, "could not add category %s\n", name);
          }
      }
      // The server reads a folder or file anew on every request until it has been
      // unchanged for two seconds (its times may not show a change made at once).
      sleep(3);
      for (const Figure &f : figures) {
        Rate r = measure(f, seconds);
        printf("| %s | %d | %.0f | %.0f | %ld |\n", f.name, round == 0 ? 2 : 1000, r.persecond, r.cpuus, r.failed);
        fflush(stdout);
      }
    }
    if (held > 0) heldconnections(held, seconds);
  }
  serverprocess.stop();
  fs::remove_all(tmpl);
  return rc;
}
