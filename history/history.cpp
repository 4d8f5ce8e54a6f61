#include "history/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

namespace fs = std::filesystem;

namespace {

const char kIndex[] = "index";
const char kLock[] = "lock";
const char kHeading[] = "zorvik history 1";

// The index is written whole beside its name and renamed over it. (A build for the
// crash test, and only that, writes it in place instead, to show that the test finds a
// writer that is not crash-safe.)
#ifdef HISTORY_INDEX_IN_PLACE
}  // namespace
bool writeindexinplace(const std::string &path, const std::string &text, unsigned perm);
namespace {
bool writeindex(const std::string &path, const std::string &text, unsigned perm) {
  return writeindexinplace(path, text, perm);
}
#else
bool writeindex(const std::string &path, const std::string &text, unsigned perm) {
  return DosWriteFileAtomic(path, text, perm);
}
#endif

// A copy's name as this code makes it: digits, then a dot and letters. Anything else
// in an index (an edited or foreign file) is not followed.
bool plainname(const std::string &name) {
  // Together with the ban on slashes below, refusing a leading dot keeps path() inside the item's
  // folder: ".." and "a/b" both fail.
  if (name.empty() || name.size() > 40 || name[0] == '.') return false;
  for (char c : name) {
    if (!isalnum((unsigned char)c) && c != '.') return false;
  }
  return true;
}

// A category name kept on one line of the index.
std::string oneline(const std::string &s) {
  std::string out;
  // A tab or line end would split the entry wrongly when load reads it back.
  for (char c : s) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  return out.substr(0, 200);
}

}  // namespace

ItemHistory::ItemHistory(std::string folder) : folder_(std::move(folder)) {}

ItemHistory::~ItemHistory() {
  if (lockFd_ >= 0) close(lockFd_);  // also ends the lock
}

bool ItemHistory::load(bool create) {
  std::error_code ec;
  if (create) fs::create_directories(folder_, ec);
  if (!fs::is_directory(folder_, ec)) return false;
  lockFd_ = open((folder_ + "/" + kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return false;
  while (flock(lockFd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  entries_.clear();
  current_ = -1;
  nextSeq_ = 1;
  std::ifstream in(folder_ + "/" + kIndex);
  if (!in) return !fs::exists(folder_ + "/" + kIndex, ec);  // no index yet: empty
  std::string line;
  if (!std::getline(in, line) || line != kHeading) return true;  // not ours: start again
  bool taken = false;  // the last entry line was taken: its monitor lines belong to it
  while (std::getline(in, line)) {
    if (line.compare(0, 8, "current ") == 0) {
      current_ = atol(line.c_str() + 8);
      continue;
    }
    std::istringstream fields(line);
    if (line.compare(0, 8, "monitor\t") == 0) {
      HistoryPart p;
      std::string word;
      std::getline(fields, word, '\t');
      if (!std::getline(fields, p.monitor, '\t') || !std::getline(fields, p.file, '\t')) continue;
      std::getline(fields, p.category);
      if (taken && plainname(p.file) && fs::is_regular_file(path(p), ec)) entries_.back().monitors.push_back(p);
      continue;
    }
    taken = false;
    HistoryEntry e;
    std::string seq, time;
    if (!std::getline(fields, seq, '\t') || !std::getline(fields, time, '\t') || !std::getline(fields, e.file, '\t'))
      continue;
    std::getline(fields, e.category);
    e.seq = atol(seq.c_str());
    e.time = atoll(time.c_str());
    if (e.seq <= 0 || !plainname(e.file) || !fs::is_regular_file(path(e), ec)) continue;
    if (e.seq >= nextSeq_) nextSeq_ = e.seq + 1;
    entries_.push_back(e);
    taken = true;
  }
  return true;
}

int ItemHistory::currentIndex() const {
  for (size_t i = 0; i < entries_.size(); i++) {
    if (entries_[i].seq == current_) return (int)i;
  }
  // When current_ matches no entry, for instance because its copy is gone, the last one stands in.
  return entries_.empty() ? -1 : (int)entries_.size() - 1;
}

bool ItemHistory::save() {
  std::string text = std::string(kHeading) + "\n";
  text += "current " + std::to_string(current_) + "\n";
  for (const auto &e : entries_) {
    text += std::to_string(e.seq) + "\t" + std::to_string((long long)e.time) + "\t" + e.file + "\t" + e.category + "\n";
    for (const auto &p : e.monitors) text += "monitor\t" + p.monitor + "\t" + p.file + "\t" + p.category + "\n";
  }
  if (!writeindex(folder_ + "/" + kIndex, text, 0600)) return false;
  removeUnnamed();
  return true;
}

void ItemHistory::removeUnnamed() {
  std::error_code ec;
  for (const auto &d : fs::directory_iterator(folder_, ec)) {
    std::string name = d.path().filename().string();
    if (name == kIndex || name == kLock) continue;
    bool named = false;
    for (const auto &e : entries_) {
      named = named || e.file == name;
      for (const auto &p : e.monitors) named = named || p.file == name;
    }
    if (!named) fs::remove_all(d.path(), ec);
  }
}

namespace {

// A second name at to for hostfile's bytes, which are on the disk already: made whole in
// one step, and its folder entry goes out with the index's. A leftover of that name (from
// a kill before its index) goes first. Where the folder takes no link (another file
// system), a copy.
bool linkorcopy(const std::string &hostfile, const std::string &to) {
  unlink(to.c_str());
  if (linkat(AT_FDCWD, hostfile.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  std::string data;
  return DosReadFile(hostfile, &data) && DosWriteFileAtomic(to, data, 0600);
}

}  // namespace

HistoryEntry ItemHistory::next(const std::string &ext, int64_t time, const std::string &category) const {
  HistoryEntry e;
  e.seq = nextSeq_;
  e.time = time;
  e.file = std::to_string(e.seq) + ext;
  e.category = oneline(category);
  return e;
}

bool ItemHistory::add(const std::string &data, const std::string &ext, int64_t time, const std::string &category,
                      size_t size, uint64_t maxBytes) {
  HistoryEntry e = next(ext, time, category);
  // The copy first: an index never names a file that is not whole.
  if (!plainname(e.file) || !DosWriteFileAtomic(path(e), data, 0600)) return false;
  return record(e, size, maxBytes);
}

bool ItemHistory::addFile(const std::string &hostfile, const std::string &ext, int64_t time,
                          const std::string &category, size_t size, uint64_t maxBytes) {
  HistoryEntry e = next(ext, time, category);
  if (!plainname(e.file) || !linkorcopy(hostfile, path(e))) return false;
  return record(e, size, maxBytes);
}

bool ItemHistory::addFiles(const std::vector<HistoryCopy> &copies, int64_t time, size_t size, uint64_t maxBytes) {
  if (copies.empty()) return false;
  HistoryEntry e = next(copies[0].ext, time, copies[0].category);
  for (size_t k = 0; k < copies.size(); k++) {
    const HistoryCopy &c = copies[k];
    HistoryPart p;
    p.monitor = oneline(c.monitor);
    p.file = std::to_string(e.seq) + (k == 0 ? "" : "m" + std::to_string(k)) + c.ext;
    p.category = oneline(c.category);
    // A monitor that kept its picture keeps the category it had.
    if (p.category.empty() && !entries_.empty()) {
      for (const auto &q : entries_.back().monitors)
        if (q.monitor == p.monitor) p.category = q.category;
    }
    // The files first: an index never names one that is not whole.
    if (!plainname(p.file) || !linkorcopy(c.hostfile, path(p))) return false;
    if (k == 0) e.category = p.category;
    e.monitors.push_back(p);
  }
  return record(e, size, maxBytes);
}

bool ItemHistory::record(const HistoryEntry &e, size_t size, uint64_t maxBytes) {
  entries_.push_back(e);
  nextSeq_++;
  current_ = e.seq;
  auto bytesOf = [this](const HistoryEntry &x) -> uint64_t {
    std::error_code ec;
    uint64_t n = 0;
    std::vector<std::string> files = {x.file};
    for (const auto &p : x.monitors)
      if (p.file != x.file) files.push_back(p.file);
    for (const auto &f : files) {
      uintmax_t b = fs::file_size(folder_ + "/" + f, ec);
      n += ec ? 0 : (uint64_t)b;
    }
    return n;
  };
  uint64_t bytes = 0;
  for (const auto &x : entries_) bytes += bytesOf(x);
  while (entries_.size() > 1 && (entries_.size() > size || bytes > maxBytes)) {
    bytes -= bytesOf(entries_.front());
    entries_.erase(entries_.begin());
  }
  return save();
}

bool ItemHistory::setCurrent(long seq) {
  // seq is not checked against the entries; an unknown one makes currentIndex fall back on the
  // newest.
  current_ = seq;
  return save();
}

void ItemHistory::forget(long seq) {
  for (size_t i = 0; i < entries_.size(); i++) {
    if (entries_[i].seq == seq) {
      entries_.erase(entries_.begin() + (long)i);
      return;
    }
  }
}

size_t historysize() {
  char text[20];
  if (!Read_Config(text, sizeof text, "HistorySize", CONFIGFILE)) return HISTORY_DEFAULTSIZE;
  trim(text);
  char *end = nullptr;
  long n = strtol(text, &end, 10);
  // "0" is valid and turns the history off; "5x" and "-1" give the default, and 5000 is cut to
  // HISTORY_MOSTSIZE.
  if (end == text || *end != 0 || n < 0) return HISTORY_DEFAULTSIZE;
  return n > HISTORY_MOSTSIZE ? HISTORY_MOSTSIZE : (size_t)n;
}

std::string historyfolder(LONG item) {
  char name[200];
  snprintf(name, sizeof name, "%shistory\\%s", DIRECTORY, configtbl[item].itemname);
  return DosHostPath(name);
}

namespace {

// A copy's file name ending: the file's own when it is plain, else ".bin".
std::string copyext(const std::string &hostfile) {
  std::string ex = fs::path(hostfile).extension().string();
  return plainname("1" + ex) ? ex : ".bin";
}

// The line for a history entry that could not be kept; err the system's reason (0: none
// known).
void tellunwritten(LONG item, const std::string &folder, int err) {
  char line[400];
  snprintf(line, sizeof line, "The history of %s could not be written in %.200s%s%.80s.", configtbl[item].itemname,
           folder.c_str(), err ? ": " : "", err ? strerror(err) : "");
  mclog(line);
}

}  // namespace

std::string historyrecord(LONG item, const char *hostfile, const char *text, const char *category) {
  size_t size = historysize();
  if (size == 0) return "";
  std::string ext = text ? ".txt" : copyext(hostfile);
  std::string folder = historyfolder(item);
  ItemHistory h(folder);
  const char *cat = category ? category : "";
  errno = 0;
  if (folder.empty() || !h.load(true) ||
      !(text ? h.add(text, ext, unixtime(), cat, size, HISTORY_MAXBYTES)
             : h.addFile(hostfile, ext, unixtime(), cat, size, HISTORY_MAXBYTES))) {
    tellunwritten(item, folder, errno);
    return "";
  }
  return h.path(h.entries().back());
}

std::string historyrecordmonitors(LONG item, const std::vector<HistoryMonitorFile> &files) {
  size_t size = historysize();
  if (size == 0 || files.empty()) return "";
  std::vector<HistoryCopy> copies;
  for (const auto &f : files)
    copies.push_back(HistoryCopy{f.monitor.empty() ? "?" : f.monitor, f.hostfile, copyext(f.hostfile), f.category});
  std::string folder = historyfolder(item);
  ItemHistory h(folder);
  errno = 0;
  if (folder.empty() || !h.load(true) || !h.addFiles(copies, unixtime(), size, HISTORY_MAXBYTES)) {
    tellunwritten(item, folder, errno);
    return "";
  }
  return h.path(h.entries().back());
}
