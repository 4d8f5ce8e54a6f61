/*
 * Remembers content the user does not want again, as SHA-256 digests in two tab-separated text
 * files: the banned digests, and pairs that tie an installed file's digest to that of the download
 * it came from. A ban digests the files shown, adds the downloads paired with them and saves; a
 * check digests a file or text and looks it up. Both files share one lock file. A change must run
 * load(true), add and save on the same object, which keeps the lock until it is destroyed; plain
 * lookups load without it.
 */
#include "history/neveragain.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"

namespace fs = std::filesystem;

namespace {

const char kLock[] = "lock";
// Both tables are indexed by the list's kind, so their entries must stay in the same order as each
// other and as the kinds.
const char *const kFile[] = {"banned", "sources"};
const char *const kHeading[] = {"zorvik never again 1", "zorvik never again sources 1"};

// Two lower-case digits for each byte, high half first: 0xa3 becomes a3. A 32-byte digest thus
// gives the 64 characters that plainhash asks for.
std::string hex(const unsigned char *d, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// The whole file; false with errno set when it cannot be read.
bool readall(const std::string &path, std::string *out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char chunk[1 << 16];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, and load puts the reason for the failed read into its error text.
      int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    out->append(chunk, (size_t)n);
  }
  close(fd);
  return true;
}

// Capitals are refused because digests are compared as strings with what hex writes, which has
// none.
bool plainhash(const std::string &h) {
  if (h.size() != 64) return false;
  for (char c : h) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Letters and digits only, so that a name cannot hold the tab or line end that separates fields
// and lines.
bool plainitem(const std::string &s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s) {
    if (!isalnum((unsigned char)c)) return false;
  }
  return true;
}

// The format must take at most three strings; those it does not name are ignored. The line is cut
// at 399 characters.
void logline(const char *format, const char *a, const char *b = "", const char *c = "") {
  char line[400];
  snprintf(line, sizeof line, format, a, b, c);
  mclog(line);
}

}  // namespace

std::string contenthash(const std::string &bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
  uint8_t d[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof d, d);
  return hex(d, sizeof d);
}

// Blanks around the text do not count, so a quote that comes back with another line end still
// matches; blanks inside it do count.
std::string quotehash(const std::string &text) {
  const char *blank = " \t\r\n";
  size_t a = text.find_first_not_of(blank);
  if (a == std::string::npos) return contenthash("");
  size_t b = text.find_last_not_of(blank);
  return contenthash(text.substr(a, b - a + 1));
}

// An empty result means that the file could not be read, and callers must test for it before they
// compare or store it. Quotes go through quotehash, so that a quote read from its file and the
// same quote passed as text give one digest. The remembered digest is a single one for all items:
// two files asked for in turn push each other out and are read each time.
std::string itemcontenthash(LONG item, const std::string &hostfile) {
  if (configtbl[item].typegroup == KIND_QUOTE) {
    std::string text;
    return readall(hostfile, &text) ? quotehash(text) : "";
  }
  // Pictures may be large: read in pieces. A file digested last time and unchanged since
  // (the same file, size and modification time: the download renamed into its place, as
  // the installers of full-colour pictures and of sounds do) is not read again.
  static struct {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    std::string hash;
  } last = {};
  int fd = open(hostfile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  // Asked of the open descriptor, not of the name, so the identity compared and kept belongs to
  // the very file that is read, even if another is renamed over the name meanwhile.
  bool known = fstat(fd, &st) == 0;
  if (known && !last.hash.empty() && st.st_dev == last.dev && st.st_ino == last.ino && st.st_size == last.size &&
      st.st_mtim.tv_sec == last.mtime.tv_sec && st.st_mtim.tv_nsec == last.mtime.tv_nsec) {
    close(fd);
    return last.hash;
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  bool ok = true;
  uint8_t chunk[1 << 16];
  ssize_t n;
  while (ok && (n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      // An interrupted read is tried again; another error clears ok, which ends the loop and gives
      // no digest of half a file.
      ok = errno == EINTR;
      continue;
    }
    sha256_update(&ctx, (size_t)n, chunk);
  }
  close(fd);
  if (!ok) return "";
  uint8_t d[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof d, d);
  // Without the file's identity the remembered digest is emptied, or it would stand beside the
  // identity of an earlier file. The caller gets the new digest either way.
  last.hash = known ? hex(d, sizeof d) : "";
  if (known) {
    last.dev = st.st_dev;
    last.ino = st.st_ino;
    last.size = st.st_size;
    last.mtime = st.st_mtim;
  }
  return hex(d, sizeof d);
}

NeverAgainList::NeverAgainList(std::string folder, Kind kind)
    : folder_(std::move(folder)), path_(folder_ + "/" + kFile[kind]), kind_(kind) {}

NeverAgainList::~NeverAgainList() {
  if (lockFd_ >= 0) close(lockFd_);  // also ends the lock
}

// With change set, the lock is taken before the file is read, so another process cannot save
// between this load and the save that follows. Without it nothing is created or locked. A missing
// file is an empty list and a success. After false, error() has the reason and the list must not
// be saved, as that would replace the file with what little is in memory.
bool NeverAgainList::load(bool change) {
  lines_.clear();
  error_.clear();
  std::error_code ec;
  if (change) {
    // The result is not looked at: if the folder is still missing, opening the lock file below
    // fails and supplies the reason.
    fs::create_directories(folder_, ec);
    lockFd_ = open((folder_ + "/" + kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
      error_ = strerror(errno);
      return false;
    }
    while (flock(lockFd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = strerror(errno);
        return false;
      }
    }
  }
  std::string text;
  if (!readall(path_, &text)) {
    if (errno == ENOENT) return true;  // none yet: empty
    error_ = strerror(errno);
    return false;
  }
  std::istringstream in(text);
  std::string line;
  // An empty file has no heading either and is refused the same way.
  if (!std::getline(in, line) || line != kHeading[kind_]) {
    // Not this client's list (or its heading was damaged): written over, it would be lost.
    error_ = "it is not a never-again list";
    return false;
  }
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    // A line this code did not write (an edit by hand) is not followed.
    if (f.size() != 3 || !plainitem(f[0]) || !plainhash(f[1])) continue;
    // The third field depends on the kind: the download's digest in a sources line, a time in
    // decimal digits in a banned one. A banned line with -5 there is skipped, and a skipped line
    // is gone from the file after the next save.
    if (kind_ == kSources ? !plainhash(f[2]) : f[2].find_first_not_of("0123456789") != std::string::npos) continue;
    lines_.push_back(f);
  }
  return true;
}

bool NeverAgainList::has(const std::string &item, const std::string &hash) const {
  for (const auto &l : lines_) {
    if (l[0] == item && l[1] == hash) return true;
  }
  return false;
}

// One installed digest can have several downloads, since add tells sources lines apart by their
// third field too.
std::vector<std::string> NeverAgainList::downloads(const std::string &item, const std::string &installed) const {
  std::vector<std::string> out;
  for (const auto &l : lines_) {
    if (l[0] == item && l[1] == installed) out.push_back(l[2]);
  }
  return out;
}

// Changes only the list in memory and returns how many old lines went. Lines stand oldest first.
// With most at 3 and A, B, C listed, adding D drops A and returns 1; adding B again then gives C,
// D, B and returns 0. A banned line counts as known whatever its time, and keeps the time it had.
size_t NeverAgainList::add(const std::string &item, const std::string &hash, const std::string &third, int64_t time,
                           size_t most) {
  for (size_t i = 0; i < lines_.size(); i++) {
    if (lines_[i][0] == item && lines_[i][1] == hash && (kind_ == kBanned || lines_[i][2] == third)) {
      // Known already: a pair seen again moves to the newest end, so the bound drops the
      // pictures not seen for longest.
      std::vector<std::string> l = lines_[i];
      lines_.erase(lines_.begin() + (long)i);
      lines_.push_back(l);
      return 0;
    }
  }
  lines_.push_back({item, hash, kind_ == kBanned ? std::to_string((long long)time) : third});
  size_t dropped = 0;
  // More than one line can go, because the loaded file may already be over the bound: five lines
  // and a most of 3 make six with the new one, and three are dropped.
  while (lines_.size() > most) {
    lines_.erase(lines_.begin());
    dropped++;
  }
  return dropped;
}

bool NeverAgainList::save() {
  std::string text = std::string(kHeading[kind_]) + "\n";
  for (const auto &l : lines_) text += l[0] + "\t" + l[1] + "\t" + l[2] + "\n";
  if (!DosWriteFileAtomic(path_, text, 0600)) {
    error_ = strerror(errno);
    return false;
  }
  return true;
}

std::string neveragainfolder() {
  char name[200];
  snprintf(name, sizeof name, "%sneveragain", DIRECTORY);
  return DosHostPath(name);
}

int neveragainban(LONG item, const std::string &hostfile) {
  return neveragainban(item, std::vector<std::string>{hostfile});
}

// All or nothing: each file is digested before the list is opened, so one unreadable picture of
// several leaves the list untouched. Returns 0 when the ban is on the disk, else 1 after an
// activity line.
int neveragainban(LONG item, const std::vector<std::string> &hostfiles) {
  const char *name = configtbl[item].itemname;
  std::vector<std::string> shown;
  for (const auto &f : hostfiles) {
    shown.push_back(itemcontenthash(item, f));
    if (shown.back().empty()) {
      logline("The %s shown now cannot be read in %.200s: it is not put on the never-again list.", name, f.c_str());
      return 1;
    }
  }
  std::string folder = neveragainfolder();
  NeverAgainList list(folder, NeverAgainList::kBanned);
  if (!list.load(true)) {
    logline("The never-again list %.200s cannot be read (%.80s): it is left as it is, and the %s stays.",
            list.path().c_str(), list.error().c_str(), name);
    return 1;
  }
  // The download a picture was installed from is banned with it; the next fetch checks
  // the download.
  std::vector<std::string> hashes;
  NeverAgainList sources(folder, NeverAgainList::kSources);
  // Read without the lock on purpose: list holds it already, and flock treats a second open of the
  // same lock file as another holder, so load(true) here would wait for itself without end. If the
  // pairs cannot be read, only the shown files are banned.
  bool paired = sources.load(false);
  for (const auto &hash : shown) {
    hashes.push_back(hash);
    if (paired) {
      for (const auto &d : sources.downloads(name, hash)) hashes.push_back(d);
    }
  }
  size_t dropped = 0;
  // Two monitors' pictures with one paired download each make four additions here.
  for (const auto &h : hashes) dropped += list.add(name, h, "", unixtime(), NEVERAGAIN_MOST);
  if (!list.save()) {
    logline("The never-again list %.200s could not be written (%.80s): the %s stays.", list.path().c_str(),
            list.error().c_str(), name);
    return 1;
  }
  if (dropped > 0) {
    char line[200];
    snprintf(line, sizeof line, "The never-again list holds %d entries: the oldest %ld went.", NEVERAGAIN_MOST,
             (long)dropped);
    mclog(line);
  }
  return 0;
}

// Takes a list that is already loaded, so one load can serve many files. An empty list answers
// without reading the file, and a file that cannot be read counts as not banned.
bool neveragainbanned(const NeverAgainList &list, LONG item, const std::string &hostfile) {
  if (list.size() == 0) return false;
  std::string hash = itemcontenthash(item, hostfile);
  return !hash.empty() && list.has(configtbl[item].itemname, hash);
}

// A list that cannot be loaded counts as banning nothing, without an activity line.
bool neveragainbanned(LONG item, const std::string &hostfile) {
  NeverAgainList list(neveragainfolder(), NeverAgainList::kBanned);
  return list.load(false) && neveragainbanned(list, item, hostfile);
}

// Sets *hash before the first return, so the caller has the digest whatever the answer. Doubt lets
// the content through: an unreadable list or an empty digest gives false. When text is given,
// hostfile is not read.
bool neveragainrefused(LONG item, const char *hostfile, const char *text, int attempt, std::string *hash) {
  const char *name = configtbl[item].itemname;
  *hash = text ? quotehash(text) : itemcontenthash(item, hostfile);
  std::error_code ec;
  std::string folder = neveragainfolder();
  if (!fs::exists(folder, ec)) return false;  // nothing was ever put on it
  NeverAgainList list(folder, NeverAgainList::kBanned);
  if (!list.load(false)) {
    logline("The never-again list %.200s cannot be read (%.80s): the new %s is not checked against it.",
            list.path().c_str(), list.error().c_str(), name);
    return false;
  }
  if (hash->empty() || !list.has(name, *hash)) return false;
  char line[200];
  snprintf(line, sizeof line, "The %s from the server is on the never-again list (try %d of %d).", name, attempt,
           NEVERAGAIN_TRIES);
  mclog(line);
  return true;
}

void neveragaingaveup(LONG item, int tries) {
  char line[200];
  snprintf(line, sizeof line, "%d tries brought only content on the never-again list: the %s shown now stays.", tries,
           configtbl[item].itemname);
  mclog(line);
}

// Here download is a digest and installedhost a path. The two digests differ when installing
// changed the bytes; when they are equal, a ban of the installed file already covers the download
// and no pair is needed.
void neveragainsource(LONG item, const std::string &download, const std::string &installedhost) {
  std::string installed = itemcontenthash(item, installedhost);
  if (download.empty() || installed.empty() || installed == download) return;
  // Only a ban needs it: a failure costs the ban of the download, never the fetch.
  NeverAgainList sources(neveragainfolder(), NeverAgainList::kSources);
  if (!sources.load(true)) return;
  // The 0 is not stored, as a sources line has the download's digest where a banned one has its
  // time.
  sources.add(configtbl[item].itemname, installed, download, 0, NEVERAGAIN_SOURCES);
  sources.save();
}
