// zorvik-server as a child process of a test, on an ephemeral loopback port.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class ServerProcess {
 public:
  // Starts the server (program, or the one built with the tests when empty) on the
  // content folder with --port 0 and the extra arguments, its standard error appended
  // to log (or left to the test's own when log is empty); port() is 0 when it did not
  // come up. handed: a listening socket given to the server as a service manager does
  // (socket activation: descriptor 3, LISTEN_FDS=1, LISTEN_PID), -1 for none.
  explicit ServerProcess(const std::string &content, const std::string &log = "",
                         std::vector<std::string> extra = {}, const std::string &program = "", int handed = -1);
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  ~ServerProcess() { stop(); }
  // SIGTERM, then the wait status; -1 when the server has not ended within 10 s (it is
  // killed then).
  int stop();
  // Sends sig and returns at once.
  void signal(int sig);
  // Waits up to ms for the server to end by itself: its wait status, or -1 while it runs.
  int wait(int ms);
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};
