// Drive-letter names mapped onto host folders, Wine-style.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

// Several errno values share one code, and one without a case of its own becomes
// ERROR_OPEN_FAILED, so a failure the table does not list still comes back as an error.
APIRET DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_OPEN_FAILED;
  }
}

// A variable that is set but empty counts as unset. With only HOME=/home/u the result is
// /home/u/.local/share/zorvik; without a usable HOME, /tmp takes its place.
std::string DosZorvikHome() {
  const char *home = getenv("ZORVIK_HOME");
  if (home && *home) return home;
  const char *xdg = getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/zorvik";
  const char *h = getenv("HOME");
  return std::string(h && *h ? h : "/tmp") + "/.local/share/zorvik";
}

// An empty result means there is no such drive, and callers test for it. The letter is upper-cased
// first, so c and C read the same variable, and a mapping there overrides even the defaults of C
// and Z.
std::string DosDriveRoot(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return "";
  std::string var = "ZORVIK_DRIVE_";
  var += letter;
  const char *mapped = getenv(var.c_str());
  if (mapped && *mapped) return mapped;
  if (letter == 'C') return DosZorvikHome() + "/drive_c";
  if (letter == 'Z') return "/";
  return "";
}

// Finds the entry of dir whose name equals want, exactly or else without regard to case.
static bool matchComponent(const std::string &dir, const std::string &want, std::string &found) {
  struct stat st;
  std::string exact = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + want;
  // lstat does not follow links, so a link whose target is gone still counts as an entry. Trying
  // the exact spelling first makes it win when dir holds both "Readme" and "README".
  if (lstat(exact.c_str(), &st) == 0) {
    found = want;
    return true;
  }
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool ok = false;
  while (struct dirent *e = readdir(d)) {
    if (strcasecmp(e->d_name, want.c_str()) == 0) {
      found = e->d_name;
      ok = true;
      break;
    }
  }
  closedir(d);
  return ok;
}

std::string DosHostPath(const char *name) {
  if (!name) return "";
  std::string n(name);
  std::string base;
  size_t start = 0;
  if (n.size() >= 2 && n[1] == ':' && isalpha((unsigned char)n[0])) {
    base = DosDriveRoot(n[0]);
    if (base.empty()) return "";
    start = 2;
  } else if (!n.empty() && (n[0] == '\\' || n[0] == '/')) {
    base = DosDriveRoot('C');
  } else {
    base = "";  // relative to the current directory
  }
  std::vector<std::string> parts;
  std::string cur;
  // The extra round at i == n.size() stores the last component, which has no separator after it.
  // Empty pieces are dropped, so doubled separators count as one.
  for (size_t i = start; i <= n.size(); i++) {
    if (i == n.size() || n[i] == '\\' || n[i] == '/') {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
    } else {
      cur += n[i];
    }
  }
  // Resolve component by component; ".." never climbs above a drive's root.
  std::vector<std::string> resolved;
  auto join = [&]() {
    std::string path = base;
    for (const std::string &c : resolved) {
      if (!path.empty() && path.back() != '/') path += '/';
      path += c;
    }
    return path;
  };
  bool existing = true;
  for (const std::string &p : parts) {
    if (p == "..") {
      // A relative path has no root to stop at, so a ".." with nothing left to remove is kept:
      // "a\..\..\b" becomes ../b.
      if (!resolved.empty() && resolved.back() != "..")
        resolved.pop_back();
      else if (base.empty())
        resolved.push_back("..");
      continue;
    }
    std::string comp = p;
    // After the first component without a match, the rest keep the caller's spelling and no more
    // folders are searched. A file about to be created thus gets the name it was given.
    if (existing) {
      std::string found;
      if (matchComponent(join(), p, found))
        comp = found;
      else
        existing = false;
    }
    resolved.push_back(comp);
  }
  std::string path = join();
  // A relative name that cancels out, such as "a\..", must give "." because an empty string would
  // read as failure.
  return path.empty() ? std::string(".") : path;
}

APIRET DosQuerySysInfo(ULONG first, ULONG last, void *buf, ULONG cb) {
  if (first != QSV_BOOT_DRIVE || last != QSV_BOOT_DRIVE || !buf || cb < sizeof(ULONG))
    return ERROR_INVALID_PARAMETER;
  ULONG drive = 3;
  const char *b = getenv("ZORVIK_BOOT_DRIVE");
  // Drives are numbered from A = 1, so "D" gives 68 - 65 + 1 = 4. Without a letter in the variable
  // the answer stays 3, drive C.
  if (b && isalpha((unsigned char)b[0])) drive = (ULONG)(toupper((unsigned char)b[0]) - 'A' + 1);
  memcpy(buf, &drive, sizeof drive);
  return NO_ERROR;
}

FILE *crt_fopen(const char *name, const char *mode) {
  std::string host = DosHostPath(name);
  if (host.empty()) {
    // fopen is not reached on this path, so errno has to be set here for callers that inspect it.
    errno = ENOENT;
    return nullptr;
  }
  return fopen(host.c_str(), mode);
}

int crt_remove(const char *name) {
  std::string host = DosHostPath(name);
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  return remove(host.c_str());
}
