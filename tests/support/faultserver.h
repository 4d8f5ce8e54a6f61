// A scriptable loopback server for fault cases: every accepted connection is
// handed to the test's handler on the server's thread. The helpers block, but
// give up when the server is torn down, so a handler that stays silent ends.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/zorvikblock.h"

class FaultServer {
 public:
  using Handler = std::function<void(int fd, FaultServer &s)>;
  explicit FaultServer(Handler h, int connections = 1);
  ~FaultServer();
  int port() const { return port_; }
  // Waits until the handlers of all connections have ended.
  void finish();

  // Handler helpers.
  bool readn(int fd, void *buf, size_t n);  // false on end of stream or teardown
  bool readblock(int fd, Zorvikblock *m);
  std::string readall(int fd);              // until the peer closes
  bool sendall(int fd, const void *buf, size_t n);
  bool sendall(int fd, const std::string &s) { return sendall(fd, s.data(), s.size()); }
  void hold(int fd);                        // silent until the peer closes or teardown
  void pause(int ms);                       // sleeps, cut short by teardown

  std::string received();  // every byte the helpers read
  int accepted() const { return accepted_; }

 private:
  bool waitreadable(int fd, int ms);
  void run();
  Handler handler_;
  int connections_;
  int listenfd_ = -1;
  int stoppipe_[2] = {-1, -1};
  int port_ = 0;
  int accepted_ = 0;
  std::mutex lock_;
  std::string received_;
  std::thread thread_;
};

// A block on the wire, built byte by byte.
std::string blockbytes(int request, int category = 0, int misc = 0, const char *text = "");
// A bulk header followed by data.
std::string bulkbytes(const std::string &data, int packet = 8192);

// A plain blocking socket connected to address (IPv4 or IPv6) and port; -1 on failure.
int dial(const char *address, int port);
// A port free at the moment on the loopback address of the family (AF_INET, AF_INET6).
int freePort(int family);
