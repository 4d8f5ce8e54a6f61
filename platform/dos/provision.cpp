// First start: lay out drive C as an installer would have.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// The sound module's full name: $ZORVIK_MCIAPI_MODULE; else the module installed
// with the program, found relative to the program's own file (so wherever the
// installation lies); else the module built with it. Empty when there is none.
static std::string soundModule() {
  const char *env = getenv("ZORVIK_MCIAPI_MODULE");
  std::string candidates[2] = {"", ZORVIK_MCIAPI_MODULE_PATH};
  if (env && *env) {
    candidates[0] = env;
    candidates[1] = "";
  } else if (*ZORVIK_MCIAPI_INSTALLED) {
    char *self = realpath("/proc/self/exe", nullptr);
    if (self != nullptr) {
      std::string dir = self;
      candidates[0] = dir.substr(0, dir.rfind('/') + 1) + ZORVIK_MCIAPI_INSTALLED;
      free(self);
    }
  }
  for (const std::string &c : candidates) {
    char *abs = c.empty() ? nullptr : realpath(c.c_str(), nullptr);
    if (abs == nullptr) continue;
    std::string module = abs;
    free(abs);
    return module;
  }
  return "";
}

// Sound support, when the sound module is installed: \mmos2\dll\mciapi.dll, a link
// to it, and an empty MMPM/2 profile \mmos2\mmpm.ini.
static APIRET provisionSound(const std::string &root) {
  std::string module = soundModule();
  if (module.empty()) return NO_ERROR;  // not installed: the client runs without sounds
  APIRET rc = makeDirs(root + "/mmos2/dll");
  if (rc != NO_ERROR) return rc;
  if (symlink(module.c_str(), (root + "/mmos2/dll/mciapi.dll").c_str()) != 0) return DosErrorFromErrno(errno);
  FILE *ini = fopen((root + "/mmos2/mmpm.ini").c_str(), "wb");
  if (ini == nullptr) return DosErrorFromErrno(errno);
  fclose(ini);
  return NO_ERROR;
}

APIRET DosProvisionDriveC() {
  std::string root = DosDriveRoot('C');
  if (root.empty()) return ERROR_INVALID_DRIVE;
  struct stat st;
  if (stat(root.c_str(), &st) == 0) return NO_ERROR;  // not the first start
  APIRET rc = makeDirs(root + "/Zorvik");
  if (rc == NO_ERROR) rc = makeDirs(root + "/os2/system");
  if (rc == NO_ERROR) rc = provisionSound(root);
  return rc;
}
