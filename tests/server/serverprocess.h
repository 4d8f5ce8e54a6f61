// zorvik-server as a child process of a test, on an ephemeral loopback port.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class ServerProcess {
 public:
  // Starts the server on the content folder with --port 0 and the extra arguments;
  // port() is 0 when it did not come up.
  explicit ServerProcess(const std::string &content, std::vector<std::string> extra = {});
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;
  ~ServerProcess();  // SIGTERM, then waits for it
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};
