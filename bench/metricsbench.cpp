// What zorvik-server's metrics cost: the rate of sequential pings over loopback (one
// connection each) of a server without --metrics and of one with --metrics whose
// /metrics is fetched every second meanwhile, in alternating runs; the medians and
// their difference. The runs alternate, and which of the two goes first alternates too.
//
//   zorvik-metricsbench [seconds per run (3)] [runs of each (5)] [server program]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/zorvikblock.h"
#include "tests/support/procinfo.h"
#include "tests/support/serverprocess.h"

namespace fs = std::filesystem;

namespace {

int dial(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (s >= 0 && connect(s, (sockaddr *)&a, sizeof a) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

bool ping(int port) {
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  snprintf(m.id, sizeof m.id, "metricsbench");
  m.version = ZVERSION;
  m.request = REQ_PING;
  unsigned char wire[ZBLOCKSIZE];
  zencode(&m, wire);
  int s = dial(port);
  if (s < 0) return false;
  bool ok = send(s, wire, sizeof wire, MSG_NOSIGNAL) == (ssize_t)sizeof wire &&
            recv(s, wire, sizeof wire, MSG_WAITALL) == (ssize_t)sizeof wire;
  if (ok) zdecode(wire, &m);
  close(s);
  return ok && m.request == ST_OK;
}

// GET /metrics; the bytes of the answer.
size_t scrape(int port) {
  int s = dial(port);
  if (s < 0) return 0;
  const char req[] = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n";
  send(s, req, sizeof req - 1, MSG_NOSIGNAL);
  size_t n = 0;
  char buf[16384];
  for (ssize_t r; (r = recv(s, buf, sizeof buf, 0)) > 0;) n += (size_t)r;
  close(s);
  return n;
}

struct Run {
  double rate;   // pings a second
  double cpuus;  // the server's processor microseconds a ping (scrapes included)
};

// Pings for seconds, with /metrics fetched every second when metricsport is set.
Run pingrate(pid_t server, int port, int metricsport, double seconds, long *failed) {
  std::atomic<bool> done{false};
  std::thread scraper;
  if (metricsport > 0) {
    scraper = std::thread([&] {
      while (!done) {
        if (scrape(metricsport) == 0) (*failed)++;
        for (int i = 0; i < 100 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  auto t0 = std::chrono::steady_clock::now();
  double c0 = procCpuSeconds(server);
  long n = 0;
  double t = 0;
  while (t < seconds) {
    for (int i = 0; i < 100; i++) {
      if (ping(port)) n++;
      else (*failed)++;
    }
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  done = true;
  if (scraper.joinable()) scraper.join();
  return {n / t, n ? (procCpuSeconds(server) - c0) * 1e6 / (double)n : 0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t k = v.size() / 2;
  return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

// A port free at the moment on the loopback address.
int freeport() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, (sockaddr *)&a, sizeof a) == 0 && getsockname(s, (sockaddr *)&a, &len) == 0) port = ntohs(a.sin_port);
  close(s);
  return port;
}

}  // namespace

int main(int argc, char **argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  const char *server = argc > 3 && *argv[3] ? argv[3] : ZORVIK_SERVER_PATH;
  if (seconds <= 0 || runs < 1) {
    fprintf(stderr, "usage: zorvik-metricsbench [seconds per run] [runs of each] [server program]\n");
    return 2;
  }
  char tmpl[] = "/tmp/zorvik-metricsbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string content = std::string(tmpl) + "/content";
  for (const char *d : {"/quotes", "/pictures/cats", "/sounds/bells"}) fs::create_directories(content + d);
  std::ofstream(content + "/quotes/alpha") << "One quote\n%\n";

  int metricsport = freeport();
  ServerProcess plain(content, "/dev/null", {}, server);
  ServerProcess measured(content, "/dev/null", {"--metrics", "127.0.0.1:" + std::to_string(metricsport)}, server);
  int rc = 0;
  if (plain.port() <= 0 || measured.port() <= 0 || scrape(metricsport) == 0) {
    fprintf(stderr, "zorvik-metricsbench: %s did not start\n", server);
    rc = 1;
  } else {
    printf("server: %s\n%.1f s a run, sequential pings, one connection each; runs alternate\n\n", server, seconds);
    printf("| run | without --metrics: pings/s | server µs a ping | with --metrics, scraped every second: "
           "pings/s | server µs a ping |\n|---|---|---|---|---|\n");
    std::vector<double> without, with, cpuwithout, cpuwith;
    long failed = 0;
    for (int i = 0; i < runs; i++) {
      // Either first in turn, so that neither always follows the other.
      Run a{0, 0}, b{0, 0};
      if (i % 2 == 0) a = pingrate(plain.pid(), plain.port(), 0, seconds, &failed);
      b = pingrate(measured.pid(), measured.port(), metricsport, seconds, &failed);
      if (i % 2 == 1) a = pingrate(plain.pid(), plain.port(), 0, seconds, &failed);
      without.push_back(a.rate);
      cpuwithout.push_back(a.cpuus);
      with.push_back(b.rate);
      cpuwith.push_back(b.cpuus);
      printf("| %d | %.0f | %.1f | %.0f | %.1f |\n", i + 1, a.rate, a.cpuus, b.rate, b.cpuus);
      fflush(stdout);
    }
    double a = median(without), b = median(with), ca = median(cpuwithout), cb = median(cpuwith);
    printf("| median | %.0f | %.1f | %.0f | %.1f |\n\nwith metrics: rate %+.1f %%, server processor time a ping "
           "%+.1f %%; %ld failed\n",
           a, ca, b, cb, (b - a) * 100 / a, (cb - ca) * 100 / ca, failed);
    printf("one scrape: %zu bytes\n", scrape(metricsport));
  }
  plain.stop();
  measured.stop();
  fs::remove_all(tmpl);
  return rc;
}
