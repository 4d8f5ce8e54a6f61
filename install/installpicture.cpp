// The background picture installer: the desktop is always pointed at a file name
// other than the one it showed before, so it notices the change.
#include "install/installpicture.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install/fullcolour.h"
#include "install/jpegmain.h"
#include "install/lockscreen.h"
#include "log/actlog.h"
#include "platform/dos/dos.h"
#include "platform/wps/orientation.h"
#include "platform/wps/wlroots.h"
#include "platform/wps/wps.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

namespace {

// A photograph's bitmap turned upright as its EXIF orientation says (the bitmap of a
// picture without the tag is left as the conversion wrote it). False when the turned
// bitmap cannot be written.
bool turnupright(const char *jpegname, const char *bmpname) {
  int orientation = WpsJpegFileOrientation(DosHostPath(jpegname));
  if (orientation == 1) return true;
  std::string host = DosHostPath(bmpname);
  FILE *f = fopen(host.c_str(), "rb");
  if (f == nullptr) return false;
  std::string bmp;
  char chunk[1 << 16];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bmp.append(chunk, n);
  fclose(f);
  std::string turned = WpsTurnBmp8(bmp, orientation);
  return !turned.empty() && DosWriteFileAtomic(host, turned, 0644);
}

// Converts infile into destname (program names): an 8-bit bitmap written beside the
// destination, renamed into place when complete; a file that is not a JPEG goes in
// unchanged. infile is gone afterwards. 0 or the error of the failed rename.
LONG convertpicture(char *infile, const char *destname) {
  char tmpname[210];
  snprintf(tmpname, sizeof tmpname, "%s.new", destname);
  const char *jargv[8] = {"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", infile, tmpname, ""};
  if (jpegmain(7, jargv) == 0) {
    APIRET rc = turnupright(infile, tmpname) ? DosReplaceFile(tmpname, destname) : (APIRET)ERROR_DISK_FULL;
    if (rc != NO_ERROR) {
      crt_remove(tmpname);
      return (LONG)rc;
    }
    crt_remove(infile);
    return 0;
  }
  // Not a JPEG (or not readable as one): the file goes in unchanged.
  crt_remove(tmpname);
  errno = 0;
  APIRET rc = DosReplaceFile(infile, destname);
  if (rc != NO_ERROR) {
    // The C library's number for the failure; the rename's own code when the
    // library left none, so that a failed rename never reads as success.
    return errno != 0 ? (LONG)errno : (LONG)rc;
  }
  return 0;
}

// An adapter's remark for the user (what to install, or why the desktop did not take a
// picture), logged once a run.
void noteonce(const std::string &note) {
  static std::vector<std::string> noted;
  if (note.empty()) return;
  for (const auto &n : noted)
    if (n == note) return;
  noted.push_back(note);
  mclog(note.c_str());
}

// Points the desktop at the bitmap name (a program file name); false when no desktop
// took it.
bool setdesktop(const char *name) {
  // "BACKGROUND=" and the name; ';', ',' and '^' in the name are marked with '^' so
  // that the setup string keeps the whole name as one value.
  char setup[420];
  size_t n = strlen("BACKGROUND=");
  memcpy(setup, "BACKGROUND=", n);
  for (const char *p = name; *p != '\0' && n + 2 < sizeof setup; p++) {
    if (*p == ';' || *p == ',' || *p == '^') setup[n++] = '^';
    setup[n++] = *p;
  }
  setup[n] = '\0';
  HOBJECT hobj = WinQueryObject("<WP_DESKTOP>");
  bool taken = hobj != 0 && WinSetObjectData(hobj, setup);
  noteonce(WpsWlrootsTakeNote());
  if (!taken) return false;
  lockscreenpicture(DosHostPath(name));
  return true;
}

}  // namespace

LONG installpicturefile(LONG item, char *infile, LONG tileflag) {
  (void)tileflag;  // the desktop takes the picture as it is
  char base[9];
  char plainname[200];
  char aname[200];
  char *destname;
  char *othername;
  APIRET rc;

  // In full colour the JPEG itself is the picture; a file that is not one is converted
  // (installed unchanged) as before.
  bool jpeg = fullcolour();
  if (jpeg) {
    LONG r = keepjpeg(item, infile);
    if (r != -1 && r != 0) return r;
    if (r == 0) {
      dropotherform(item, true);
      return setdesktop(infile) ? 0 : INSTALL_FILEONLY;
    }
  }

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
  rc = convertpicture(infile, destname);
  if (rc != NO_ERROR) return (LONG)rc;
  DosDelete(othername);
  if (!jpeg) dropotherform(item, false);

  strcopy(infile, 200, destname);

  if (!setdesktop(destname)) return INSTALL_FILEONLY;
  return 0;
}

std::string currentpicture(LONG item) {
  char base[9];
  strcopy(base, sizeof base, configtbl[item].itemname);
  std::string plain = std::string(DIRECTORY) + base;
  base[0] = 'A';
  std::string other = std::string(DIRECTORY) + base;
  // Per monitor, the kept pictures are newer than a bitmap for the whole screen.
  std::vector<WpsMonitor> monitors = WpsMonitors();
  if (backgroundpermonitor(monitors.size()) && !monitors.empty() && !monitorpicture(monitors[0]).empty())
    return DosHostPath(monitorpicture(monitors[0]).c_str());
  // The item's picture in full colour (a JPEG) or as a bitmap: one of them is kept.
  for (const char *ext : {".jpg", ".bmp"})
    for (const std::string &name : {plain + ext, other + ext})
      if (exist(name.c_str())) return DosHostPath(name.c_str());
  return "";
}

bool backgroundpermonitor(size_t monitors) {
  char text[40] = "";
  WpsFit fit = WPS_FIT_FILL;
  if (Read_Config(text, sizeof text, "BackgroundFit", CONFIGFILE) && !WpsParseFit(text, &fit)) fit = WPS_FIT_FILL;
  WpsSetBackgroundFit(fit);
  char per[20] = "";
  if (!Read_Config(per, sizeof per, "BackgroundPerMonitor", CONFIGFILE)) return monitors > 1;
  trim(per);
  return strcmp(per, "1") == 0;
}

namespace {

// A monitor's two names for its kept picture, alternating as the whole screen's do:
// Mon-<monitor>.bmp and, with the first letter replaced by A, Aon-<monitor>.bmp. The
// monitor's name as the file name's part: letters, digits and '-' as they are.
// In full colour the names end in .jpg: the fetched JPEG is kept as it is.
void monitornames(const WpsMonitor &m, std::string *plain, std::string *aname, const char *ext) {
  std::string name;
  for (char c : m.name) name += isalnum((unsigned char)c) || c == '-' ? c : '_';
  *plain = std::string(DIRECTORY) + "Mon-" + name + ext;
  *aname = std::string(DIRECTORY) + "Aon-" + name + ext;
}

const char *monitorext() { return fullcolour() ? ".jpg" : ".bmp"; }

// The modification time of a program file name; false when there is no such file.
bool modified(const std::string &name, struct timespec *t) {
  struct stat st;
  std::string host = DosHostPath(name.c_str());
  if (host.empty() || stat(host.c_str(), &st) != 0) return false;
  *t = st.st_mtim;
  return true;
}

// Of a monitor's two names, the one holding its newest picture (*current, "" when there
// is none) and the other one (*older). Both are there only while the desktop has not
// taken the newer one: the older is the one it shows.
void monitorfiles(const WpsMonitor &m, std::string *current, std::string *older, const char *ext) {
  std::string plain, aname;
  monitornames(m, &plain, &aname, ext);
  struct timespec tp, ta;
  bool hasplain = modified(plain, &tp), hasa = modified(aname, &ta);
  bool anewer = hasa && (!hasplain || ta.tv_sec > tp.tv_sec || (ta.tv_sec == tp.tv_sec && ta.tv_nsec > tp.tv_nsec));
  *current = anewer ? aname : hasplain ? plain : "";
  *older = anewer ? plain : aname;
}

}  // namespace

std::string monitorpicture(const WpsMonitor &m) {
  std::string current, older;
  monitorfiles(m, &current, &older, monitorext());
  return current;
}

LONG convertmonitorpicture(const char *infile, const WpsMonitor &m) {
  // The desktop is handed a name other than the one it shows: the other name, or, when
  // it has not taken the newest picture, that picture's name again.
  bool jpeg = fullcolour();
  const char *ext = jpeg ? ".jpg" : ".bmp";
  std::string current, older, dest;
  monitorfiles(m, &current, &older, ext);
  std::string plain, aname;
  monitornames(m, &plain, &aname, ext);
  struct timespec t;
  if (current.empty()) dest = plain;
  else if (modified(older, &t)) dest = current;
  else dest = current == plain ? aname : plain;
  char in[200];
  strcopy(in, sizeof in, infile);
  if (jpeg) {
    LONG r = keepjpegas(in, dest.c_str());
    if (r != -1) return r;  // else not a JPEG: it goes in unchanged, as below
  }
  return convertpicture(in, dest.c_str());
}

LONG installmonitorpictures(const std::vector<WpsMonitor> &monitors) {
  std::vector<std::string> paths, older;
  std::string any;
  const char *ext = monitorext();
  for (const auto &m : monitors) {
    std::string current, old;
    monitorfiles(m, &current, &old, ext);
    std::string host = current.empty() ? "" : DosHostPath(current.c_str());
    if (any.empty()) any = host;
    paths.push_back(host);
    if (!current.empty()) older.push_back(old);
  }
  if (any.empty()) return -1;
  // A monitor without a picture of its own shows one of the others' until the next fetch.
  size_t k = 0;
  for (auto &p : paths) {
    while (p.empty()) {
      const std::string &other = paths[k++ % paths.size()];
      if (!other.empty()) p = other;
    }
  }
  std::string note;
  BOOL ok = WpsSetMonitorBackgrounds(monitors, paths, &note);
  noteonce(note);
  if (!ok) return INSTALL_FILEONLY;
  lockscreenpicture(paths[0]);
  // The desktop took the new names: the pictures it showed before can go.
  for (const std::string &name : older) DosDelete(name.c_str());
  // And those of the other colour mode, which the desktop no longer uses.
  for (const auto &m : monitors) {
    std::string plain, aname;
    monitornames(m, &plain, &aname, strcmp(ext, ".jpg") == 0 ? ".bmp" : ".jpg");
    DosDelete(plain.c_str());
    DosDelete(aname.c_str());
  }
  return 0;
}

void relayoutbackground() {
  std::vector<WpsMonitor> monitors = WpsMonitors();
  if (monitors.empty()) return;
  LONG r = -1;
  if (backgroundpermonitor(monitors.size())) {
    r = installmonitorpictures(monitors);
  } else if (strcmp(WpsDesktopAdapter(), "x11") == 0) {
    // The desktops of their own place the single picture again themselves.
    for (const char *name : {"Backgrou.jpg", "Aackgrou.jpg", "Backgrou.bmp", "Aackgrou.bmp"}) {
      char full[200];
      snprintf(full, sizeof full, "%s%s", DIRECTORY, name);
      if (!exist(full)) continue;
      r = setdesktop(full) ? 0 : INSTALL_FILEONLY;
      break;
    }
  }
  if (r == 0) mclog("The monitors changed: the background pictures were laid out again.");
}
