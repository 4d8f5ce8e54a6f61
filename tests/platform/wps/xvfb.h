// A private Xvfb server for a test: started on a free display, ended with the object.
#pragma once
#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;
  ~XvfbServer();
  // Starts Xvfb with one screen of the given size and depth 24; false on failure.
  bool start(int width, int height);
  const std::string &display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};
