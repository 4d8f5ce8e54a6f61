// Fuzz target: zorvik-server's handling of one connection's byte stream. The input is
// what a client sends (a request block, and for uploads a bulk header and data); the
// server's own event loops, started once in this process, answer it on loopback against
// a small content folder. Whatever comes, the server answers a whole request with a
// whole reply block first, ends the connection once the client has ended its side,
// leaves no descriptor open, and writes only inside the content folder, which is reset
// after every run.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "server/loop.h"
#include "server/server.h"

// The server program's options and log, here without a program around them: the log
// says nothing, so millions of runs print nothing.
Options opt;
void logline(const char *, ...) {}
void logwarning(const char *, ...) {}
void logerror(const char *, ...) {}

namespace {

namespace fs = std::filesystem;

std::set<std::string> initial;  // every path of the content folder as made

void put(const std::string &rel, const std::string &text) {
  fs::create_directories(fs::path(opt.content + "/" + rel).parent_path());
  FUZZ_CHECK(fuzzWriteFile(opt.content + "/" + rel, text.data(), text.size()));
}

// The kept category orders as made: a run that adds a category changes them, so every
// run starts from these again.
void putOrders() {
  put("quotes/.categories", "Empty\nWisdom\n");
  put("pictures/.categories", "None\nSea\n");
  put("sounds/.categories", "Bells\n");
}

void makeContent() {
  std::string root = fuzzFolder() + "/content";
  fs::create_directories(root);
  opt.content = fs::canonical(root).string();
  opt.maxupload = 4096;
  put("quotes/Wisdom", "First\n%\nSecond saying\n%\n");
  put("quotes/Empty", "");
  put("pictures/Sea/a.jpg", std::string("\xff\xd8\xff\xe0 picture", 12));
  put("pictures/Sea/b.jpg", std::string("\xff\xd8 other", 8));
  fs::create_directories(root + "/pictures/None");
  put("sounds/Bells/ding.wav", "RIFF....WAVEfmt ");
  put("news.txt", "News of the day\r\n");
  put("tips.txt", "A tip\r\n");
  put("trailer.txt", "The trailer line\nsecond line\n");
  fs::create_directories(root + "/incoming");
  fs::create_directories(root + "/comments");
  putOrders();
  for (const auto &e : fs::recursive_directory_iterator(root)) initial.insert(e.path().string());
}

int port = 0;

// The server's loops on a loopback port, for the process's life.
void startServer() {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  FUZZ_CHECK(ls >= 0 && bind(ls, (struct sockaddr *)&a, sizeof a) == 0 && listen(ls, 16) == 0);
  FUZZ_CHECK(getsockname(ls, (struct sockaddr *)&a, &len) == 0);
  port = ntohs(a.sin_port);
  FUZZ_CHECK(startloops({ls}));
  atexit([] { stoploops(); });  // the loops' threads end before the process does
}

// Sends the input on a new connection (then ends its side) while reading the reply to
// the end; the reply.
std::string exchange(const uint8_t *data, size_t size) {
  // Every call here may meet libFuzzer's timer signal (-timeout): the connection is made
  // without blocking, and an interrupted call is made again.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  FUZZ_CHECK(s >= 0);
  if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
    FUZZ_CHECK(errno == EINPROGRESS || errno == EINTR);
    struct pollfd p = {s, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&p, 1, 30000);
    } while (ready < 0 && errno == EINTR);
    int err = -1;
    socklen_t len = sizeof err;
    FUZZ_CHECK(ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0);
  }
  std::string reply;
  size_t sent = 0;
  bool writing = true;
  for (;;) {
    if (writing && sent == size) {
      shutdown(s, SHUT_WR);
      writing = false;
    }
    struct pollfd p = {s, (short)(POLLIN | (writing ? POLLOUT : 0)), 0};
    int ready;
    do {
      ready = poll(&p, 1, 30000);
    } while (ready < 0 && errno == EINTR);
    FUZZ_CHECK(ready == 1);  // the server never leaves the client waiting
    if (p.revents & POLLOUT) {
      ssize_t n = send(s, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += (size_t)n;
      else if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;  // the server has ended the connection
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) reply.append(buf, (size_t)n);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
  }
  close(s);
  return reply;
}

// Removes whatever a run added (uploads, comments, categories).
void resetContent() {
  std::error_code ec;
  std::set<std::string> now;
  for (auto it = fs::recursive_directory_iterator(opt.content, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    now.insert(it->path().string());
  for (const std::string &p : now)
    if (!initial.count(p)) fs::remove_all(p, ec);
  putOrders();
}

int openDescriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (initial.empty()) {
    makeContent();
    startServer();
  }
  if (size > 1024 * 1024) return 0;
  int before = openDescriptors();
  std::string reply = exchange(data, size);
  // The reply: nothing when no whole request came, else at least one whole block.
  if (size < 90) FUZZ_CHECK(reply.empty());
  else FUZZ_CHECK(reply.size() >= 90);
  FUZZ_CHECK(openDescriptors() == before);
  resetContent();
  return 0;
}
