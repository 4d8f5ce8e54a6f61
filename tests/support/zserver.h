// zorvik-server as a child process on an ephemeral loopback port, serving a content
// folder the test makes, its log (standard error) in a file; stopped on destruction.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class ServerProcess {
 public:
  ServerProcess(const std::string &content, const std::string &log, std::vector<std::string> extra = {});
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  // SIGTERM, then the wait status; -1 when the server has not ended within 10 s (it is
  // killed then).
  int stop();
  int port() const { return port_; }  // 0 when it did not start

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};
