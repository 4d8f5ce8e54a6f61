// The sound theme behind the system sound table, and its selection on the desktop.
#include "platform/wps/soundtheme.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/wps/command.h"
#include "platform/wps/desktop.h"

namespace {

// MMPM/2's event descriptions and the nearest freedesktop sound names.
struct EventSound {
  const char *description;
  const char *name;
};
// The twelve names all differ, and each becomes a file name in the theme, so storing or dropping
// one event's sound cannot touch the file of another.
const EventSound kEventSounds[] = {
    {"Alarm Clock", "alarm-clock-elapsed"},
    {"System shutdown", "desktop-logout"},
    {"Lockup", "desktop-screen-lock"},
    {"Warning", "dialog-warning"},
    {"Information", "dialog-information"},
    {"Error", "dialog-error"},
    {"Printer error", "completion-fail"},
    {"Opening window (Animated)", "window-new"},
    {"Closing window (Animated)", "window-close"},
    {"Begin drag", "drag-start"},
    {"End drag", "drag-accept"},
    {"Shred", "trash-empty"},
};

// The extensions a theme may hold a sound under; another one would shadow ours.
const char *const kSoundExtensions[] = {".wav", ".oga", ".ogg"};

// An event sound is short; a larger file is not copied into the theme.
const off_t kMaxSoundBytes = 64L * 1024 * 1024;

// An unset variable and an empty one read the same, so callers need only test for empty.
std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

bool optedOut() { return strcasecmp(env("ZORVIK_SOUND_THEME").c_str(), "none") == 0; }

// $XDG_<kind>_HOME when it is absolute, else $HOME/<fallback>; empty without a home.
std::string xdgHome(const char *var, const char *fallback) {
  // A relative value counts as unset, since the path would otherwise depend on the current folder.
  // HOME must be absolute for the same reason.
  std::string v = env(var);
  if (!v.empty() && v[0] == '/') return v;
  std::string home = env("HOME");
  if (home.empty() || home[0] != '/') return "";
  return home + "/" + fallback;
}

// Makes every missing folder along path, from the top down. For "/a/b" the scan stops at i = 2 to
// make "/a" and at i = 4 to make "/a/b"; it starts at 1 so that the leading slash does not yield
// an empty name. EEXIST is no failure, as most of the path is usually there.
bool makeDirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i < path.size() && path[i] != '/') continue;
    if (mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so data and size advance by what it took. A result of
    // 0 counts as failure, or the loop could repeat without progress.
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeAtomic(const std::string &path, const std::string &data) { return DosWriteFileAtomic(path, data, 0644); }

// False when the file cannot be opened, with *text left as it was, and also when a read fails
// midway, with *text holding what came before the failure.
bool readText(const std::string &path, std::string *text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && text->size() < (1u << 20)) text->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // A string of blanks has to leave here: substr throws when its start is npos.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The final newline opens no further line: "a\n\nb\n" gives "a", "" and "b". A '\r' stays at the
// end of its line, which is why callers trim before they compare.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "file#description#volume", read as the sound installer reads it: the file before
// the first '#', the description after it up to the last '#'.
bool parseEntry(const std::string &value, std::string *file, std::string *description) {
  // Ends the value at its first NUL, if it holds one, so a stored terminator does not become part
  // of the description.
  std::string v = value.substr(0, value.find('\0'));
  size_t first = v.find('#');
  if (first == std::string::npos) return false;
  *file = v.substr(0, first);
  // With "C:\DING.WAV#Error#80" the rest is "Error#80" and the description "Error". Cutting at the
  // last '#' lets a description hold one itself: "a.wav#x#y#50" gives "x#y". Without a second '#'
  // the whole rest is the description.
  std::string rest = v.substr(first + 1);
  size_t last = rest.rfind('#');
  *description = last == std::string::npos ? rest : rest.substr(0, last);
  return !file->empty();
}

// A theme name we can put into Inherits= (a list separated by commas).
bool plainThemeName(const std::string &n) {
  // Our own name is refused because the theme would then inherit itself. The character test below
  // also keeps out commas, which would make a list, and line ends, which would start another line
  // of index.theme.
  if (n.empty() || n.size() > 100 || n == WPS_SOUND_THEME) return false;
  for (unsigned char c : n)
    if (!isalnum(c) && c != '-' && c != '_' && c != '.' && c != '+') return false;
  return true;
}

// Copies the sound file at host path src into the theme as stereo/<name>.<ext>; the
// other extensions of the name go, so no older file shadows the new one.
bool putSound(const std::string &src, const std::string &name) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  char head[12] = {};
  // pread leaves the file offset at 0, so the copy below still begins with the first byte. A file
  // shorter than the 12 bytes of a RIFF/WAVE heading is refused.
  bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSoundBytes &&
            pread(in, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  const char *ext = nullptr;
  // The content decides the extension, not the name of src. Bytes 4 to 7 of a RIFF file hold a
  // length and are not compared.
  if (ok && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) ext = ".wav";
  if (ok && memcmp(head, "OggS", 4) == 0) ext = ".oga";
  std::string theme = WpsSoundThemeDir(), dir = theme + "/stereo";
  // ext is also null when a check above failed. theme is tested before makeDirs runs, since
  // without a home dir would be "/stereo" at the root.
  if (ext == nullptr || theme.empty() || !makeDirs(dir)) {
    close(in);
    return false;
  }
  std::string dest = dir + "/" + name + ext, tmp;
  // The bytes go to a temporary file, and dest is reached only through DosCommitTemp, so a copy
  // that breaks off is not written over the sound already there.
  int out = DosOpenTempBeside(dest, &tmp, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[65536];
  ssize_t n;
  bool copied = true;
  while (copied && ((n = read(in, buf, sizeof buf)) != 0)) {
    if (n < 0) {
      // An interrupted read leaves copied true and is tried again; another error ends the loop
      // with copied false. End of file ends it with copied still true.
      copied = errno == EINTR;
      continue;
    }
    copied = writeAll(out, buf, static_cast<size_t>(n));
  }
  close(in);
  // The commit comes before the other extensions are removed: when it fails, the event keeps the
  // sound it had.
  if (!DosCommitTemp(out, tmp, dest, copied)) return false;
  for (const char *other : kSoundExtensions)
    if (strcmp(other, ext) != 0) unlink((dir + "/" + name + other).c_str());
  return true;
}

// Results of unlink are ignored, as normally at most one of the extensions exists.
void dropSound(const std::string &name) {
  std::string dir = WpsSoundThemeDir();
  if (dir.empty()) return;
  for (const char *e : kSoundExtensions) unlink((dir + "/stereo/" + name + e).c_str());
}

// libcanberra keeps the files it found for event names in a cache of its own, valid
// while no folder of sound themes has a later modification time (in whole seconds) than
// the entry: our folder's time is set to the next second, so that an entry made in
// this second (before our change, perhaps) is not taken either.
void themesChanged() {
  std::string dir = WpsSoundThemeDir();
  if (dir.empty()) return;
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[1]);
  // At 10.7 seconds the time set is 11.0.
  times[1].tv_sec += 1;
  times[1].tv_nsec = 0;
  times[0].tv_sec = 0;
  // times[0] is the access time, which stays as it is; only the modification time in times[1] is
  // set.
  times[0].tv_nsec = UTIME_OMIT;
  // Cutting at the last slash names the "sounds" folder that holds our theme. Creating the theme's
  // folder changes that same time, so this has to run after the theme's files are written.
  utimensat(AT_FDCWD, dir.substr(0, dir.rfind('/')).c_str(), times, 0);
}

// ---- the desktop's sound theme setting

const char *gsettingsSchema(WpsDesktop d) {
  // Null also tells desktopTheme and selectOnDesktop that the desktop is not set through
  // gsettings, and they go on to their own cases.
  switch (d) {
    case WPS_GNOME: return "org.gnome.desktop.sound";
    case WPS_CINNAMON: return "org.cinnamon.desktop.sound";
    case WPS_MATE: return "org.mate.sound";
    default: return nullptr;
  }
}

std::string gtkSettingsFile() {
  std::string config = xdgHome("XDG_CONFIG_HOME", ".config");
  return config.empty() ? "" : config + "/gtk-3.0/settings.ini";
}

bool isGtkSettingsSection(const std::string &line) { return trim(line) == "[Settings]"; }

// The line's value when it sets gtk-sound-theme-name.
bool gtkThemeLine(const std::string &line, std::string *value) {
  // The whole key must match, so a line commented out with '#' is not taken for the setting.
  // *value is assigned only on a match.
  size_t eq = line.find('=');
  if (eq == std::string::npos || trim(line.substr(0, eq)) != "gtk-sound-theme-name") return false;
  *value = trim(line.substr(eq + 1));
  if (value->size() >= 2 && value->front() == '"' && value->back() == '"') *value = value->substr(1, value->size() - 2);
  return true;
}

std::string gtkTheme() {
  std::string text, value;
  if (!readText(gtkSettingsFile(), &text)) return "";
  bool inSettings = false;
  // The key counts only inside [Settings]; any other heading switches inSettings off again. The
  // first match wins, as in setGtkTheme, so both work on the same line.
  for (const std::string &l : lines(text)) {
    std::string t = trim(l);
    if (!t.empty() && t[0] == '[') inSettings = isGtkSettingsSection(t);
    else if (inSettings && gtkThemeLine(l, &value)) return value;
  }
  return "";
}

// Sets gtk-sound-theme-name in the [Settings] group, keeping every other line.
bool setGtkTheme() {
  std::string path = gtkSettingsFile();
  if (path.empty()) return false;
  std::string text, value;
  // The result is not needed: a file that does not exist yet leaves text empty, and the last
  // branch below then builds it from nothing.
  readText(path, &text);
  const std::string mine = std::string("gtk-sound-theme-name=") + WPS_SOUND_THEME;
  std::vector<std::string> ls = lines(text);
  bool inSettings = false, done = false;
  // ls.size() stands for "no [Settings] heading found"; otherwise header is the index of the first
  // one.
  size_t header = ls.size();
  for (size_t i = 0; i < ls.size() && !done; i++) {
    std::string t = trim(ls[i]);
    if (!t.empty() && t[0] == '[') {
      inSettings = isGtkSettingsSection(t);
      if (inSettings && header == ls.size()) header = i;
    } else if (inSettings && gtkThemeLine(ls[i], &value)) {
      ls[i] = mine;
      done = true;
    }
  }
  // Three outcomes: the existing line was replaced in the loop, or ours goes directly below the
  // first [Settings] heading, or both heading and line are added at the end.
  if (!done && header < ls.size()) {
    ls.insert(ls.begin() + static_cast<long>(header) + 1, mine);
  } else if (!done) {
    ls.push_back("[Settings]");
    ls.push_back(mine);
  }
  std::string out;
  for (const std::string &l : ls) out += l + "\n";
  size_t slash = path.rfind('/');
  return makeDirs(path.substr(0, slash)) && writeAtomic(path, out);
}

// GVariant text of a string ('name' or "name") as gsettings prints it.
std::string unquoteVariant(std::string s) {
  s = trim(s);
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); i++) {
      // A backslash gives way to the character after it: 'a\'b' becomes a'b. The bound keeps the
      // closing quote from being taken as the escaped character.
      if (s[i] == '\\' && i + 2 < s.size()) i++;
      out += s[i];
    }
    return out;
  }
  return s;
}

// The limit is asked for at each call, so a change through WpsSetCommandTimeLimit applies to the
// next program.
WpsCommandResult runCapture(const std::vector<std::string> &args) { return WpsRunCommand(args, true, WpsCommandLimit()); }
bool run(const std::vector<std::string> &args) { return WpsRunCommand(args, false, WpsCommandLimit()).ok(); }

// The theme the desktop names now; empty when it cannot be read.
std::string desktopTheme(WpsDesktop d) {
  if (const char *schema = gsettingsSchema(d)) {
    WpsCommandResult r = runCapture({"gsettings", "get", schema, "theme-name"});
    return r.ok() ? unquoteVariant(r.out) : "";
  }
  switch (d) {
    case WPS_XFCE: {
      WpsCommandResult r = runCapture({"xfconf-query", "-c", "xsettings", "-p", "/Net/SoundThemeName"});
      return r.ok() ? trim(r.out) : "";
    }
    case WPS_KDE: {
      const std::vector<std::string> args{"--file", "kdeglobals", "--group", "Sounds", "--key", "Theme"};
      // The second program is tried only when the first did not run. One that ran and failed
      // settles the answer as empty.
      for (const char *prog : {"kreadconfig6", "kreadconfig5"}) {
        std::vector<std::string> v{prog};
        v.insert(v.end(), args.begin(), args.end());
        WpsCommandResult r = runCapture(v);
        if (r.ran) return r.ok() ? trim(r.out) : "";
      }
      return "";
    }
    case WPS_SWAY:
    case WPS_X11:
      return gtkTheme();
    default:
      return "";
  }
}

bool selectOnDesktop(WpsDesktop d) {
  if (const char *schema = gsettingsSchema(d)) return run({"gsettings", "set", schema, "theme-name", WPS_SOUND_THEME});
  switch (d) {
    case WPS_XFCE:
      // -n with -t creates the property when the channel does not have it yet; -s alone would fail
      // there.
      return run({"xfconf-query", "-c", "xsettings", "-p", "/Net/SoundThemeName", "-n", "-t", "string", "-s",
                  WPS_SOUND_THEME});
    case WPS_KDE:
      for (const char *prog : {"kwriteconfig6", "kwriteconfig5"}) {
        WpsCommandResult r = WpsRunCommand(
            {prog, "--file", "kdeglobals", "--group", "Sounds", "--key", "Theme", WPS_SOUND_THEME}, false,
            WpsCommandLimit());
        // As in desktopTheme, a program that ran decides the result, and the older one is only a
        // substitute for a missing one.
        if (r.ran) return r.ok();
      }
      return false;
    case WPS_SWAY:
    case WPS_X11:
      return setGtkTheme();
    default:
      return false;
  }
}

std::string inheritedTheme(const std::string &indexText) {
  for (const std::string &l : lines(indexText)) {
    std::string t = trim(l);
    // 9 is the length of "Inherits=". The value may be a list such as "a,b", which plainThemeName
    // then refuses.
    if (t.rfind("Inherits=", 0) == 0) return trim(t.substr(9));
  }
  return "";
}

// index.theme, inheriting the theme the desktop had before ours.
bool writeIndex(const std::string &desktopCurrent) {
  // The theme's folder must exist already; putSound makes it before WpsEventSoundWritten comes
  // here.
  std::string path = WpsSoundThemeDir() + "/index.theme", old;
  bool had = readText(path, &old);
  std::string parent = desktopCurrent;
  // Once our theme is selected, the desktop answers "zorvik", which plainThemeName refuses, so the
  // parent is taken from the index written earlier. If the desktop first named "ocean", later
  // calls keep Inherits=ocean. The same holds when the desktop's theme cannot be read.
  if (!plainThemeName(parent)) parent = had ? inheritedTheme(old) : "";
  if (!plainThemeName(parent)) parent = "freedesktop";
  std::string text = std::string("[Sound Theme]\n") +
                     "Name=Zorvik\n"
                     "Comment=Event sounds fetched by Zorvik\n"
                     "Inherits=" + parent + "\n" +
                     "Directories=stereo\n"
                     "\n"
                     "[stereo]\n"
                     "OutputProfile=stereo\n";
  // An index that would come out the same is left untouched.
  if (had && old == text) return true;
  return writeAtomic(path, text);
}

}  // namespace

const char *WpsEventSoundName(const char *description) {
  // The result points into the constant table: it stays valid and is not to be freed.
  if (description == nullptr) return nullptr;
  for (const EventSound &e : kEventSounds)
    if (strcasecmp(e.description, description) == 0) return e.name;
  return nullptr;
}

std::string WpsSoundThemeDir() {
  std::string data = xdgHome("XDG_DATA_HOME", ".local/share");
  return data.empty() ? "" : data + "/sounds/" + WPS_SOUND_THEME;
}

BOOL WpsEventSoundWritten(const std::string &value) {
  std::string file, description;
  if (optedOut() || !parseEntry(value, &file, &description)) return FALSE;
  const char *name = WpsEventSoundName(description.c_str());
  std::string src = DosHostPath(file.c_str());
  if (name == nullptr || src.empty() || !putSound(src, name)) return FALSE;
  WpsDesktop d = WpsHostDesktop();
  // Read before the selection below, which would replace the name that writeIndex needs as parent.
  std::string current = desktopTheme(d);
  bool indexed = writeIndex(current);
  // Called even when the index failed, because putSound has already changed a sound that may be
  // cached.
  themesChanged();
  if (!indexed) return FALSE;
  if (d == WPS_NONE) return FALSE;
  // The desktop names our theme already, so no program is run and no settings file rewritten.
  if (current == WPS_SOUND_THEME) return TRUE;
  return selectOnDesktop(d) ? TRUE : FALSE;
}

// Only sound files change here: index.theme and the desktop's selection stay, so an event whose
// sound is dropped falls back to the inherited theme.
void WpsEventSoundsRemoved(const std::vector<std::string> &removed, const std::vector<std::string> &remaining) {
  if (optedOut()) return;
  for (const std::string &gone : removed) {
    std::string file, description;
    if (!parseEntry(gone, &file, &description)) continue;
    const char *name = WpsEventSoundName(description.c_str());
    if (name == nullptr) continue;
    bool replaced = false;
    for (const std::string &other : remaining) {
      std::string otherFile, otherDescription;
      if (!parseEntry(other, &otherFile, &otherDescription)) continue;
      const char *n = WpsEventSoundName(otherDescription.c_str());
      std::string src = DosHostPath(otherFile.c_str());
      // Names are compared rather than descriptions, so entries that differ only in letter case
      // count as the same event. An entry whose file cannot be copied is passed over and the next
      // one tried.
      if (n != nullptr && strcmp(n, name) == 0 && !src.empty() && putSound(src, name)) {
        replaced = true;
        break;
      }
    }
    if (!replaced) dropSound(name);
  }
  // Once after all the removals, since one new folder time covers them together.
  themesChanged();
}
