#include "server/requests.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "server/content.h"
#include "server/server.h"

namespace {

std::mutex catlock;  // serialises category creation (the count limit)
std::atomic<unsigned> serial{0};

// Temporary files are ".upload-HOST-PID-SERIAL".
const char UPLOADPREFIX[] = ".upload-";
// A donated name is reserved in its folder while its upload runs: a symbolic link
// ".reserve-NAME" whose target is "HOST-PID", the reserving process. Made atomically and
// never replaced, it holds the name against every server over the folder; one left by a
// process of this host that has ended is removed at the next start, as the temporaries
// are.
const char RESERVEPREFIX[] = ".reserve-";

// ---- the host an upload entry belongs to

// Several machines (or containers) may serve one folder, and a process id means something
// only where it was given out: HOST is the machine id, the boot id and the inode of the
// PID namespace ("MACHINE.BOOT.NS", no "-" in it). A new PID namespace keeps the first two.
std::string readfirstline(const char *path) {
  char buf[128] = "";
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
  if (fd >= 0) close(fd);
  std::string out;
  for (ssize_t i = 0; i < n && buf[i] != '\n'; i++)
    if (isalnum((unsigned char)buf[i])) out += buf[i];  // the boot id's dashes go
  return out.empty() ? "0" : out;
}

const std::string &thishost() {
  static const std::string host = [] {
    std::string machine = readfirstline("/etc/machine-id");
    if (machine == "0") machine = readfirstline("/var/lib/dbus/machine-id");
    struct stat ns;
    unsigned long long nsino = stat("/proc/self/ns/pid", &ns) == 0 ? (unsigned long long)ns.st_ino : 0;
    return machine + "." + readfirstline("/proc/sys/kernel/random/boot_id") + "." + std::to_string(nsino);
  }();
  return host;
}

// Who made an entry: its host and process id, read from "HOST-PID" followed by rest
// (the temporaries' "-SERIAL"); false when text is not of that form.
bool ownerof(const char *text, bool serialfollows, std::string *host, long *pid) {
  const char *dash = strchr(text, '-');
  if (!dash || dash == text) return false;
  char *end = nullptr;
  errno = 0;
  long p = strtol(dash + 1, &end, 10);
  if (errno || end == dash + 1 || p <= 0 || p > 0x7fffffff) return false;
  if (serialfollows ? *end != '-' : *end != 0) return false;
  host->assign(text, (size_t)(dash - text));
  *pid = p;
  return true;
}

// ---- files of uploads

// Opens the folder content/a/b/..., making what is missing, as real folders only:
// a link in the way (ELOOP) or a file (ENOTDIR) never redirects an upload.
// -1 with errno set on failure, and *at the folder that failed.
int openuploaddir(std::initializer_list<const char *> parts, std::string *at) {
  int fd = open(opt.content.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  at->clear();
  for (const char *part : parts) {
    if (fd < 0) break;
    if (!at->empty()) *at += '/';
    *at += part;
    int next = -1;
    if (mkdirat(fd, part, 0755) == 0 || errno == EEXIST)
      next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    struct stat st;
    if (next < 0 && err == ENOTDIR && fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      err = ELOOP;  // say which: a link, not a file
    close(fd);
    errno = err;
    fd = next;
  }
  return fd;
}

const char *whyuploaddir(int err) { return err == ELOOP ? "it is a symbolic link" : strerror(err); }

// A new temporary file in the folder dirfd; -1 with errno set on failure.
int opentemp(int dirfd, char *name, size_t size) {
  snprintf(name, size, "%s%s-%d-%u", UPLOADPREFIX, thishost().c_str(), (int)getpid(), serial++);
  return openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// ---- requests

void sendfilereply(Conn &c, const std::string &rel, bool infoblock) {
  struct stat st;
  int fd = opencontent(rel, &st);
  if (fd < 0 || st.st_size > INT32_MAX) {
    if (fd >= 0) close(fd);
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  sendblock(c, ST_OK);
  if (infoblock) sendblock(c, 0);
  sendbulkheader(c, st.st_size);
  c.filefd = fd;
  c.filesize = st.st_size;
  c.fileref = rel;
}

void doquote(Conn &c, int cat) {
  auto cats = categories(ZTYPE_QUOTE);
  std::string text;
  bool inlist = cat >= 1 && cat <= (int)cats->names.size();
  // A removed category keeps its place in the list as an empty one.
  int rc = !inlist ? -1 : cats->gone[cat - 1] ? 0 : pickquote(cats->names[cat - 1], &text);
  if (rc <= 0) {
    sendblock(c, rc == 0 ? ST_EMPTY : ST_NOTAVAILABLE);
    return;
  }
  sendblock(c, ST_OK);
  sendbulk(c, text);
}

void dofile(Conn &c, int type, int cat) {
  auto cats = categories(type);
  if (cat < 1 || cat > (int)cats->names.size()) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  std::string dir = std::string(kindname(type)) + "/" + cats->names[cat - 1];
  auto files = filesof(dir);
  if (files->names.empty()) {
    sendblock(c, type == ZTYPE_PICTURE ? ST_EMPTYPICTURE : ST_EMPTYSOUND);
    return;
  }
  sendfilereply(c, dir + "/" + files->names[randomindex(files->names.size())], type == ZTYPE_PICTURE);
}

void dotext(Conn &c, const char *name) {
  std::string text;
  if (!readcontent(name, &text, MAXQUOTEFILE)) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  sendblock(c, ST_OK);
  sendbulk(c, text);
}

void dotrailer(Conn &c) {
  std::string text;
  if (!readcontent("trailer.txt", &text, 65536)) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  size_t nl = text.find_first_of("\r\n");
  if (nl != std::string::npos) text.resize(nl);
  sendblock(c, ST_OK, 0, 0, text.c_str());
}

void docatlist(Conn &c, int type) {
  if (!kindname(type)) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  auto cats = categories(type);
  sendblock(c, ST_OK, (int)cats->names.size());
  sendbulk(c, cats->joined);
}

void doaddcategory(Conn &c, int type, const std::string &name) {
  const char *kind = kindname(type);
  if (!kind || name.size() < 2 || !safename(name)) {
    logline("%s: category name refused", c.peer);
    sendblock(c, ST_UNABLE);
    return;
  }
  std::lock_guard<std::mutex> g(catlock);
  if (categories(type)->names.size() >= (size_t)MAXCATEGORIES) {
    logline("%s: category %s refused: %d %s categories already", c.peer, name.c_str(), MAXCATEGORIES, kind);
    sendblock(c, ST_UNABLE);
    return;
  }
  // The new category goes where the listing will look: inside the content folder.
  std::string dir = contentpath(kind);
  if ((mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) || (!opt.followsymlinks && !insidecontent(dir))) {
    logline("%s: category %s refused: %s/ is missing or leads out of the content folder", c.peer, name.c_str(),
            kind);
    sendblock(c, ST_UNABLE);
    return;
  }
  std::string p = dir + "/" + name;
  bool made;
  if (type == ZTYPE_QUOTE) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    made = fd >= 0;
    if (fd >= 0) close(fd);
  } else {
    made = mkdir(p.c_str(), 0755) == 0;
  }
  if (!made) {
    int err = errno;
    logline("%s: category %s refused: %s", c.peer, name.c_str(),
            err == EEXIST ? "one of that name exists already" : strerror(err));
    sendblock(c, ST_UNABLE);
    return;
  }
  logline("%s: added %s category %s", c.peer, kind, name.c_str());
  sendblock(c, ST_OK);
}

// Tells the donor that the name is taken; true when it is (or being uploaded here or by
// another server over the folder), in which case nothing is reserved. Otherwise the
// name is reserved for this upload (released with release()).
bool nametaken(Conn &c, int dirfd, const char *kind, const std::string &name, const std::string &key) {
  struct stat st;
  const char *why = nullptr;
  std::string reserve = RESERVEPREFIX + name;
  auto present = [&] { return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; };
  if (present()) {
    why = "the name is in incoming/";
  } else if (strcmp(kind, "quotes") != 0 && lstat(contentpath(key).c_str(), &st) == 0) {
    why = "the category holds it";
  } else if (symlinkat((thishost() + "-" + std::to_string(getpid())).c_str(), dirfd, reserve.c_str()) != 0) {
    why = errno == EEXIST ? "another client is uploading that name" : "the name cannot be reserved";
  } else if (present()) {
    // Stored by another server between the look and the reservation.
    unlinkat(dirfd, reserve.c_str(), 0);
    why = "the name is in incoming/";
  }
  if (!why) return false;
  logline("%s: donation %s refused as existing: %s", c.peer, key.c_str(), why);
  sendblock(c, ST_EXISTS, 0, 0, name.c_str());
  return true;
}

void release(int dirfd, const std::string &name) { unlinkat(dirfd, (RESERVEPREFIX + name).c_str(), 0); }

void dodonate(Conn &c, int cat, int type, const std::string &name) {
  const char *kind = kindname(type);
  auto cats = categories(type);
  if (!kind || cat < 0 || cat >= (int)cats->names.size() || !safename(name)) {
    logline("%s: donation refused (type %d, category %d)", c.peer, type, cat);
    sendblock(c, ST_UNABLE);
    return;
  }
  const std::string &catname = cats->names[cat];
  std::string at;
  int dirfd = openuploaddir({"incoming", kind, catname.c_str()}, &at);
  if (dirfd < 0) {
    int err = errno;
    logline("%s: cannot store donations: %s: %s", c.peer, at.c_str(), whyuploaddir(err));
    sendblock(c, ST_FILEERROR, err);
    return;
  }
  std::string key = std::string(kind) + "/" + catname + "/" + name;
  if (nametaken(c, dirfd, kind, name, key)) {
    close(dirfd);
    return;
  }
  Upload &u = c.upload;
  u.fd = opentemp(dirfd, u.tmp, sizeof u.tmp);
  if (u.fd < 0) {
    int err = errno;
    logline("%s: cannot create a file in incoming/%s/%s: %s", c.peer, kind, catname.c_str(), strerror(err));
    sendblock(c, ST_FILEERROR, err);
    release(dirfd, name);
    close(dirfd);
    return;
  }
  u.dirfd = dirfd;
  u.name = name;
  u.key = key;
  sendblock(c, ST_OK);
}

void docomment(Conn &c) {
  std::string at;
  int dirfd = openuploaddir({"comments"}, &at);
  if (dirfd < 0) {
    logline("%s: cannot store comments: %s: %s", c.peer, at.c_str(), whyuploaddir(errno));
    sendblock(c, ST_UNABLE);
    return;
  }
  Upload &u = c.upload;
  u.fd = opentemp(dirfd, u.tmp, sizeof u.tmp);
  if (u.fd < 0) {
    logline("%s: cannot create a file in comments/: %s", c.peer, strerror(errno));
    sendblock(c, ST_UNABLE);
    close(dirfd);
    return;
  }
  u.dirfd = dirfd;
  sendblock(c, ST_OK);
}

// Stores a received comment under a new name; false (logged) when it cannot.
void storecomment(Conn &c) {
  time_t now = time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
  char name[96];
  bool stored = false;
  // A name of an earlier run of the same process id may be there: take the next.
  for (int i = 0; i < 100 && !stored; i++) {
    snprintf(name, sizeof name, "%s-%d-%u.txt", stamp, (int)getpid(), serial++);
    stored = linkat(c.upload.dirfd, c.upload.tmp, c.upload.dirfd, name, 0) == 0;
    if (!stored && errno != EEXIST) break;
  }
  c.upload.stored = stored;
  if (stored) logline("%s: stored comment %s", c.peer, name);
  else logline("%s: comment dropped: %s", c.peer, strerror(errno));
}

// ---- leftovers of interrupted uploads

// An entry of an upload in a folder: a temporary file or a reservation, with its maker.
struct UploadEntry {
  std::string name;
  bool reservation;
  bool known;  // host and pid read from it
  std::string host;
  long pid;
  time_t changed;  // its last change (a link's own)
};

bool readentry(int dirfd, const char *name, UploadEntry *e) {
  struct stat st;
  e->name = name;
  e->host.clear();
  e->pid = 0;
  if (strncmp(name, UPLOADPREFIX, sizeof UPLOADPREFIX - 1) == 0) {
    e->reservation = false;
    e->known = ownerof(name + sizeof UPLOADPREFIX - 1, true, &e->host, &e->pid);
  } else if (strncmp(name, RESERVEPREFIX, sizeof RESERVEPREFIX - 1) == 0) {
    e->reservation = true;
    char target[256];
    ssize_t n = readlinkat(dirfd, name, target, sizeof target - 1);
    if (n < 0) return false;  // not a link: nothing a server made
    target[n] = 0;
    e->known = ownerof(target, false, &e->host, &e->pid);
  } else {
    return false;
  }
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  e->changed = st.st_mtim.tv_sec;
  return true;
}

// Why an entry is to be removed, or null to keep it. At the stop: this process's own.
// At start also those of this host's processes that have ended (or of an earlier run
// under this process id), and those of other hosts (or of no host known) whose upload
// has not changed for the stale age: a reservation counts as changed while a temporary
// file of the same maker is (its upload still comes in).
const char *whystale(const UploadEntry &e, const std::vector<UploadEntry> &all, bool atstart, time_t now) {
  bool here = e.known && e.host == thishost();
  if (here && e.pid == (long)getpid()) return "left by an interrupted upload";
  if (!atstart) return nullptr;
  if (here) return kill((pid_t)e.pid, 0) != 0 && errno == ESRCH ? "left by an interrupted upload" : nullptr;
  time_t last = e.changed;
  if (e.reservation && e.known)
    for (const UploadEntry &o : all)
      if (!o.reservation && o.known && o.host == e.host && o.pid == e.pid) last = std::max(last, o.changed);
  return now - last > opt.staleage ? "left by another host's upload unchanged for longer than --stale-age" : nullptr;
}

// Calls fn(dirfd, name) for every entry of the real folder name below parent.
template <typename Fn>
void eachentry(int parent, const char *name, Fn fn) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) fn(fd, e->d_name);
  closedir(d);
}

void sweepfolder(int parent, const char *name, const std::string &rel, bool atstart) {
  int dirfd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return;
  std::vector<UploadEntry> entries;
  eachentry(dirfd, ".", [&](int fd, const char *entry) {
    UploadEntry e;
    if (readentry(fd, entry, &e)) entries.push_back(e);
  });
  time_t now = time(nullptr);
  for (const UploadEntry &e : entries) {
    const char *why = whystale(e, entries, atstart, now);
    if (why && unlinkat(dirfd, e.name.c_str(), 0) == 0) logline("removed %s/%s, %s", rel.c_str(), e.name.c_str(), why);
  }
  close(dirfd);
}

}  // namespace

void sweepuploads(bool atstart) {
  int root = open(opt.content.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  sweepfolder(root, "comments", "comments", atstart);
  eachentry(root, "incoming", [&](int incoming, const char *kind) {
    eachentry(incoming, kind, [&](int kindfd, const char *cat) {
      sweepfolder(kindfd, cat, std::string("incoming/") + kind + "/" + cat, atstart);
    });
  });
  close(root);
}

bool uploadheaderok(const Conn &c, const Zorvikblock &h) {
  if (h.request != ST_OK) {
    logline("%s: upload not sent (status %d)", c.peer, (int)h.request);
    return false;
  }
  if (h.misc <= 0 || h.misc > opt.maxupload) {
    logline("%s: upload of %d bytes refused", c.peer, (int)h.misc);
    return false;
  }
  return true;
}

void storeupload(Conn &c, bool received) {
  Upload &u = c.upload;
  bool donation = !u.name.empty();
  if (received && fsync(u.fd) != 0) received = false;
  if (close(u.fd) != 0) received = false;
  u.fd = -1;
  if (!received) {
    if (donation) logline("%s: donation %s dropped", c.peer, u.key.c_str());
    else logline("%s: comment dropped", c.peer);
  } else if (!donation) {
    storecomment(c);
  } else if (linkat(u.dirfd, u.tmp, u.dirfd, u.name.c_str(), 0) != 0) {
    // Only a file put there by hand since the check gets here; the donor has been
    // told OK and reads nothing after the upload.
    logline("%s: donation %s dropped: %s", c.peer, u.key.c_str(), strerror(errno));
  } else {
    u.stored = true;
    logline("%s: stored donation incoming/%s", c.peer, u.key.c_str());
  }
  unlinkat(u.dirfd, u.tmp, 0);
  if (donation) release(u.dirfd, u.name);
  close(u.dirfd);
  u.dirfd = -1;
}

void answer(Conn &c, const Zorvikblock &m) {
  std::string text = m.datablock;
  c.request = m.request;
  switch (m.request) {
    case REQ_QUOTE: doquote(c, m.category); break;
    case REQ_PICTURE: dofile(c, ZTYPE_PICTURE, m.category); break;
    case REQ_SOUND: dofile(c, ZTYPE_SOUND, m.category); break;
    case REQ_ADDCATEGORY: doaddcategory(c, m.category, text); break;
    case REQ_DONATE: dodonate(c, m.category, m.misc, text); break;
    case REQ_NEWS: dotext(c, "news.txt"); break;
    case REQ_TIPS: dotext(c, "tips.txt"); break;
    case REQ_COMMENT: docomment(c); break;
    case REQ_PING: sendblock(c, ST_OK); break;
    case REQ_CATLIST: docatlist(c, m.category); break;
    case REQ_TRAILER: dotrailer(c); break;
    default:
      logline("%s: unknown request %d", c.peer, (int)m.request);
      sendblock(c, ST_UNABLE);
      break;
  }
}
