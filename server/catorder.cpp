#include "server/catorder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_set>

#include "server/server.h"

namespace {

const char ORDERNAME[] = ".categories";
const char ORDERNEW[] = ".categories.new";  // written only under the folder's lock

// The names of an order file's text: one per line, CR LF or LF, names the server would
// not create and repeated names skipped (a hand edit may leave either).
std::vector<std::string> parseorder(const std::string &text) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string n = text.substr(pos, end - pos);
    if (!n.empty() && n.back() == '\r') n.pop_back();
    if (safename(n) && seen.insert(n).second) names.push_back(n);
    pos = end + 1;
  }
  return names;
}

// The kept order of the folder open as dirfd; false when there is no file that can be read.
bool readorder(int dirfd, std::vector<std::string> *names) {
  int fd = openat(dirfd, ORDERNAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // At most every category's name on a line of its own, with room for hand edits.
  const off_t limit = (off_t)MAXCATEGORIES * (MAXNAME + 2) * 4;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
  std::string text;
  if (ok) {
    text.resize((size_t)st.st_size);
    size_t got = 0;
    while (got < text.size()) {
      ssize_t r = read(fd, &text[got], text.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += (size_t)r;
    }
    text.resize(got);
  }
  close(fd);
  if (ok) *names = parseorder(text);
  return ok;
}

bool writeall(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = write(fd, s.data() + done, s.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += (size_t)w;
  }
  return true;
}

// Replaces the order file of the folder open as dirfd (whose lock the caller holds)
// so that a crash leaves the old file or the new one, never a part; errno on failure.
bool writeorder(int dirfd, const std::vector<std::string> &names) {
  std::string text;
  for (const auto &n : names) text += n + "\n";
  int fd = openat(dirfd, ORDERNEW, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeall(fd, text) && fsync(fd) == 0;
  int err = errno;
  close(fd);
  if (ok && renameat(dirfd, ORDERNEW, dirfd, ORDERNAME) == 0) {
    fsync(dirfd);
    return true;
  }
  if (ok) err = errno;
  unlinkat(dirfd, ORDERNEW, 0);
  errno = err;
  return false;
}

// The kept names followed by the present ones not among them; gone marks kept names
// no longer present.
CategoryOrder merged(const std::vector<std::string> &kept, const std::vector<std::string> &present) {
  CategoryOrder o;
  std::set<std::string> here(present.begin(), present.end()), inorder;
  for (const auto &n : kept) {
    if (!inorder.insert(n).second) continue;
    o.names.push_back(n);
    o.gone.push_back(!here.count(n));
  }
  for (const auto &n : present) {
    if (!inorder.insert(n).second) continue;
    o.names.push_back(n);
    o.gone.push_back(false);
  }
  return o;
}

// A folder's descriptor held with its exclusive lock, which every server over the
// content folder takes before it rewrites the order there.
struct LockedFolder {
  int fd;
  explicit LockedFolder(const std::string &dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~LockedFolder() {
    if (fd >= 0) close(fd);  // releases the lock
  }
  LockedFolder(const LockedFolder &) = delete;
  LockedFolder &operator=(const LockedFolder &) = delete;
};

// Folders whose order file could not be written, each logged once.
std::mutex warnedlock;
std::set<std::string> warned;

void warnunwritable(const std::string &kinddir, int err) {
  std::lock_guard<std::mutex> g(warnedlock);
  if (!warned.insert(kinddir).second) return;
  logline("cannot keep the category order in %s: %s; it is kept in memory only, and the positions of "
          "categories added since may differ after a restart",
          orderfile(kinddir).c_str(), strerror(err));
}

}  // namespace

std::string orderfile(const std::string &kinddir) { return kinddir + "/" + ORDERNAME; }

CategoryOrder mergeorder(const std::string &kinddir, const std::vector<std::string> &present,
                         const std::vector<std::string> &previous) {
  std::vector<std::string> kept;
  int dirfd = open(kinddir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool fromfile = dirfd >= 0 && readorder(dirfd, &kept);
  if (dirfd >= 0) close(dirfd);
  if (!fromfile) kept = previous;
  CategoryOrder o = merged(kept, present);
  if (fromfile && o.names.size() == kept.size()) return o;  // nothing new to keep
  {
    std::lock_guard<std::mutex> g(warnedlock);
    if (!fromfile && warned.count(kinddir)) return o;  // kept in memory only
  }
  // Another server may have added names since the file was read: read it again under
  // the lock and add to what it holds now.
  LockedFolder folder(kinddir);
  if (folder.fd < 0) {
    warnunwritable(kinddir, errno);
    return o;
  }
  std::vector<std::string> now;
  if (readorder(folder.fd, &now)) o = merged(now, present);
  if (!writeorder(folder.fd, o.names)) warnunwritable(kinddir, errno);
  return o;
}

bool compactorder(const std::string &kinddir, const std::vector<std::string> &present,
                  std::vector<std::string> *dropped, std::string *error) {
  LockedFolder folder(kinddir);
  if (folder.fd < 0) {
    *error = kinddir + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> kept;
  if (!readorder(folder.fd, &kept)) return true;  // nothing kept, nothing to compact
  std::set<std::string> here(present.begin(), present.end());
  std::vector<std::string> left;
  for (size_t i = 0; i < kept.size(); i++) {
    if (here.count(kept[i])) left.push_back(kept[i]);
    else dropped->push_back(kept[i] + " (position " + std::to_string(i) + ")");
  }
  if (dropped->empty()) return true;
  if (!writeorder(folder.fd, left)) {
    *error = orderfile(kinddir) + ": " + strerror(errno);
    return false;
  }
  return true;
}
