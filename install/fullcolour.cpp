/*
 * Decides whether the desktop gets the JPEG itself and, if so, files it under one of two
 * alternating names. keepjpeg picks the name, keepjpegas checks the data and moves it there, and
 * only then is the other name's file deleted.
 */
#include "install/fullcolour.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "platform/wps/jpegdecode.h"
#include "platform/wps/wps.h"
#include "platform/wps/x11root.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

// An item named Background gives Backgrou.jpg and Aackgrou.jpg, or Dark-Backgrou.jpg and
// Aark-Backgrou.jpg for a dark desktop.
void itempicturenames(LONG item, const char *ext, bool dark, char *plain, char *aname, size_t size) {
  char base[9];
  strcopy(base, sizeof base, configtbl[item].itemname);
  if (dark) {
    snprintf(plain, size, "%sDark-%s%s", DIRECTORY, base, ext);
    snprintf(aname, size, "%sAark-%s%s", DIRECTORY, base, ext);
    return;
  }
  snprintf(plain, size, "%s%s%s", DIRECTORY, base, ext);
  base[0] = 'A';
  snprintf(aname, size, "%s%s%s", DIRECTORY, base, ext);
}

bool fullcolour() {
  char value[20] = "";
  if (Read_Config(value, sizeof value, "BackgroundColours", CONFIGFILE)) {
    trim(value);
    for (char *p = value; *p != '\0'; p++) *p = (char)tolower((unsigned char)*p);
    if (strcmp(value, "256") == 0) return false;
    if (strcmp(value, "full") == 0) return true;
  }
  // Without a valid setting only the x11 adapter can answer false: depth 8 does, while 24 and also
  // 0 count as full colour.
  if (strcmp(WpsDesktopAdapter(), "x11") != 0) return true;
  int depth = WpsX11RootDepth();
  return depth == 0 || depth > 8;
}

LONG keepjpegas(const char *infile, const char *dest) {
  std::string data;
  if (!DosReadFile(DosHostPath(infile), &data) || !WpsIsJpeg(data)) return -1;
  // Checked before dest is deleted, so a damaged download costs no kept picture.
  if (!WpsJpegWhole(data)) {
    mclog("The new background picture is not a whole JPEG file (cut short or damaged): the desktop keeps the "
          "picture it has.");
    crt_remove(infile);
    return INSTALL_NOTWHOLE;
  }
  APIRET rc = DosDelete(dest);
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) return (LONG)rc;
  // Cleared so that a number left by an earlier call is not returned for this rename; if it stays
  // 0, the rename's own code is returned.
  errno = 0;
  rc = DosReplaceFile(infile, dest);
  if (rc != NO_ERROR) return errno != 0 ? (LONG)errno : (LONG)rc;
  return 0;
}

LONG keepjpeg(LONG item, char *infile, bool dark) {
  char plain[200], aname[200];
  itempicturenames(item, ".jpg", dark, plain, aname, sizeof plain);
  // If both names exist, the A-name's file is replaced and the plain one deleted afterwards.
  const char *dest = exist(plain) ? aname : plain;
  const char *other = dest == plain ? aname : plain;
  LONG r = keepjpegas(infile, dest);
  if (r != 0) return r;
  DosDelete(other);
  strcopy(infile, 200, dest);
  return 0;
}

void dropotherform(LONG item, bool jpeg, bool dark) {
  char plain[200], aname[200];
  itempicturenames(item, jpeg ? ".bmp" : ".jpg", dark, plain, aname, sizeof plain);
  DosDelete(plain);
  DosDelete(aname);
}
