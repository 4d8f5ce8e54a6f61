// Fuzz target: zorvik-server's handling of one connection's byte stream. The input is
// what a client sends (a request block, and for uploads a bulk header and data); the
// server answers it on a socket pair against a small content folder. Whatever comes, the
// server answers a whole request with a whole reply block first, leaves no descriptor
// open, and writes only inside the content folder, which is reset after every run.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "server/requests.h"
#include "server/server.h"

// The server program's options and log, here without a program around them: the log
// says nothing, so millions of runs print nothing.
Options opt;
void logline(const char *, ...) {}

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
  if (initial.empty()) makeContent();
  if (size > 1024 * 1024) return 0;
  int before = openDescriptors();
  int fds[2];
  if (!fuzzSocketPair(data, size, fds)) return 0;
  Conn c;
  c.fd = fds[1];
  strcpy(c.peer, "fuzz");
  serve(c);
  shutdown(fds[1], SHUT_WR);
  // The reply: nothing when no whole request came, else at least one whole block.
  std::string reply;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fds[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) reply.append(buf, (size_t)n);
  close(fds[0]);
  close(fds[1]);
  if (size < 90) FUZZ_CHECK(reply.empty());
  else FUZZ_CHECK(reply.size() >= 90);
  FUZZ_CHECK(openDescriptors() == before);
  resetContent();
  return 0;
}
