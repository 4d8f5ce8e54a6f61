#include "server/content.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "net/zorvikblock.h"
#include "server/catorder.h"
#include "server/server.h"

namespace {

// Where each non-blank entry of a fortune file lies, so that a quote request reads
// one entry instead of the whole file.
struct Span {
  uint32_t offset, length;
};
struct FortuneIndex {
  struct stat key;
  bool settled;
  std::vector<Span> spans;
};

// Listings by folder and fortune indexes by file, both relative to the content
// folder; a reader takes its pointer under the lock and uses it without.
std::mutex cachelock;
std::map<std::string, std::shared_ptr<const Listing>> listings;
std::map<std::string, std::shared_ptr<const FortuneIndex>> fortunes;
// Folders and files the operator has removed stay behind; past this many, start anew.
const size_t MAXCACHED = 4 * MAXCATEGORIES;

bool within(const char *real) {
  const std::string &root = opt.content;
  if (root == "/") return true;
  size_t n = root.size();
  return strncmp(real, root.c_str(), n) == 0 && (real[n] == '\0' || real[n] == '/');
}

// Same inode, same size and times: nothing written to it since.
bool samekey(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A change within the file system's time stamp granularity of the last one may
// leave the times as they were; only a folder or file whose last change is over
// a second old is trusted to show the next change in its times.
bool settled(const struct stat &st) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  time_t last = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
  return now.tv_sec - last >= 2;
}

std::shared_ptr<const Listing> readlisting(const std::string &rel, const struct stat &key, bool categorynames,
                                           bool folders) {
  auto l = std::make_shared<Listing>();
  l->key = key;
  l->settled = settled(key);
  std::string dir = contentpath(rel);
  if (!opt.followsymlinks && !insidecontent(dir)) {
    logline("%s leads out of the content folder: not served", rel.c_str());
    return l;
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = dfd >= 0 ? fdopendir(dfd) : nullptr;
  if (!d) {
    if (dfd >= 0) close(dfd);
    return l;
  }
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (categorynames ? !safename(n) : (n.empty() || n[0] == '.')) continue;
    struct stat st;
    if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (!opt.followsymlinks && !insidecontent(dir + "/" + n)) {
        logline("%s/%s leads out of the content folder: not served", rel.c_str(), n.c_str());
        continue;
      }
      if (fstatat(dfd, n.c_str(), &st, 0) != 0) continue;
    }
    if (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) l->names.push_back(n);
  }
  closedir(d);
  std::sort(l->names.begin(), l->names.end());
  for (auto &n : l->names) {
    l->joined += n;
    l->joined += '\0';
  }
  return l;
}

const std::shared_ptr<const Listing> &nolisting() {
  static const std::shared_ptr<const Listing> none = std::make_shared<Listing>();
  return none;
}

// The listing of a folder, read again only when the folder has changed.
std::shared_ptr<const Listing> listing(const std::string &rel, bool categorynames, bool folders) {
  struct stat key;
  if (stat(contentpath(rel).c_str(), &key) != 0 || !S_ISDIR(key.st_mode)) return nolisting();
  {
    std::lock_guard<std::mutex> g(cachelock);
    auto it = listings.find(rel);
    if (it != listings.end() && it->second->settled && samekey(it->second->key, key)) return it->second;
  }
  auto l = readlisting(rel, key, categorynames, folders);
  std::lock_guard<std::mutex> g(cachelock);
  if (listings.size() >= MAXCACHED) listings.clear();
  listings[rel] = l;
  return l;
}

bool readall(int fd, char *buf, size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = pread(fd, buf, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= (size_t)r;
    at += r;
  }
  return true;
}

// Fortune entries: text between lines that hold only "%"; blank entries dropped.
std::vector<std::string> quotesof(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  size_t pos = 0;
  auto flush = [&] {
    while (!cur.empty() && (cur.back() == '\n' || cur.back() == '\r')) cur.pop_back();
    if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
    cur.clear();
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "%") {
      flush();
    } else {
      cur += line;
      cur += '\n';
    }
    pos = end + 1;
  }
  flush();
  return out;
}

// The fortune index of an open file; null when the file is too large or unreadable.
std::shared_ptr<const FortuneIndex> readindex(int fd, const struct stat &st) {
  if (st.st_size > MAXQUOTEFILE) return nullptr;
  std::string text((size_t)st.st_size, '\0');
  if (!readall(fd, text.data(), text.size(), 0)) return nullptr;
  auto ix = std::make_shared<FortuneIndex>();
  ix->key = st;
  ix->settled = settled(st);
  auto add = [&](size_t from, size_t to) {
    size_t text0 = text.find_first_not_of(" \t\r\n", from);
    if (to > from && text0 < to) ix->spans.push_back({(uint32_t)from, (uint32_t)(to - from)});
  };
  size_t pos = 0, start = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t lineend = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    if (lineend - pos == 1 && text[pos] == '%') {
      add(start, pos);
      start = end + 1;
    }
    pos = end + 1;
  }
  add(start, text.size());
  return ix;
}

// The category lists in their kept order, by item type, with what they were made
// from: the folder's listing and the order file's status (under cachelock).
struct OrderedList {
  std::shared_ptr<const Listing> from;
  bool haveorder;
  struct stat orderkey;
  std::shared_ptr<const Listing> list;
};
std::map<int, OrderedList> ordered;
std::mutex mergelock;  // one merge of the kept order at a time

bool orderstat(const std::string &kinddir, struct stat *st) {
  return stat(orderfile(kinddir).c_str(), st) == 0;
}

}  // namespace

std::string contentpath(const std::string &rel) { return opt.content + "/" + rel; }

const char *kindname(int type) {
  switch (type) {
    case ZTYPE_QUOTE: return "quotes";
    case ZTYPE_PICTURE: return "pictures";
    case ZTYPE_SOUND: return "sounds";
  }
  return nullptr;
}

std::shared_ptr<const Listing> categories(int type) {
  const char *kind = kindname(type);
  if (!kind) return nolisting();
  auto raw = listing(kind, true, type != ZTYPE_QUOTE);
  if (raw == nolisting()) return raw;
  std::string dir = contentpath(kind);
  struct stat ok;
  bool have = orderstat(dir, &ok);
  std::vector<std::string> previous;
  {
    std::lock_guard<std::mutex> g(cachelock);
    auto it = ordered.find(type);
    if (it != ordered.end()) {
      const OrderedList &o = it->second;
      if (o.from == raw && o.haveorder == have && (!have || (samekey(o.orderkey, ok) && settled(ok)))) return o.list;
      previous = o.list->names;
    }
  }
  std::lock_guard<std::mutex> m(mergelock);
  CategoryOrder order = mergeorder(dir, raw->names, previous);
  auto l = std::make_shared<Listing>();
  l->key = raw->key;
  l->settled = raw->settled;
  l->names = std::move(order.names);
  l->gone = std::move(order.gone);
  for (auto &n : l->names) {
    l->joined += n;
    l->joined += '\0';
  }
  have = orderstat(dir, &ok);  // the merge may have written it
  std::lock_guard<std::mutex> g(cachelock);
  ordered[type] = {raw, have, ok, l};
  return l;
}

bool compactcategories(FILE *out) {
  bool ok = true;
  for (int type : {ZTYPE_QUOTE, ZTYPE_PICTURE, ZTYPE_SOUND}) {
    const char *kind = kindname(type);
    struct stat key;
    std::string dir = contentpath(kind);
    if (stat(dir.c_str(), &key) != 0 || !S_ISDIR(key.st_mode)) continue;
    auto present = readlisting(kind, key, true, type != ZTYPE_QUOTE);
    std::vector<std::string> dropped;
    std::string error;
    if (!compactorder(dir, present->names, &dropped, &error)) {
      fprintf(out, "zorvik-server: cannot compact the %s categories: %s\n", kind, error.c_str());
      ok = false;
      continue;
    }
    for (const auto &d : dropped) fprintf(out, "%s: removed %s\n", kind, d.c_str());
    if (dropped.empty()) fprintf(out, "%s: nothing removed\n", kind);
    else fprintf(out, "%s: the categories after a removed one moved up\n", kind);
  }
  return ok;
}

std::shared_ptr<const Listing> filesof(const std::string &rel) { return listing(rel, false, false); }

bool insidecontent(const std::string &p) {
  char *real = realpath(p.c_str(), nullptr);
  bool in = real && within(real);
  free(real);
  return in;
}

bool safename(const std::string &n) {
  if (n.empty() || n.size() > (size_t)MAXNAME) return false;
  if (n[0] == '.') return false;
  if (n.find("..") != std::string::npos) return false;
  for (unsigned char c : n) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

size_t randomindex(size_t n) {
  thread_local std::mt19937 gen(std::random_device{}());
  return std::uniform_int_distribution<size_t>(0, n - 1)(gen);
}

int opencontent(const std::string &rel, struct stat *st) {
  std::string full = contentpath(rel);
  if (!opt.followsymlinks) {
    char *real = realpath(full.c_str(), nullptr);
    if (!real) return -1;
    bool in = within(real);
    if (in) full = real;
    free(real);
    if (!in) {
      logline("%s leads out of the content folder: not served", rel.c_str());
      return -1;
    }
  }
  // The status first, so that no FIFO or device is ever opened; O_NONBLOCK for one
  // put in the file's place meanwhile.
  if (stat(full.c_str(), st) != 0) return -1;
  if (!S_ISREG(st->st_mode)) {
    logline("%s is not a regular file: not served", rel.c_str());
    return -1;
  }
  int fd = open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool readcontent(const std::string &rel, std::string *out, long long limit) {
  struct stat st;
  int fd = opencontent(rel, &st);
  if (fd < 0) return false;
  bool ok = st.st_size <= limit;
  if (ok) {
    out->assign((size_t)st.st_size, '\0');
    ok = readall(fd, out->data(), out->size(), 0);
  }
  close(fd);
  return ok;
}

int pickquote(const std::string &name, std::string *out) {
  std::string rel = "quotes/" + name;
  struct stat st;
  int fd = opencontent(rel, &st);
  if (fd < 0) return -1;
  std::shared_ptr<const FortuneIndex> ix;
  {
    std::lock_guard<std::mutex> g(cachelock);
    auto it = fortunes.find(rel);
    if (it != fortunes.end() && it->second->settled && samekey(it->second->key, st)) ix = it->second;
  }
  if (!ix) {
    ix = readindex(fd, st);
    std::lock_guard<std::mutex> g(cachelock);
    if (fortunes.size() >= MAXCACHED) fortunes.clear();
    if (ix) fortunes[rel] = ix;
  }
  int rc = -1;
  if (ix && ix->spans.empty()) {
    rc = 0;
  } else if (ix) {
    Span s = ix->spans[randomindex(ix->spans.size())];
    std::string raw(s.length, '\0');
    if (readall(fd, raw.data(), raw.size(), s.offset)) {
      auto q = quotesof(raw);  // one entry: the span holds no separator line
      if (!q.empty()) {
        *out = q[0];
        rc = 1;
      }
    }
  }
  close(fd);
  return rc;
}
