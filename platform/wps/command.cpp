/*
 * Spawns programs straight from an argument vector, and splits a command line into such a vector.
 * The blocking run builds on the plain start: it takes the pid and the optional pipe, then loops
 * over a non-blocking waitpid, the deadline check and a poll on the pid descriptor and the pipe.
 * Whether the child has ended is decided by waitpid alone; the descriptors merely cut the sleep
 * short. Whoever starts a child must reap its pid and close the pipe's reading end.
 */
#include "platform/wps/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>

extern char **environ;

int WpsOpenPidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  return -1;
#endif
}

int WpsStartCommand(const std::vector<std::string> &args, int *outFd, const std::vector<std::string> &env) {
  if (args.empty() || args[0].empty()) return -1;
  std::vector<char *> argv;
  // The pointers lead into the caller's strings, which must stay unchanged until the spawn
  // returns.
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // The process's environment without the names env sets, then env.
  std::vector<char *> envp;
  for (char **e = environ; e && *e; e++) {
    const char *eq = strchr(*e, '=');
    // Counting the '=' makes only whole names match: for "PATH=/bin" len is 5, so "PATH=/opt" in
    // env replaces it and "PATHS=x" does not.
    size_t len = eq ? (size_t)(eq - *e) + 1 : strlen(*e);
    bool replaced = false;
    for (const auto &x : env) replaced = replaced || (x.size() >= len && x.compare(0, len, *e, len) == 0);
    if (!replaced) envp.push_back(*e);
  }
  for (const auto &x : env) envp.push_back(const_cast<char *>(x.c_str()));
  envp.push_back(nullptr);
  bool capture = outFd != nullptr;
  int pipefd[2] = {-1, -1};
  if (capture && pipe2(pipefd, O_CLOEXEC) != 0) return -1;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture)
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so that a time-out ends whatever it started too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  // Blocked and ignored signals are inherited across exec; without this reset a child could start
  // deaf to SIGTERM.
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While the parent held this writing end, a read could never report end of file.
  if (capture) close(pipefd[1]);
  if (rc != 0) {
    if (capture) close(pipefd[0]);
    return -1;
  }
  if (capture) *outFd = pipefd[0];
  return pid;
}

WpsCommandResult WpsRunCommand(const std::vector<std::string> &args, bool capture, unsigned long limitMs,
                               const std::vector<std::string> &env) {
  WpsCommandResult res;
  int pipefd[2] = {-1, -1};
  pid_t pid = WpsStartCommand(args, capture ? &pipefd[0] : nullptr, env);
  if (pid < 0) return res;
  res.ran = true;

  int pidfd = WpsOpenPidfd(pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int readfd = capture ? pipefd[0] : -1;
  int status = 0;
  bool reaped = false;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    auto now = std::chrono::steady_clock::now();
    // Tested after waitpid, so a child found ended counts as finished even past its deadline.
    if (now >= deadline) {
      res.timedOut = true;
      // The child is still unreaped, so its number cannot have passed to another process.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    struct pollfd fds[2];
    int n = 0;
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    if (readfd >= 0) fds[n++] = {readfd, POLLIN, 0};
    // Without a pid descriptor the end of the child is looked for every 10 ms.
    int wait = pidfd >= 0 ? static_cast<int>(left) : static_cast<int>(left < 10 ? left : 10);
    // Neither descriptor is there to poll; wait is at most 10 here, well inside what tv_nsec may
    // hold.
    if (n == 0) {
      struct timespec ts = {0, static_cast<long>(wait) * 1000000L};
      nanosleep(&ts, nullptr);
      continue;
    }
    // left is rounded down, so with 0.4 ms to go it is 0; the extra millisecond avoids spinning
    // until the deadline.
    int p = poll(fds, static_cast<nfds_t>(n), wait + 1);
    if (p > 0 && readfd >= 0) {
      for (int i = 0; i < n; i++) {
        if (fds[i].fd != readfd || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t got = read(readfd, buf, sizeof buf);
        if (got > 0) {
          // Output past 1 MiB is read but dropped, as a full pipe would block the child.
          if (res.out.size() < (1u << 20)) res.out.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          close(readfd);
          readfd = -1;
        }
      }
    }
  }
  if (!reaped) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (readfd >= 0) {
    // Whatever the program wrote before it ended.
    if (!res.timedOut) {
      // A process the child left behind may still hold the writing end; a blocking read would then
      // wait beyond the time limit.
      fcntl(readfd, F_SETFL, O_NONBLOCK);
      char buf[4096];
      ssize_t got;
      while ((got = read(readfd, buf, sizeof buf)) > 0 && res.out.size() < (1u << 20))
        res.out.append(buf, static_cast<size_t>(got));
    }
    close(readfd);
  }
  if (pidfd >= 0) close(pidfd);
  // A child ended by a signal keeps status -1.
  if (!res.timedOut && WIFEXITED(status)) res.status = WEXITSTATUS(status);
  return res;
}

// Quotes join what touches them: a"b c"d is the one word ab cd. An unclosed quote runs to the end
// of the line, and a backslash as last character stands for itself.
std::vector<std::string> WpsSplitCommand(const std::string &line) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else cur += c;
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else if (c == '\\' && i + 1 < line.size()) cur += line[++i];
      else cur += c;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      // Set even before a quote adds anything, so that "" yields an empty word.
      inWord = true;
      if (c == '\'' || c == '"') quote = c;
      else if (c == '\\' && i + 1 < line.size()) cur += line[++i];
      else cur += c;
    }
  }
  if (inWord) words.push_back(cur);
  return words;
}
