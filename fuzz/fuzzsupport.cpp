/*
 * Gives the fuzz targets a private place to run in, and their input as files or as a stream. The
 * first call of fuzzFolder makes the scratch folder; fuzzClientFolders builds the drive and the
 * working directory inside it. The file and socket helpers return false on failure, while a
 * missing scratch folder or a failed chdir ends the process through fuzzFail.
 */
#include "fuzz/fuzzsupport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "settings/clientglobals.h"
#include "settings/routines.h"

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    for (const char *base : {"/dev/shm", "/tmp"}) {
      std::string tmpl = std::string(base) + "/zorvik-fuzz-XXXXXX";
      // mkdtemp replaces the X's in tmpl itself, so tmpl then holds the real folder name.
      if (access(base, W_OK) == 0 && mkdtemp(tmpl.data()) != nullptr) {
        path = tmpl;
        break;
      }
    }
    if (path.empty()) fuzzFail(__FILE__, __LINE__, "no scratch folder");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string &fuzzFolder() {
  static Scratch scratch;
  return scratch.path;
}

void fuzzClientFolders() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string &root = fuzzFolder();
  std::filesystem::create_directories(root + "/c/Zorvik");
  std::filesystem::create_directories(root + "/cwd");
  setenv("ZORVIK_DRIVE_C", (root + "/c").c_str(), 1);
  setenv("ZORVIK_HOME", (root + "/home").c_str(), 1);
  setenv("USER_INI", (root + "/os2.ini").c_str(), 1);
  if (chdir((root + "/cwd").c_str()) != 0) fuzzFail(__FILE__, __LINE__, "chdir");
  // The diagnostic log's file lies in the data directory; an unmapped drive keeps
  // millions of runs from filling one.
  unsetenv("ZORVIK_DRIVE_Q");
  strcopy(DIRECTORY, sizeof DIRECTORY, "Q:\\nolog\\");
}

bool fuzzWriteFile(const std::string &path, const void *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure; empty input skips the write and leaves an empty file.
  bool ok = size == 0 || write(fd, data, size) == (ssize_t)size;
  // close comes first so that the descriptor is released even when the write failed.
  return close(fd) == 0 && ok;
}

bool fuzzReadFile(const std::string &path, std::string *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  // Cleared only once the file is open: when it cannot be opened, *out keeps its old text.
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

// On true the caller owns and closes both ends; on false neither is left open.
bool fuzzSocketPair(const uint8_t *data, size_t size, int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
  int room = 4 * 1024 * 1024;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  size_t done = 0;
  while (done < size) {
    ssize_t n = send(fds[0], data + done, size - done, MSG_NOSIGNAL);
    // Nobody reads yet, so a full buffer makes the non-blocking send fail, and done stays below
    // size.
    if (n <= 0) break;
    done += (size_t)n;
  }
  shutdown(fds[0], SHUT_WR);
  if (done == size) return true;
  close(fds[0]);
  close(fds[1]);
  return false;
}

void fuzzFail(const char *file, int line, const char *what) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  // abort runs no static destructors, so the scratch folder outlives a failed check.
  abort();
}
