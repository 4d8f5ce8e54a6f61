/*
 * Tries one path on drive after drive by rewriting the first character of the caller's buffer,
 * which is left at the drive found or at Y.
 */
#include "install/drivescan.h"

#include "platform/dos/dos.h"

LONG drivescan(char *destname) {
  FILEFINDBUF3 findbuf;
  APIRET rc = ERROR_FILE_NOT_FOUND;
  for (char drive = 'C'; drive <= 'Y'; drive++) {
    HDIR hdir = HDIR_SYSTEM;
    ULONG count = 1;
    destname[0] = drive;
    rc = DosFindFirst(destname, &hdir, FILE_NORMAL | FILE_HIDDEN | FILE_SYSTEM, &findbuf, sizeof findbuf, &count,
                      FIL_STANDARD);
    if (rc == NO_ERROR) {
      DosFindClose(hdir);
      return -1;
    }
  }
  return (LONG)rc;
}
