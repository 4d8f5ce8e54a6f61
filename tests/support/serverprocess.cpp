/*
 * Forks and executes the server with its standard output on a pipe, and learns the port from the
 * first line it prints. From then on pid_ tells the state: positive while the child is not yet
 * reaped, -1 afterwards. wait() and stop() both reap, store the status and clear pid_, so later
 * calls return the stored status and no signal goes to a process number that may have been reused.
 */
#include "tests/support/serverprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

ServerProcess::ServerProcess(const std::string &content, const std::string &log, std::vector<std::string> extra,
                             const std::string &program, int handed) {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Never outlives a test that dies: it would hold the test's output open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (!log.empty()) {
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) dup2(err, 2);
    }
    if (handed >= 0) {
      // As a service manager hands it: descriptor 3, named by LISTEN_FDS for this process.
      if (handed == 3) fcntl(3, F_SETFD, 0);
      else dup2(handed, 3);
      setenv("LISTEN_FDS", "1", 1);
      // exec keeps the process number, so the child's own is right for the server.
      setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    }
    std::vector<std::string> args = {program.empty() ? ZORVIK_SERVER_PATH : program, "--content", content, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this end closed, a server that dies early ends the reading loop at once instead of after
  // the 10 second poll.
  close(out[1]);
  // Its first line: "zorvik-server: listening on 127.0.0.1:PORT".
  std::string line;
  char ch;
  pollfd p = {out[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  size_t colon = line.rfind(':');
  if (colon != std::string::npos) port_ = atoi(line.c_str() + colon + 1);
}

void ServerProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int ServerProcess::wait(int ms) {
  if (pid_ <= 0) return status_;
  // Checks at least once, even for ms = 0; 25 gives three checks.
  for (int i = 0; i <= ms / 10; i++) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = st;
      return st;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

int ServerProcess::stop() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  int st = -1;
  for (int i = 0; i < 1000; i++) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) break;
    // -1 is kept as the mark for a child that has not been reaped, which decides on the SIGKILL
    // below.
    st = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (st == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  status_ = st;
  return st;
}
