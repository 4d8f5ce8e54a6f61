// The never-again list: contents the user never wants to see or hear again (zorvik
// --never-again ITEM), each item's by the SHA-256 of its bytes (a quote's by its text).
// A fetch that brings one of them asks the server again, a few times at most, and never
// installs it; the favourites skip them.
//
// The list lives in the data directory's neveragain folder (DIRECTORY\neveragain\banned),
// replaced whole through a temporary file and a rename as the history's index is, under
// a lock for the writers. Beside it, `sources` pairs a picture as it was installed (the
// bitmap the conversion made of a JPEG) with the download it came from, so that a ban of
// the installed picture also bans the download.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os2def.h"

// Fetches of one item in a row that may bring content on the list before the one shown
// now stays.
#define NEVERAGAIN_TRIES 3
// Entries the list holds in all (the oldest go first beyond it), and installed
// pictures whose download is remembered.
#define NEVERAGAIN_MOST 10000
#define NEVERAGAIN_SOURCES 2000

// The SHA-256 of bytes, in 64 lowercase hexadecimal digits.
std::string contenthash(const std::string &bytes);
// The hash of an item's content in hostfile: its bytes; a quote's text without the blanks
// and line ends around it. "" when the file cannot be read.
std::string itemcontenthash(LONG item, const std::string &hostfile);
// The same for a quote's text.
std::string quotehash(const std::string &text);

struct NeverAgainEntry {
  std::string item;  // the item's name (Background, Quote, Shred, ...)
  std::string hash;  // contenthash / quotehash
  int64_t time = 0;  // when it was put on the list
};

// The list (or, with the sources heading, the installed pictures' downloads: item,
// installed hash, download hash) in one folder. A change holds the folder's lock from
// load to save.
class NeverAgainList {
 public:
  enum Kind { kBanned, kSources };
  NeverAgainList(std::string folder, Kind kind);
  ~NeverAgainList();
  NeverAgainList(const NeverAgainList &) = delete;
  NeverAgainList &operator=(const NeverAgainList &) = delete;

  // Reads the file; with change, makes the folder and takes the lock first. False when
  // the folder cannot be made, or the file is there but cannot be read or is not such a
  // list: then it is left as it is and never written (error() says why).
  bool load(bool change);
  const std::string &error() const { return error_; }
  const std::string &path() const { return path_; }
  bool has(const std::string &item, const std::string &hash) const;
  // The list: the item's entries. Sources: the download hashes paired with installed.
  std::vector<std::string> downloads(const std::string &item, const std::string &installed) const;
  // Adds an entry (a second of the same is not made); the oldest beyond most go. The
  // number that went.
  size_t add(const std::string &item, const std::string &hash, const std::string &third, int64_t time, size_t most);
  bool save();
  size_t size() const { return lines_.size(); }

 private:
  std::string folder_, path_, error_;
  Kind kind_;
  int lockFd_ = -1;
  // item, hash, and the time (banned) or the download hash (sources)
  std::vector<std::vector<std::string>> lines_;
};

// The program's use of it.

// The host folder of the list.
std::string neveragainfolder();
// Puts the item's content in hostfile on the list, and with it the download it was
// installed from where the client remembers one. 0 done; 1 it could not be (the list
// cannot be read or written, the file cannot be read): one activity line says why, and
// the list is left as it was.
int neveragainban(LONG item, const std::string &hostfile);
// The same for all of hostfiles (each monitor's picture) in one change of the list: all
// of them go on it, or (1) none.
int neveragainban(LONG item, const std::vector<std::string> &hostfiles);
// True when the content in hostfile is on the item's list (false when the list or the
// file cannot be read). For several files, a list loaded once (list.load(false)).
bool neveragainbanned(LONG item, const std::string &hostfile);
bool neveragainbanned(const NeverAgainList &list, LONG item, const std::string &hostfile);

// The fetches, after the content arrived and before it is installed: hostfile (a picture
// or a sound) or text (a quote) was brought by the item's try'th fetch in a row. True
// when it is on the list: then nothing of it may be installed, and a line says so.
// *hash is the content's hash (to pair with the installed picture).
bool neveragainrefused(LONG item, const char *hostfile, const char *text, int attempt, std::string *hash);
// After the last refused try: the line that the content shown now stays.
void neveragaingaveup(LONG item, int tries);
// After a picture was installed from the download whose hash is download: remembers
// the pair when the installed file (installedhost) differs from it.
void neveragainsource(LONG item, const std::string &download, const std::string &installedhost);
