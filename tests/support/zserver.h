// zorvik-server as a child process on an ephemeral loopback port, serving a content
// folder the test makes; stopped on destruction.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class ServerProcess {
 public:
  explicit ServerProcess(const std::string &content, std::vector<std::string> extra = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  int port() const { return port_; }  // 0 when it did not start

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};
