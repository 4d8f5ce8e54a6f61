/*
 * Takes over the listening TCP sockets passed in by systemd, checking each before making it
 * non-blocking and close-on-exec. When none are passed, the loop does not run and the empty list
 * counts as success.
 */
#include "server/activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>

bool handedsockets(std::vector<int> *fds, std::string *why) {
  fds->clear();
  int n = sd_listen_fds(1);  // the variables go: they are not for programs we might start
  if (n < 0) {
    *why = std::string("cannot take the sockets handed over: ") + strerror(-n);
    return false;
  }
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; fd++) {
    // Either address family will do; a mismatch gives 0 and an error a negative value.
    if (sd_is_socket(fd, AF_INET, SOCK_STREAM, 1) <= 0 && sd_is_socket(fd, AF_INET6, SOCK_STREAM, 1) <= 0) {
      *why = "descriptor " + std::to_string(fd) + " handed over is not a listening TCP socket";
      return false;
    }
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fds->push_back(fd);
  }
  return true;
}
