// The background picture installer: the desktop is always pointed at a file name
// other than the one it showed before, so it notices the change.
#include "install/installpicture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install/jpegmain.h"
#include "platform/dos/dos.h"
#include "platform/wps/wps.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

LONG installpicturefile(LONG item, char *infile, LONG tileflag) {
  (void)tileflag;  // the desktop takes the picture as it is
  char base[9];
  char plainname[200];
  char aname[200];
  char *destname;
  char *othername;
  char tmpname[210];
  char setup[420];
  APIRET rc;

  strcopy(base, sizeof base, configtbl[item].itemname);
  snprintf(plainname, sizeof plainname, "%s%s.bmp", DIRECTORY, base);
  base[0] = 'A';
  snprintf(aname, sizeof aname, "%s%s.bmp", DIRECTORY, base);

  if (exist(plainname)) {
    destname = aname;
    othername = plainname;
  } else {
    destname = plainname;
    othername = aname;
  }

  rc = DosDelete(destname);
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) return (LONG)rc;

  // The bitmap is written beside its name and takes the name only when complete, and
  // the picture shown so far goes only after that: a kill or a crash at any moment
  // leaves the last installed picture, never a torn one.
  snprintf(tmpname, sizeof tmpname, "%s.new", destname);
  const char *jargv[8] = {"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", infile, tmpname, ""};
  if (jpegmain(7, jargv) == 0) {
    rc = DosReplaceFile(tmpname, destname);
    if (rc != NO_ERROR) {
      crt_remove(tmpname);
      return (LONG)rc;
    }
    crt_remove(infile);
  } else {
    // Not a JPEG (or not readable as one): the file goes in unchanged.
    crt_remove(tmpname);
    errno = 0;
    rc = DosReplaceFile(infile, destname);
    if (rc != NO_ERROR) {
      // The C library's number for the failure; the rename's own code when the
      // library left none, so that a failed rename never reads as success.
      return errno != 0 ? (LONG)errno : (LONG)rc;
    }
  }
  DosDelete(othername);

  strcopy(infile, 200, destname);

  // "BACKGROUND=" and the name; ';', ',' and '^' in the name are marked with '^' so
  // that the setup string keeps the whole name as one value.
  size_t n = strlen("BACKGROUND=");
  memcpy(setup, "BACKGROUND=", n);
  for (const char *p = destname; *p != '\0' && n + 2 < sizeof setup; p++) {
    if (*p == ';' || *p == ',' || *p == '^') setup[n++] = '^';
    setup[n++] = *p;
  }
  setup[n] = '\0';
  HOBJECT hobj = WinQueryObject("<WP_DESKTOP>");
  if (hobj == 0 || !WinSetObjectData(hobj, setup)) return INSTALL_FILEONLY;
  return 0;
}
