// Bulk receive benchmark: a 64 MiB picture fetched from zorvik-server over
// loopback, once through the client's transport (zero-time polls with yields,
// 8192-byte chunks into a file) and once by a plain blocking loop reading the same
// bytes in 8192-byte pieces. Prints MB/s and processor seconds of both, side by side.
//
//   zorvik-netbench [MiB] [rounds]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/yield.h"
#include "log/actlog.h"
#include "net/bulk.h"
#include "net/connect.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "platform/dos/dos.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

#ifdef ZORVIK_BENCH_SHELL_YIELD
// The shell's own yield over a window system with an empty queue.
#include "app/shell.h"
#include "platform/pm/pm.h"
#else
// The yield of a client whose window has nothing to do (no message is pending): the
// tests' shell stand-in, waiting in poll(); its activity lines go to standard error.
#include "tests/support/shell_standin.h"
// Starts the server as a child process on a temporary content folder, learns its port from the
// first line it prints, then fetches the same picture by two routes in turn. Both routes return a
// Result that covers the whole exchange from connecting to closing, so main can compare them
// directly. The transport route takes its server address from global settings, which main must
// fill in before the first round, while the plain route gets the port as an argument. A transfer
// counts as good only when its byte count equals the size of the generated picture.
void mclog(const char *sd) { fprintf(stderr, "activity: %s\n", sd); }
void mclog2(const char *sd, LONG er) { fprintf(stderr, "activity: %s error: %d\n", sd, (int)er); }
void mclogs(const char *sd, const char *sd2) { fprintf(stderr, "activity: %s %s\n", sd, sd2); }
#endif

namespace fs = std::filesystem;

// User plus system time of this process alone. The server is a separate process, so its work is
// not in the figure; callers take the difference of two readings.
static double cpuseconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec / 1e6;
}

// bytes is -1 for a transfer that failed.
struct Result {
  double seconds, cpu;
  long long bytes;
};

// dest and hostdest name the same file: dest as the drive C path the transport writes to, hostdest
// as the path stat() needs to measure the result.
static Result viaTransport(const char *dest, const char *hostdest) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpuseconds();
  Result r = {0, 0, -1};
  int ns = makeconnection();
  if (ns < 0) return r;
  Zorvikblock m, info;
  memset(&m, 0, sizeof m);
  m.request = REQ_PICTURE;
  m.category = 1;
  // The order is that of the reply: status block, picture information, then the bulk data. The
  // first step that fails skips the rest and leaves bytes at -1.
  if (msend(ns, &m) == 0 && mrecv(ns, &m) == 0 && m.request == ST_OK && mrecv(ns, &info) == 0 &&
      blockrecvfile(ns, dest, nullptr) == 0) {
    struct stat st;
    r.bytes = stat(hostdest, &st) == 0 ? (long long)st.st_size : -1;
  }
  soclose(ns);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = cpuseconds() - c0;
  return r;
}

// recv may return less than asked, so this loops until n bytes are in. False means an error or an
// early end of the stream, with buf perhaps partly filled.
static bool readn(int fd, void *buf, size_t n) {
  char *p = (char *)buf;
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

static Result plainLoop(int port, const char *dest) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpuseconds();
  Result r = {0, 0, -1};
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (connect(s, (sockaddr *)&a, sizeof a) == 0) {
    Zorvikblock m;
    memset(&m, 0, sizeof m);
    m.request = REQ_PICTURE;
    m.category = 1;
    unsigned char w[ZBLOCKSIZE];
    zencode(&m, w);
    // Status, information and bulk header arrive back to back and are read in one go; only the
    // third is decoded, because its misc holds the picture's length.
    unsigned char reply[3 * ZBLOCKSIZE];
    if (send(s, w, sizeof w, 0) == (ssize_t)sizeof w && readn(s, reply, sizeof reply)) {
      zdecode(reply + 2 * ZBLOCKSIZE, &m);
      long long left = m.misc;
      int fd = open(dest, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      char buf[8192];
      long long got = 0;
      while (left > 0) {
        // Capped at what is left, so the last read is short: with 10000 bytes, 8192 and then at
        // most 1808.
        ssize_t n = recv(s, buf, (size_t)std::min<long long>(left, sizeof buf), 0);
        if (n <= 0 || write(fd, buf, (size_t)n) != n) break;
        left -= n;
        got += n;
      }
      close(fd);
      r.bytes = left == 0 ? got : -1;
    }
  }
  close(s);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = cpuseconds() - c0;
  return r;
}

int main(int argc, char **argv) {
#ifndef ZORVIK_BENCH_SHELL_YIELD
  shellstandin::realwait = true;
#endif
  long mib = argc > 1 ? atol(argv[1]) : 64;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  char tmpl[] = "/tmp/zorvik-netbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  // The only picture category, hence the category 1 that both routes ask for.
  fs::create_directories(root + "/content/pictures/bench");
  fs::create_directories(root + "/drive_c/Zorvik");
  setenv("ZORVIK_DRIVE_C", (root + "/drive_c").c_str(), 1);
  {
    std::vector<char> data((size_t)mib << 20);
    // A fixed seed gives the same bytes on every run.
    std::mt19937 gen(1);
    for (auto &c : data) c = (char)gen();
    FILE *f = fopen((root + "/content/pictures/bench/big.jpg").c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string content = root + "/content";
    // Port 0 lets the system pick a free port.
    execl(ZORVIK_SERVER_PATH, ZORVIK_SERVER_PATH, "--content", content.c_str(), "--port", "0", (char *)nullptr);
    _exit(127);
  }
  // Without this the parent would itself hold the pipe open, and the read below would never see
  // its end if the server exited before printing a line.
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  // The port is the number after the last colon. With no colon, npos + 1 wraps to 0 and the whole
  // line is parsed.
  int port = atoi(line.c_str() + line.rfind(':') + 1);
#ifdef ZORVIK_BENCH_SHELL_YIELD
  hab = WinInitialize(0);
  hmq = WinCreateMsgQueue(hab, 0);
  const char *yieldname = "the shell's yield (window system, empty queue)";
#else
  const char *yieldname = "a yield that pumps nothing";
#endif
  strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
  strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  snprintf(PORT, sizeof PORT, "%d", port);
  strcopy(userid, sizeof userid, "bench");

  std::string plainDest = root + "/plain.bin";
  std::string hostDest = root + "/drive_c/Zorvik/import.bin";
  printf("bulk receive of %ld MiB over loopback from zorvik-server, %d rounds, with %s\n", mib, rounds, yieldname);
  printf("%-28s %10s %10s %12s\n", "", "MB/s", "seconds", "cpu seconds");
  std::vector<double> tr, pr;
  int failures = 0;
  for (int i = 0; i < rounds; i++) {
    Result t = viaTransport("C:\\Zorvik\\import.bin", hostDest.c_str());
    Result p = plainLoop(port, plainDest.c_str());
    // MiB are compared in bytes, but the rates use 1e6: 64 MiB is 67108864 bytes, so 0.1 s gives
    // 671.1 MB/s.
    if (t.bytes != (mib << 20) || p.bytes != (mib << 20)) failures++;
    double tm = t.bytes / 1e6 / t.seconds, pm = p.bytes / 1e6 / p.seconds;
    tr.push_back(tm);
    pr.push_back(pm);
    printf("%-28s %10.1f %10.3f %12.3f\n", "client transport", tm, t.seconds, t.cpu);
    printf("%-28s %10.1f %10.3f %12.3f\n", "plain blocking 8192 loop", pm, p.seconds, p.cpu);
    // Removed every round, so that a file from an earlier round cannot be measured as the result
    // of a later one.
    unlink(hostDest.c_str());
    unlink(plainDest.c_str());
  }
  // Each list is sorted on its own, so the ratio compares two medians, not one round's pair. Three
  // rounds take index 1; four take index 2, the upper of the middle two.
  std::sort(tr.begin(), tr.end());
  std::sort(pr.begin(), pr.end());
  double tmed = tr[tr.size() / 2], pmed = pr[pr.size() / 2];
  printf("median: transport %.1f MB/s, plain loop %.1f MB/s, ratio %.2f%s\n", tmed, pmed, tmed / pmed,
         failures ? " (SOME TRANSFERS FAILED)" : "");
  kill(pid, SIGTERM);
  // Waits for the server to end before its content folder is deleted.
  waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  return failures ? 1 : 0;
}
