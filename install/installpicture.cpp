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

// A setup string's value: ';', ',' and '^' in the name are marked with '^' so that the
// setup string keeps the whole name as one value.
std::string setupvalue(const char *name) {
  std::string v;
  for (const char *p = name; *p != '\0'; p++) {
    if (*p == ';' || *p == ',' || *p == '^') v += '^';
    v += *p;
  }
  return v;
}

// Points the desktop at the bitmap name (a program file name), and a desktop that keeps
// a dark scheme's picture of its own at darkname (when given); false when no desktop
// took it.
bool setdesktop(const char *name, const char *darkname = nullptr) {
  // Appended piece by piece: a string put before a temporary is an insert, whose
  // out-of-line code GoogleTest's library would then take from this object.
  std::string setup = "BACKGROUND=";
  setup += setupvalue(name);
  if (darkname) {
    setup += ";DARKBACKGROUND=";
    setup += setupvalue(darkname);
  }
  HOBJECT hobj = WinQueryObject("<WP_DESKTOP>");
  bool taken = hobj != 0 && WinSetObjectData(hobj, setup.c_str());
  noteonce(WpsWlrootsTakeNote());
  if (!taken) return false;
  lockscreenpicture(DosHostPath(name));
  return true;
}

// The desktop's scheme as the session last said it: dark or not.
bool schemedark = false;

}  // namespace

LONG keeppicturefile(LONG item, char *infile, bool dark) {
  char plainname[200];
  char aname[200];
  char *destname;
  char *othername;
  APIRET rc;

  // In full colour the JPEG itself is the picture; a file that is not one is converted
  // (installed unchanged) as before.
  bool jpeg = fullcolour();
  if (jpeg) {
    LONG r = keepjpeg(item, infile, dark);
    if (r != -1 && r != 0) return r;
    if (r == 0) {
      dropotherform(item, true, dark);
      return 0;
    }
  }

  itempicturenames(item, ".bmp", dark, plainname, aname, sizeof plainname);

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
  if (!jpeg) dropotherform(item, false, dark);

  strcopy(infile, 200, destname);
  return 0;
}

namespace {

// The item's kept picture for a scheme (a program file name), "" when it has none.
std::string keptpicture(LONG item, bool dark) {
  char plain[200], aname[200];
  for (const char *ext : {".jpg", ".bmp"}) {
    itempicturenames(item, ext, dark, plain, aname, sizeof plain);
    for (const char *name : {plain, aname})
      if (exist(name)) return name;
  }
  return "";
}

// The dark desktop's pictures of the item are no longer kept: one picture serves both.
void dropdarkpictures(LONG item) {
  dropotherform(item, true, true);
  dropotherform(item, false, true);
}

}  // namespace

LONG installpicturefile(LONG item, char *infile, LONG tileflag) {
  (void)tileflag;  // the desktop takes the picture as it is
  LONG r = keeppicturefile(item, infile, false);
  if (r != 0) return r;
  dropdarkpictures(item);
  return setdesktop(infile) ? 0 : INSTALL_FILEONLY;
}

LONG showpicturepair(LONG item) {
  std::string light = keptpicture(item, false), dark = keptpicture(item, true);
  if (light.empty()) light = dark;
  if (dark.empty()) dark = light;
  if (light.empty()) return -1;
  bool ok = WpsDesktopKeepsDark() ? setdesktop(light.c_str(), dark.c_str())
                                  : setdesktop(schemedark ? dark.c_str() : light.c_str());
  return ok ? 0 : INSTALL_FILEONLY;
}

bool darkscheme() { return schemedark; }

std::string currentpicture(LONG item) {
  // Per monitor, the kept pictures are newer than a bitmap for the whole screen. The
  // picture for the scheme now, where one is kept for it.
  std::vector<WpsMonitor> monitors = WpsMonitors();
  if (backgroundpermonitor(monitors.size()) && !monitors.empty()) {
    std::string kept = schemedark ? monitorpicture(monitors[0], true) : "";
    if (kept.empty()) kept = monitorpicture(monitors[0]);
    if (!kept.empty()) return DosHostPath(kept.c_str());
  }
  // The item's picture in full colour (a JPEG) or as a bitmap: one of them is kept.
  std::string kept = schemedark ? keptpicture(item, true) : "";
  if (kept.empty()) kept = keptpicture(item, false);
  return kept.empty() ? "" : DosHostPath(kept.c_str());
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
// A dark desktop's pictures have "Dark-" before the names, alternating with "Aark-".
void monitornames(const WpsMonitor &m, std::string *plain, std::string *aname, const char *ext, bool dark) {
  std::string name;
  for (char c : m.name) name += isalnum((unsigned char)c) || c == '-' ? c : '_';
  *plain = std::string(DIRECTORY) + (dark ? "Dark-Mon-" : "Mon-") + name + ext;
  *aname = std::string(DIRECTORY) + (dark ? "Aark-Mon-" : "Aon-") + name + ext;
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
void monitorfiles(const WpsMonitor &m, std::string *current, std::string *older, const char *ext, bool dark) {
  std::string plain, aname;
  monitornames(m, &plain, &aname, ext, dark);
  struct timespec tp, ta;
  bool hasplain = modified(plain, &tp), hasa = modified(aname, &ta);
  bool anewer = hasa && (!hasplain || ta.tv_sec > tp.tv_sec || (ta.tv_sec == tp.tv_sec && ta.tv_nsec > tp.tv_nsec));
  *current = anewer ? aname : hasplain ? plain : "";
  *older = anewer ? plain : aname;
}

}  // namespace

std::string monitorpicture(const WpsMonitor &m, bool dark) {
  std::string current, older;
  monitorfiles(m, &current, &older, monitorext(), dark);
  return current;
}

LONG convertmonitorpicture(const char *infile, const WpsMonitor &m, bool dark) {
  // The desktop is handed a name other than the one it shows: the other name, or, when
  // it has not taken the newest picture, that picture's name again.
  bool jpeg = fullcolour();
  const char *ext = jpeg ? ".jpg" : ".bmp";
  std::string current, older, dest;
  monitorfiles(m, &current, &older, ext, dark);
  std::string plain, aname;
  monitornames(m, &plain, &aname, ext, dark);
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

namespace {

// The monitors' kept pictures for a scheme (host paths; a monitor without one of its own
// shows one of the others' until the next fetch), the names shown before added to
// *older; false when no monitor has one.
bool keptmonitorpictures(const std::vector<WpsMonitor> &monitors, bool dark, std::vector<std::string> *paths,
                         std::vector<std::string> *older) {
  std::string any;
  const char *ext = monitorext();
  for (const auto &m : monitors) {
    std::string current, old;
    monitorfiles(m, &current, &old, ext, dark);
    std::string host = current.empty() ? "" : DosHostPath(current.c_str());
    if (any.empty()) any = host;
    paths->push_back(host);
    if (!current.empty()) older->push_back(old);
  }
  if (any.empty()) return false;
  size_t k = 0;
  for (auto &p : *paths) {
    while (p.empty()) {
      const std::string &other = (*paths)[k++ % paths->size()];
      if (!other.empty()) p = other;
    }
  }
  return true;
}

}  // namespace

LONG installmonitorpictures(const std::vector<WpsMonitor> &monitors, bool withdark) {
  std::vector<std::string> paths, darkpaths, older;
  const char *ext = monitorext();
  if (!keptmonitorpictures(monitors, false, &paths, &older)) return -1;
  // Without a dark desktop's pictures of their own the light ones serve both schemes.
  if (!withdark || !keptmonitorpictures(monitors, true, &darkpaths, &older)) darkpaths = paths;
  std::string note;
  BOOL ok = WpsDesktopKeepsDark() ? WpsSetMonitorBackgrounds(monitors, paths, &note, &darkpaths)
                                  : WpsSetMonitorBackgrounds(monitors, schemedark ? darkpaths : paths, &note);
  noteonce(note);
  if (!ok) return INSTALL_FILEONLY;
  lockscreenpicture(schemedark ? darkpaths[0] : paths[0]);
  // The desktop took the new names: the pictures it showed before can go.
  for (const std::string &name : older) DosDelete(name.c_str());
  // And those of the other colour mode, which the desktop no longer uses, and a dark
  // desktop's when the light ones serve both.
  for (const auto &m : monitors) {
    std::string plain, aname;
    for (bool dark : {false, true}) {
      for (const char *form : {".bmp", ".jpg"}) {
        if (strcmp(form, ext) == 0 && (!dark || withdark)) continue;
        monitornames(m, &plain, &aname, form, dark);
        DosDelete(plain.c_str());
        DosDelete(aname.c_str());
      }
    }
  }
  return 0;
}

namespace {

// True when a monitor has a dark desktop's picture kept.
bool darkmonitorpictures(const std::vector<WpsMonitor> &monitors) {
  for (const auto &m : monitors)
    if (!monitorpicture(m, true).empty()) return true;
  return false;
}

// The row of the Background item (the item of pictures), -1 when the table has none.
LONG backgrounditem() {
  for (LONG row = 0; configtbl[row].itemname != nullptr; row++)
    if (configtbl[row].typegroup == KIND_PICTURE) return row;
  return -1;
}

}  // namespace

void backgroundscheme(bool dark, bool show) {
  if (dark == schemedark) return;
  schemedark = dark;
  // A desktop that keeps both pictures switches by itself.
  if (!show || WpsDesktopKeepsDark()) return;
  std::vector<WpsMonitor> monitors = WpsMonitors();
  LONG item = backgrounditem();
  LONG r = -1;
  if (!monitors.empty() && backgroundpermonitor(monitors.size()) && darkmonitorpictures(monitors))
    r = installmonitorpictures(monitors, true);
  else if (item >= 0 && !keptpicture(item, true).empty())
    r = showpicturepair(item);
  if (r == -1) return;  // nothing kept for a dark desktop: the picture serves both
  if (r == 0)
    mclog(dark ? "The desktop turned dark: the background picture kept for a dark desktop is shown."
               : "The desktop turned light: the background picture kept for a light desktop is shown.");
  else
    mclog(dark ? "The desktop turned dark, but did not take the background picture kept for a dark desktop."
               : "The desktop turned light, but did not take the background picture kept for a light desktop.");
}

void relayoutbackground() {
  std::vector<WpsMonitor> monitors = WpsMonitors();
  if (monitors.empty()) return;
  LONG r = -1;
  if (backgroundpermonitor(monitors.size())) {
    r = installmonitorpictures(monitors, darkmonitorpictures(monitors));
  } else if (strcmp(WpsDesktopAdapter(), "x11") == 0 && backgrounditem() >= 0) {
    // The desktops of their own place the single picture again themselves.
    r = showpicturepair(backgrounditem());
  }
  if (r == 0) mclog("The monitors changed: the background pictures were laid out again.");
}
