// One client connection of zorvik-server: a non-blocking socket whose every wait
// is bounded by the idle time-out and, where given, by a deadline.
#pragma once
#include <cstddef>
#include <string>

#include "net/zorvikblock.h"

struct Conn {
  int fd = -1;
  char peer[64] = "";  // the client's address and port (behind a balancer, the one it names)
  // For the access log: the request read (-1: none), the first status sent (-1: none)
  // and the bytes sent.
  int request = -1;
  int status = -1;
  long long sent = 0;
};

// Results of the receiving operations.
enum { IO_OK = 0, IO_CLOSED = 1, IO_TIMEOUT = 2 };

// Milliseconds on the monotonic clock.
long long nowms();

// Receives exactly n bytes. Each wait ends after the idle time-out; a deadline
// (nowms() value, 0 for none) ends the whole receive. IO_CLOSED covers errors and
// a connection cut off by the server's stop.
int readn(Conn &c, void *buf, size_t n, long long deadline);
// Receives what is there, up to n bytes, waiting as readn does; *got is the count.
int readsome(Conn &c, void *buf, size_t n, long long deadline, size_t *got);
// more: further bytes of the reply follow at once, so these may wait for them and
// leave in one packet (MSG_MORE); the next send without it sends everything.
bool sendn(Conn &c, const void *buf, size_t n, bool more = false);

int readblock(Conn &c, Zorvikblock *m, long long deadline);
bool sendblock(Conn &c, int status, int category = 0, int misc = 0, const char *text = "");
// A status or info block that more of the reply follows.
bool sendblockmore(Conn &c, int status, int category = 0);
// ST_OK bulk header with the packet size and the total (data follows when the total
// is above 0), then the data.
bool sendbulkheader(Conn &c, long long total);
bool sendbulk(Conn &c, const std::string &data);
