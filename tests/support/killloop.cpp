/*
 * Forks a child that performs numbered writes and sends each finished number up a pipe, while the
 * parent times the first two, sleeps in proportion, kills the child and drains the pipe. The pipe
 * outlives the child, so numbers reported before the kill can still be read after it. A write may
 * also have finished without being in done, when the kill falls between the write and its report.
 */
#include "tests/support/killloop.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

KillRound killDuringWrites(long first, double later, const std::function<bool(long)> &write) {
  KillRound round;
  int fds[2];
  if (pipe(fds) != 0) return round;
  fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return round;
  }
  if (pid == 0) {
    close(fds[0]);
    for (long n = first;; n++) {
      if (!write(n)) _exit(3);
      // One record per returned write; a pipe write this small is never split.
      if (::write(fds[1], &n, sizeof n) != (ssize_t)sizeof n) _exit(4);
    }
  }
  // The child must hold the last write end, or the final reading loop would never see the end of
  // the pipe.
  close(fds[1]);
  // The first two reports (10 seconds at most for each) tell how long one write takes;
  // the kill then comes after a share of that.
  double at[2] = {0, 0};
  for (double &t : at) {
    struct pollfd p = {fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) < 0 && errno == EINTR) {
    }
    long n;
    if (!(p.revents & POLLIN) || read(fds[0], &n, sizeof n) != (ssize_t)sizeof n) break;
    round.done.push_back(n);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    t = (double)now.tv_sec + (double)now.tv_nsec / 1e9;
  }
  // With reports at 2.000 s and 2.004 s and later = 1.5 the wait is 0.006 s. When a report is
  // missing, at[1] stays 0 and the kill comes at once.
  double wait = at[1] > at[0] ? (at[1] - at[0]) * later : 0;
  struct timespec ts = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that had already ended by itself keeps its own exit code here (3 or 4), as the kill no
  // longer changes it.
  round.status = status;
  round.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  long n;
  ssize_t got;
  while ((got = read(fds[0], &n, sizeof n)) == (ssize_t)sizeof n) round.done.push_back(n);
  close(fds[0]);
  return round;
}

std::mt19937 killRandom() {
  const char *env = getenv("ZORVIK_KILL_SEED");
  unsigned seed = env && *env ? (unsigned)strtoul(env, nullptr, 10) : std::random_device{}();
  printf("crash test seed: %u (ZORVIK_KILL_SEED=%u replays it)\n", seed, seed);
  return std::mt19937(seed);
}

KillFolder::KillFolder() {
  for (const char *base : {"/dev/shm", "/tmp"}) {
    std::string tmpl = std::string(base) + "/zorvik-kill-XXXXXX";
    // mkdtemp replaces the X's in tmpl itself; path stays empty when neither base works, and the
    // destructor then removes nothing.
    if (access(base, W_OK) == 0 && mkdtemp(tmpl.data()) != nullptr) {
      path = tmpl;
      return;
    }
  }
}

KillFolder::~KillFolder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}
