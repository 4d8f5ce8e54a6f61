// The history of each item: copies of its last contents (the picture, the sound, the
// quote's text) with the time and the category, under the data directory, so that an
// earlier one can be put back without the server.
//
// One folder per item (DIRECTORY\history\<item>\): a file per entry and an index that
// names them, written whole through a temporary file and a rename. A kill at any moment
// leaves the old index or the new one; a file the index does not name (a copy whose
// index never came, a temporary file) is removed at the next change. With a picture per
// monitor an entry holds each monitor's picture, named on lines of their own below it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os2def.h"

// Entries per item when HistorySize is missing or not a number; the most it may say.
#define HISTORY_DEFAULTSIZE 20
#define HISTORY_MOSTSIZE 1000
// Bytes of one item's copies together; the oldest go first beyond it.
#define HISTORY_MAXBYTES (256u << 20)

// One monitor's picture of an entry.
struct HistoryPart {
  std::string monitor;   // the monitor's name
  std::string file;      // the copy's name in the item's folder
  std::string category;  // the category's name as the client knew it
};

struct HistoryEntry {
  long seq = 0;          // grows by one with each entry; names its file
  int64_t time = 0;      // seconds since 1970 when it came
  std::string file;      // the copy's name in the item's folder (the first monitor's)
  std::string category;  // the category's name as the client knew it
  // With a picture per monitor, each monitor's (the first one's is file); else empty.
  std::vector<HistoryPart> monitors;
};

// A monitor's picture for an entry.
struct HistoryCopy {
  std::string monitor;
  std::string hostfile;  // the installed picture (see addFile)
  std::string ext;       // the entry's file name ending, with its dot
  std::string category;  // "": the one this monitor had in the newest entry
};

// One item's folder. Changes hold a lock on the folder (another client process may
// change it too) from load to save.
class ItemHistory {
 public:
  explicit ItemHistory(std::string folder);
  ~ItemHistory();
  ItemHistory(const ItemHistory &) = delete;
  ItemHistory &operator=(const ItemHistory &) = delete;

  // Creates the folder when asked, locks it and reads the index. Entries whose copy is
  // gone are left out. False when the folder cannot be made or read.
  bool load(bool create);
  const std::vector<HistoryEntry> &entries() const { return entries_; }
  // The entry shown now (the newest unless one was put back); -1 when none.
  int currentIndex() const;
  // Adds data as the newest entry and the current one (file name <seq><ext>), then
  // drops the oldest beyond size entries or maxBytes bytes (the new one always stays).
  bool add(const std::string &data, const std::string &ext, int64_t time, const std::string &category, size_t size,
           uint64_t maxBytes);
  // The same with a file's bytes: the entry is a second name (a hard link) of hostfile,
  // so it must be a file whose owner never rewrites it in place (the installers replace
  // their files by renaming, after forcing the new bytes onto the disk); a copy where
  // the folder takes no link.
  bool addFile(const std::string &hostfile, const std::string &ext, int64_t time, const std::string &category,
               size_t size, uint64_t maxBytes);
  // An entry of a picture per monitor, each a file as addFile takes it: named
  // <seq><ext> for the first, <seq>m<k><ext> for the others.
  bool addFiles(const std::vector<HistoryCopy> &copies, int64_t time, size_t size, uint64_t maxBytes);
  // Makes the entry with seq the current one.
  bool setCurrent(long seq);
  // Leaves the entry with seq out; its copy goes at the next save (setCurrent).
  void forget(long seq);
  std::string path(const HistoryEntry &e) const { return folder_ + "/" + e.file; }
  std::string path(const HistoryPart &p) const { return folder_ + "/" + p.file; }
  const std::string &folder() const { return folder_; }

 private:
  HistoryEntry next(const std::string &ext, int64_t time, const std::string &category) const;
  bool record(const HistoryEntry &e, size_t size, uint64_t maxBytes);
  bool save();
  void removeUnnamed();

  std::string folder_;
  int lockFd_ = -1;
  long current_ = -1;
  long nextSeq_ = 1;
  std::vector<HistoryEntry> entries_;
};

// The program's use of it.

// HistorySize from the settings file: 0 (off) to HISTORY_MOSTSIZE.
size_t historysize();
// The host folder of item's history.
std::string historyfolder(LONG item);
// Keeps a copy of the item's new content: hostfile's bytes (the installed file, which
// the entry shares: see addFile), or text for a quote. A failure costs only the history
// entry and is one activity line. The copy's host path, "" when none was kept.
std::string historyrecord(LONG item, const char *hostfile, const char *text, const char *category);
// A monitor's picture for historyrecordmonitors.
struct HistoryMonitorFile {
  std::string monitor;
  std::string hostfile;
  std::string category;  // "" when this change did not bring it (the monitor kept its picture)
};
// Keeps the pictures of all monitors as one entry, so that going back puts each monitor's
// back. As historyrecord; the first monitor's copy.
std::string historyrecordmonitors(LONG item, const std::vector<HistoryMonitorFile> &files);
