// Files and directory search on host paths.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace {

// Maps OS/2-style file calls onto POSIX descriptors and directory streams. Host paths come from
// DosHostPath, and an empty result ends the call with ERROR_PATH_NOT_FOUND. DosOpen and
// DosFindFirst enter a descriptor or stream in a table under a numeric handle; later calls look it
// up there until DosClose or DosFindClose removes it. One mutex guards both tables and their
// counters. The functions at the end that take host paths skip the tables: they report through
// errno and replace files by writing a temporary beside the target, syncing it and renaming it.
std::mutex tableLock;
std::map<HFILE, int> files;  // handle -> descriptor
HFILE nextFile = 1;

// Takes tableLock itself, and std::mutex is not recursive, so a caller must not already hold it.
// The lock is released on return, so the reads and writes that follow do not hold up other
// handles.
int fdOf(HFILE hf) {
  std::lock_guard<std::mutex> g(tableLock);
  auto it = files.find(hf);
  return it == files.end() ? -1 : it->second;
}

// The year is stored as an offset from 1980 and seconds in steps of two: 2024 becomes 44, and 59
// seconds becomes 29. Earlier years are held at 0, because the subtraction would otherwise wrap in
// the unsigned field.
void toStamp(int64_t t, FDATE *d, FTIME *tm) {
  DATETIME dt;
  DosLocalTime(t, &dt);
  d->day = dt.day;
  d->month = dt.month;
  d->year = (USHORT)(dt.year >= 1980 ? dt.year - 1980 : 0);
  tm->hours = dt.hours;
  tm->minutes = dt.minutes;
  tm->twosecs = (USHORT)(dt.seconds / 2);
}

ULONG attributesOf(const std::string &name, const struct stat &st) {
  ULONG a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_READONLY;
  // Hidden follows the Unix leading-dot custom, so the result depends on the name passed in; an
  // empty name never gives FILE_HIDDEN.
  if (!name.empty() && name[0] == '.') a |= FILE_HIDDEN;
  if (!S_ISDIR(st.st_mode)) a |= FILE_ARCHIVED;
  return a;
}

template <typename T>
void fillStatus(T *out, const std::string &name, const struct stat &st) {
  toStamp(st.st_ctime, &out->fdateCreation, &out->ftimeCreation);
  toStamp(st.st_atime, &out->fdateLastAccess, &out->ftimeLastAccess);
  toStamp(st.st_mtime, &out->fdateLastWrite, &out->ftimeLastWrite);
  // The field has 32 bits, so a larger size is held at the maximum: a 5 GiB file reports
  // 4294967295 rather than a wrapped 1 GiB.
  out->cbFile = (ULONG)(st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : st.st_size);
  out->cbFileAlloc = (ULONG)((st.st_blocks * 512) > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : st.st_blocks * 512);
  out->attrFile = attributesOf(name, st);
}

// Copies share the one DIR stream, as there is no destructor. The entry in searches owns it, and
// whoever erases that entry must call closedir first.
struct Search {
  std::string dir;
  std::string pattern;
  ULONG attr;
  DIR *d;
};
std::map<HDIR, Search> searches;
HDIR nextDir = 2;

bool wanted(const std::string &name, ULONG a, ULONG allowed) {
  if (name == "." || name == "..") return false;
  // Like the original search: hidden, system and directory entries need asking for.
  ULONG special = a & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY);
  // Any special bit the caller did not allow rejects the entry. A hidden folder searched with only
  // FILE_DIRECTORY allowed still has FILE_HIDDEN left over and is skipped; read-only and archived
  // never count.
  return (special & ~allowed) == 0;
}

// Advances the stream until one entry passes the pattern, stat and attribute tests, so each call
// continues where the last one stopped. Entries come in readdir's order, unsorted. The buffer is
// written only on a match.
APIRET nextMatch(Search &s, FILEFINDBUF3 *buf) {
  while (struct dirent *e = readdir(s.d)) {
    std::string name = e->d_name;
    if (fnmatch(s.pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    struct stat st;
    std::string full = s.dir + "/" + name;
    // An entry that cannot be examined, such as a link with no target or a file deleted since
    // readdir, is passed over without ending the search.
    if (stat(full.c_str(), &st) != 0) continue;
    ULONG a = attributesOf(name, st);
    if (!wanted(name, a, s.attr)) continue;
    memset(buf, 0, sizeof *buf);
    fillStatus(buf, name, st);
    // Leaves room for the terminating zero: with CCHMAXPATHCOMP at 256, at most 255 bytes are
    // copied, which also fits the one-byte cchName.
    size_t n = name.size() < CCHMAXPATHCOMP - 1 ? name.size() : CCHMAXPATHCOMP - 1;
    memcpy(buf->achName, name.data(), n);
    buf->achName[n] = 0;
    buf->cchName = (UCHAR)(n > 255 ? 255 : n);
    return NO_ERROR;
  }
  return ERROR_NO_MORE_FILES;
}

}  // namespace

APIRET DosOpen(const char *name, HFILE *phf, ULONG *pulAction, ULONG, ULONG ulAttribute, ULONG fsOpenFlags,
               ULONG fsOpenMode, void *) {
  if (!name || !phf) return ERROR_INVALID_PARAMETER;
  std::string host = DosHostPath(name);
  if (host.empty()) return ERROR_PATH_NOT_FOUND;
  int flags = O_CLOEXEC;
  switch (fsOpenMode & 0x7) {
    case OPEN_ACCESS_WRITEONLY: flags |= O_WRONLY; break;
    case OPEN_ACCESS_READWRITE: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  struct stat st;
  bool exists = stat(host.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // The low four bits say what to do with an existing file, the next four what to do with a
  // missing one; the two are chosen independently.
  ULONG ifExists = fsOpenFlags & 0x0F, ifNew = fsOpenFlags & 0xF0;
  ULONG action;
  if (exists) {
    if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    if (ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
      flags |= O_TRUNC;
      action = FILE_TRUNCATED;
    } else {
      action = FILE_EXISTED;
    }
  } else {
    size_t slash = host.find_last_of('/');
    // A missing folder is reported before the create flag is looked at, so the caller can tell a
    // bad path from a missing file. A slash at position 0 means the root, which needs no check.
    if (slash != std::string::npos && slash > 0 && stat(host.substr(0, slash).c_str(), &st) != 0)
      return ERROR_PATH_NOT_FOUND;
    if (ifNew != OPEN_ACTION_CREATE_IF_NEW) return ERROR_FILE_NOT_FOUND;
    // O_EXCL makes the open fail if another process creates the file after the stat above, so
    // FILE_CREATED is reported only for a file this call made.
    flags |= O_CREAT | O_EXCL;
    action = FILE_CREATED;
  }
  // Used only when O_CREAT is set, and reduced by the process umask. With 0444 the descriptor
  // opened here can still write; the mode binds later opens.
  mode_t mode = (ulAttribute & FILE_READONLY) ? 0444 : 0666;
  int fd = open(host.c_str(), flags, mode);
  if (fd < 0) {
    if (errno == ENOENT) {
      // The file is missing, or a folder on its way is.
      std::string dir = host.substr(0, host.find_last_of('/') == std::string::npos ? 0 : host.find_last_of('/'));
      if (!dir.empty() && stat(dir.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    }
    return DosErrorFromErrno(errno);
  }
  std::lock_guard<std::mutex> g(tableLock);
  HFILE h = nextFile++;
  files[h] = fd;
  *phf = h;
  if (pulAction) *pulAction = action;
  return NO_ERROR;
}

// Repeats read until cb bytes have arrived or the end is met, so a count below cb with NO_ERROR
// means end of file. At the end itself the result is NO_ERROR with a count of 0. After an error
// the count still tells how much reached the buffer.
APIRET DosRead(HFILE hf, void *buf, ULONG cb, ULONG *pcbActual) {
  int fd = fdOf(hf);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  size_t done = 0;
  while (done < cb) {
    ssize_t n = read(fd, (char *)buf + done, cb - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (pcbActual) *pcbActual = (ULONG)done;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) break;
    done += (size_t)n;
  }
  if (pcbActual) *pcbActual = (ULONG)done;
  return NO_ERROR;
}

APIRET DosWrite(HFILE hf, const void *buf, ULONG cb, ULONG *pcbActual) {
  int fd = fdOf(hf);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  size_t done = 0;
  while (done < cb) {
    ssize_t n = write(fd, (const char *)buf + done, cb - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is reported as a full disk; trying again could
    // loop forever.
    if (n <= 0) {
      if (pcbActual) *pcbActual = (ULONG)done;
      return n < 0 ? DosErrorFromErrno(errno) : ERROR_DISK_FULL;
    }
    done += (size_t)n;
  }
  if (pcbActual) *pcbActual = (ULONG)done;
  return NO_ERROR;
}

APIRET DosResetBuffer(HFILE hf) {
  int fd = fdOf(hf);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  return fsync(fd) == 0 ? NO_ERROR : DosErrorFromErrno(errno);
}

// fflush must come first, since it hands the stdio buffer to the kernel; sync_file_range then
// starts writing those pages out. Offset 0 with length 0 covers the whole file. A return of 0 does
// not mean the data is on disk.
int crt_fstartwrite(FILE *f) {
  if (fflush(f) != 0) return EOF;
  sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);  // only a hint: its failure changes nothing
  return 0;
}

APIRET DosClose(HFILE hf) {
  int fd;
  {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = files.find(hf);
    if (it == files.end()) return ERROR_INVALID_HANDLE;
    fd = it->second;
    // The entry goes before the descriptor is closed, and close runs outside the lock because it
    // may block. The handle is therefore gone even when close reports an error, and a second
    // DosClose gets ERROR_INVALID_HANDLE.
    files.erase(it);
  }
  return close(fd) == 0 ? NO_ERROR : DosErrorFromErrno(errno);
}

APIRET DosQueryFileInfo(HFILE hf, ULONG level, FILESTATUS3 *info, ULONG cb) {
  if (level != FIL_STANDARD || !info || cb < sizeof *info) return ERROR_INVALID_PARAMETER;
  int fd = fdOf(hf);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  memset(info, 0, sizeof *info);
  // An open handle carries no name here, so the hidden attribute is not reported; DosQueryPathInfo
  // passes the last path component and can report it.
  fillStatus(info, "", st);
  return NO_ERROR;
}

APIRET DosQueryPathInfo(const char *name, ULONG level, FILESTATUS3 *info, ULONG cb) {
  if (level != FIL_STANDARD || !info || cb < sizeof *info) return ERROR_INVALID_PARAMETER;
  std::string host = DosHostPath(name);
  if (host.empty()) return ERROR_PATH_NOT_FOUND;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  memset(info, 0, sizeof *info);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is taken
  // as the name.
  fillStatus(info, host.substr(host.find_last_of('/') + 1), st);
  return NO_ERROR;
}

APIRET DosDelete(const char *name) {
  std::string host = DosHostPath(name);
  if (host.empty()) return ERROR_PATH_NOT_FOUND;
  struct stat st;
  // lstat looks at the entry itself, so a link to a folder is removed as a link, while a real
  // folder is refused.
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (unlink(host.c_str()) == 0) return NO_ERROR;
  if (errno == ENOENT) {
    std::string dir = host.substr(0, host.find_last_of('/') == std::string::npos ? 0 : host.find_last_of('/'));
    if (!dir.empty() && stat(dir.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  }
  return DosErrorFromErrno(errno);
}

APIRET DosMove(const char *oldname, const char *newname) {
  std::string from = DosHostPath(oldname), to = DosHostPath(newname);
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  // A move never replaces: the target must not exist (unless it is the same entry,
  // as when only the letter case changes).
  struct stat tst;
  // lstat also counts a link with no target as existing, so such a link blocks the move too.
  if (lstat(to.c_str(), &tst) == 0 && !(tst.st_ino == st.st_ino && tst.st_dev == st.st_dev))
    return ERROR_ACCESS_DENIED;
  if (rename(from.c_str(), to.c_str()) == 0) return NO_ERROR;
  return DosErrorFromErrno(errno);
}

// Renames from over to, then forces the folder's entry onto the disk; errno kept.
static bool renameSynced(const std::string &from, const std::string &to) {
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  int err = errno;
  DosSyncFolderOf(to);
  errno = err;
  return true;
}

APIRET DosReplaceFile(const char *oldname, const char *newname) {
  std::string from = DosHostPath(oldname), to = DosHostPath(newname);
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  // The new contents reach the disk before the name points at them, and the folder's
  // entry right after: neither a crash nor a power cut can leave the name on a file
  // that was never written out.
  int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0) {
      int err = errno;
      close(fd);
      return DosErrorFromErrno(err);
    }
    close(fd);
  }
  return renameSynced(from, to) ? NO_ERROR : DosErrorFromErrno(errno);
}

// The temporary lies in the target's folder because rename cannot cross file systems. mkostemp
// fills in the X's within the string, so the final name is copied out afterwards, and only on
// success. It creates the file as 0600; fchmod then sets perm exactly, without the umask.
int DosOpenTempBeside(const std::string &hostPath, std::string *tmpPath, unsigned perm) {
  std::string t = hostPath + ".XXXXXX";
  int fd = mkostemp(t.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  fchmod(fd, perm);
  *tmpPath = t;
  return fd;
}

// Takes over fd and the temporary: fd is closed whatever happens, and on failure the temporary is
// deleted with errno kept for the caller. Pass ok as false to abandon the file.
bool DosCommitTemp(int fd, const std::string &tmpPath, const std::string &hostPath, bool ok) {
  ok = ok && fsync(fd) == 0;
  // close stands on the left of && so that it runs even when ok is already false; swapping the
  // operands would leak the descriptor.
  ok = close(fd) == 0 && ok;
  ok = ok && renameSynced(tmpPath, hostPath);
  if (!ok) {
    int err = errno;
    unlink(tmpPath.c_str());
    errno = err;
  }
  return ok;
}

bool DosWriteFileAtomic(const std::string &hostPath, const std::string &data, unsigned perm) {
  std::string tmp;
  int fd = DosOpenTempBeside(hostPath, &tmp, perm);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  // A short write passes false, so the temporary is dropped and hostPath keeps its old contents.
  return DosCommitTemp(fd, tmp, hostPath, done == data.size());
}

bool DosReadFile(const std::string &hostPath, std::string *data) {
  data->clear();
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  // One byte beyond the size, so that the end is seen in the same read; a file that grew
  // meanwhile is read on to its end.
  data->resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
  size_t done = 0;
  for (;;) {
    // Growing before the read keeps the requested length above zero; a read of 0 bytes would
    // return 0 and pass for the end of the file.
    if (done == data->size()) data->resize(done * 2);
    ssize_t n = read(fd, &(*data)[done], data->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      data->clear();
      errno = err;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  data->resize(done);
  return true;
}

// Makes a rename in the folder durable, as far as the system allows: failures are not reported.
// "a" syncs ".", "/a" syncs "/", and "/x/y" syncs "/x".
void DosSyncFolderOf(const std::string &hostPath) {
  size_t slash = hostPath.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

APIRET DosFindFirst(const char *spec, HDIR *phdir, ULONG attr, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *pcFound,
                    ULONG level) {
  if (!spec || !phdir || !buf || cbBuf < sizeof *buf || level != FIL_STANDARD) return ERROR_INVALID_PARAMETER;
  std::string s(spec);
  size_t cut = s.find_last_of("\\/");
  std::string dirName, pattern;
  if (cut == std::string::npos) {
    if (s.size() >= 2 && s[1] == ':') {
      // A drive with no slash is taken from its root: "C:*.txt" becomes folder "C:\" and pattern
      // "*.txt".
      dirName = s.substr(0, 2) + "\\";
      pattern = s.substr(2);
    } else {
      dirName = ".";
      pattern = s;
    }
  } else {
    dirName = s.substr(0, cut + 1);
    pattern = s.substr(cut + 1);
  }
  if (pattern.empty()) return ERROR_NO_MORE_FILES;
  std::string dir = DosHostPath(dirName.c_str());
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  DIR *d = opendir(dir.c_str());
  if (!d) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : DosErrorFromErrno(errno);
  Search search{dir, pattern, attr, d};
  // The first match is found before a handle exists, so no lock is needed: the stream is not yet
  // in the table. If nothing matches, *phdir is untouched and a search already open under it stays
  // open.
  APIRET rc = nextMatch(search, buf);
  if (rc != NO_ERROR) {
    closedir(d);
    if (pcFound) *pcFound = 0;
    return rc;
  }
  if (pcFound) *pcFound = 1;
  std::lock_guard<std::mutex> g(tableLock);
  // Any other value is kept as the handle, and a search already open under that number is closed
  // and replaced below.
  if (*phdir == HDIR_CREATE || *phdir == 0) *phdir = nextDir++;
  auto old = searches.find(*phdir);
  if (old != searches.end()) {
    closedir(old->second.d);
    searches.erase(old);
  }
  searches[*phdir] = search;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR hdir, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *pcFound) {
  if (!buf || cbBuf < sizeof *buf) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(tableLock);
  auto it = searches.find(hdir);
  if (it == searches.end()) return ERROR_INVALID_HANDLE;
  // Runs under the lock because it moves the shared stream, which DosFindClose could otherwise
  // close meanwhile. Reaching the end leaves the search in the table; the caller still has to call
  // DosFindClose.
  APIRET rc = nextMatch(it->second, buf);
  if (pcFound) *pcFound = rc == NO_ERROR ? 1 : 0;
  return rc;
}

APIRET DosFindClose(HDIR hdir) {
  std::lock_guard<std::mutex> g(tableLock);
  auto it = searches.find(hdir);
  if (it == searches.end()) return ERROR_INVALID_HANDLE;
  closedir(it->second.d);
  searches.erase(it);
  return NO_ERROR;
}
