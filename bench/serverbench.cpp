// Requests per second of zorvik-server: sequential requests over loopback, one
// connection each as the client makes them, with the content's two categories per
// item type and again after a client has added categories up to 1,000 per type.
// A first figure pings a responder inside this program (one thread: accept, read
// the block, answer, close): what the machine's loopback allows at the moment.
//
//   zorvik-serverbench [seconds per figure] [server program]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/zorvikblock.h"
#include "tests/support/serverprocess.h"

namespace fs = std::filesystem;

static int port;
static pid_t serverpid;

// Processor seconds (user + system) the server has used, its ended threads included.
static double servercpu() {
  char name[64];
  snprintf(name, sizeof name, "/proc/%d/stat", (int)serverpid);
  FILE *f = fopen(name, "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char *p = strrchr(buf, ')');  // fields after the command name
  unsigned long long utime = 0, stime = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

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

// One request on a connection of its own, read to its end; true when it succeeded.
static bool request(int req, int category, const char *text = "") {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  Zorvikblock m{};
  m.version = ZVERSION;
  m.clienttype = ZCLIENTTYPE;
  m.request = req;
  m.category = category;
  snprintf(m.datablock, sizeof m.datablock, "%s", text);
  unsigned char wire[ZBLOCKSIZE];
  zencode(&m, wire);
  bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0 && send(s, wire, sizeof wire, MSG_NOSIGNAL) == ZBLOCKSIZE &&
            recvblock(s, &m) && m.request == ST_OK;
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

int main(int argc, char **argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  const char *server = argc > 2 ? argv[2] : ZORVIK_SERVER_PATH;
  if (seconds <= 0) {
    fprintf(stderr, "usage: zorvik-serverbench [seconds per figure] [server program]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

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
    {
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
        port = ntohs(a.sin_port);
        serverpid = child;
        Rate r = measure(Figure{"ping", REQ_PING, 0}, seconds);
        printf("| ping of a one-thread responder process (the machine's bound) | - | %.0f | %.0f | %ld |\n",
               r.persecond, r.cpuus, r.failed);
        port = serverport;
        serverpid = pid;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
      }
      if (ls >= 0) close(ls);
    }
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
  }
  serverprocess.stop();
  fs::remove_all(tmpl);
  return rc;
}
