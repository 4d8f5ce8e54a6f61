// The client's settings, loaded once at start-up, and its identity in the user profile.
#include "settings/clientconfig.h"

#include <cstdio>
#include <cstring>

#include "log/diaglog.h"
#include "platform/prf/prf.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

BOOL findfile(const char *name, FILEFINDBUF3 *ff3b) {
  HDIR hdir = HDIR_CREATE;
  ULONG count = 1;
  APIRET rc = DosFindFirst(name, &hdir, FILE_NORMAL | FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED,
                           ff3b, sizeof *ff3b, &count, FIL_STANDARD);
  if (rc != NO_ERROR) return FALSE;
  os2(DosFindClose(hdir), "Dosfindclose in findfile");
  return TRUE;
}

// The five numbers of an identity: month, seconds / 2, day, minute, year - 1980.
static void identityFrom(const FDATE &d, const FTIME &t) {
  char digits[40];
  snprintf(digits, sizeof digits, "%u%u%u%u%u", (unsigned)d.month, (unsigned)t.twosecs, (unsigned)d.day,
           (unsigned)t.minutes, (unsigned)d.year);
  strcopy(userid, sizeof userid, digits);
}

void getclientconfig(const char *cname) {
  RWConfig(DIRECTORY, sizeof DIRECTORY, "Directory", "C:\\Zorvik", cname);
  RWConfig(PORT, sizeof PORT, "Port", "1123", cname);
  RWConfig(MSERVERID, sizeof MSERVERID, "MServerID", DEFAULT_SERVER, cname);
  RWConfig(SAVELOGTODISK, sizeof SAVELOGTODISK, "SaveLogToDisk", "No", cname);
  addslash(DIRECTORY, sizeof DIRECTORY);

  userid[0] = 0;
  PrfQueryProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", "", userid, 19);
  if (strlen(userid) >= 5) return;

  ULONG bootdrive = 3;
  DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &bootdrive, sizeof bootdrive);
  char path[20];
  snprintf(path, sizeof path, "%c:\\os2\\system", (char)(bootdrive + 64));
  FILEFINDBUF3 ff3b;
  char root[4];
  snprintf(root, sizeof root, "%c:\\", (char)(bootdrive + 64));
  if (findfile(path, &ff3b)) {
    identityFrom(ff3b.fdateLastWrite, ff3b.ftimeLastWrite);
  } else {
    // No system folder: the boot drive's own folder is the next stable stamp; its
    // root has no directory entry to search, so its status is read directly.
    FILESTATUS3 fs;
    if (DosQueryPathInfo(root, FIL_STANDARD, &fs, sizeof fs) == NO_ERROR) {
      identityFrom(fs.fdateLastWrite, fs.ftimeLastWrite);
    } else {
      // Nothing on disk to go by: the present moment, kept from now on in the profile.
      DATETIME dt;
      DosGetDateTime(&dt);
      FDATE d = {dt.day, dt.month, (USHORT)(dt.year >= 1980 ? dt.year - 1980 : 0)};
      FTIME t = {(USHORT)(dt.seconds / 2), dt.minutes, dt.hours};
      identityFrom(d, t);
    }
  }
  PrfWriteProfileString(HINI_USERPROFILE, "NET1197X", "ATTACH1", userid);
}
