// First start: lay out drive C as an installer would have.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos.h"

static APIRET makeDirs(const std::string &path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      cur = path.substr(0, i);
      if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return DosErrorFromErrno(errno);
    }
  }
  return NO_ERROR;
}

APIRET DosProvisionDriveC() {
  std::string root = DosDriveRoot('C');
  if (root.empty()) return ERROR_INVALID_DRIVE;
  struct stat st;
  if (stat(root.c_str(), &st) == 0) return NO_ERROR;  // not the first start
  APIRET rc = makeDirs(root + "/Zorvik");
  if (rc == NO_ERROR) rc = makeDirs(root + "/os2/system");
  return rc;
}
