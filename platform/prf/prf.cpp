// Profiles kept as readable text files:
//
//   [application]
//   key=value
//
// Names and values are bytes; backslash, control bytes, bytes above 126 and the
// characters that would end a name ("[", "]", "=") are written as \xHH, so any value
// round-trips. Lines that cannot be read are kept as they are and written back, so a
// damaged file loses nothing by being updated.
//
// MMPM/2's profile mmpm.ini holds the system sound table; every change of it is also
// handed to the desktop (platform/wps/soundtheme.h), after the file is written.
#include "platform/prf/prf.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/wps/soundtheme.h"

namespace {

struct Line {
  bool entry;         // a key and value, or a line kept as it was
  std::string key;    // decoded
  std::string value;  // decoded
  std::string raw;    // for kept lines
};
struct App {
  std::string name;  // decoded; empty for the lines before the first application
  bool header;
  std::vector<Line> lines;
};
struct Profile {
  std::vector<App> apps;
};

std::mutex lock;
std::map<HINI, std::string> opened;  // handle -> host path
HINI nextHini = 1;

std::string userProfilePath() {
  const char *ini = getenv("USER_INI");
  if (ini && *ini) return ini[0] == '/' ? std::string(ini) : DosHostPath(ini);
  return DosZorvikHome() + "/os2.ini";
}

std::string pathOf(HINI h) {
  if (h == HINI_USERPROFILE) return userProfilePath();
  auto it = opened.find(h);
  return it == opened.end() ? "" : it->second;
}

std::string encode(const std::string &s, bool name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = c >= 32 && c < 127 && c != '\\' && !(name && (c == '[' || c == ']' || c == '='));
    if (plain) {
      out += (char)c;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decode(std::string_view s, std::string &out) {
  out.clear();
  for (size_t i = 0; i < s.size(); i++) {
    size_t plain = s.find('\\', i);  // copy what is not escaped in one go
    if (plain == std::string_view::npos) plain = s.size();
    out.append(s, i, plain - i);
    i = plain;
    if (i == s.size()) break;
    if (i + 3 >= s.size() || s[i + 1] != 'x' || hexDigit(s[i + 2]) < 0 || hexDigit(s[i + 3]) < 0) return false;
    out += (char)(hexDigit(s[i + 2]) * 16 + hexDigit(s[i + 3]));
    i += 3;
  }
  return true;
}

// The file's bytes; none when it cannot be read (a profile not written yet).
void readWhole(const std::string &path, std::string &text) {
  text.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, (size_t)n);
  }
  close(fd);
}

Profile load(const std::string &path) {
  Profile p;
  p.apps.push_back(App{"", false, {}});
  std::string text;
  readWhole(path, text);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // A line that is no entry is written back as it was read, its CR included: without
    // it "[D]\r" (read from "[D]\r\r") would come back as the application head "[D]".
    std::string_view raw = line;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string name;
    if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']' && decode(raw.substr(1, raw.size() - 2), name)) {
      p.apps.push_back(App{std::move(name), true, {}});
      continue;
    }
    size_t eq = raw.find('=');
    std::string key, value;
    if (p.apps.back().header && eq != std::string_view::npos && eq > 0 && decode(raw.substr(0, eq), key) &&
        decode(raw.substr(eq + 1), value)) {
      p.apps.back().lines.push_back(Line{true, std::move(key), std::move(value), ""});
    } else {
      p.apps.back().lines.push_back(Line{false, "", "", std::string(line)});
    }
  }
  return p;
}

bool save(const std::string &path, const Profile &p) {
  std::string text;
  for (const App &a : p.apps) {
    // Appended piece by piece: GCC 12's -O3 takes "[" + a string for an overlapping copy (-Wrestrict).
    if (a.header) {
      text += '[';
      text += encode(a.name, true);
      text += "]\n";
    }
    for (const Line &l : a.lines) text += l.entry ? encode(l.key, true) + "=" + encode(l.value, false) + "\n" : l.raw + "\n";
  }
  // Make the folder of the user profile on its first write.
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string dir = path.substr(0, slash);
    for (size_t i = 1; i <= dir.size(); i++)
      if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
  }
  // A kill or a crash leaves either the old profile or the new one.
  return DosWriteFileAtomic(path, text, 0600);
}

App *findApp(Profile &p, const std::string &app) {
  for (App &a : p.apps)
    if (a.header && a.name == app) return &a;
  return nullptr;
}

Line *findKey(App &a, const std::string &key) {
  for (Line &l : a.lines)
    if (l.entry && l.key == key) return &l;
  return nullptr;
}

// The value, or the list of names that app/key null asks for.
bool lookup(HINI hini, const char *app, const char *key, std::string &out) {
  std::string path = pathOf(hini);
  if (path.empty()) return false;
  Profile p = load(path);
  out.clear();
  if (!app) {
    for (const App &a : p.apps)
      if (a.header) out += a.name + '\0';
    out += '\0';
    return true;
  }
  App *a = findApp(p, app);
  if (!a) return false;
  if (!key) {
    for (const Line &l : a->lines)
      if (l.entry) out += l.key + '\0';
    out += '\0';
    return true;
  }
  Line *l = findKey(*a, key);
  if (!l) return false;
  out = l->value;
  return true;
}

// What a write changed in the system sound table, for the desktop.
struct SoundChange {
  bool written = false;  // value: the entry written
  std::string value;
  std::vector<std::string> removed, remaining;
};

bool isSoundTable(const std::string &path, const char *app) {
  size_t slash = path.find_last_of('/');
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return strcmp(app, WPS_SOUND_TABLE_APP) == 0 && strcasecmp(base.c_str(), "mmpm.ini") == 0;
}

void tellDesktop(const SoundChange &c) {
  if (c.written) WpsEventSoundWritten(c.value);
  if (!c.removed.empty()) WpsEventSoundsRemoved(c.removed, c.remaining);
}

bool update(HINI hini, const char *app, const char *key, const std::string *value, SoundChange *sound) {
  std::string path = pathOf(hini);
  if (path.empty() || !app) return false;
  Profile p = load(path);
  App *a = findApp(p, app);
  SoundChange change;
  if (!key) {  // delete the whole application
    if (!a) return true;
    for (const Line &l : a->lines)
      if (l.entry) change.removed.push_back(l.value);
    for (auto it = p.apps.begin(); it != p.apps.end(); ++it)
      if (&*it == a) {
        p.apps.erase(it);
        break;
      }
  } else if (!value) {  // delete one key
    if (!a) return true;
    auto it = a->lines.begin();
    while (it != a->lines.end() && !(it->entry && it->key == key)) ++it;
    if (it == a->lines.end()) return true;
    change.removed.push_back(it->value);
    a->lines.erase(it);
    for (const Line &l : a->lines)
      if (l.entry) change.remaining.push_back(l.value);
  } else {
    if (!a) {
      p.apps.push_back(App{app, true, {}});
      a = &p.apps.back();
    }
    if (Line *l = findKey(*a, key))
      l->value = *value;
    else
      a->lines.push_back(Line{true, key, *value, ""});
    change.written = true;
    change.value = *value;
  }
  if (!save(path, p)) return false;
  if (isSoundTable(path, app)) *sound = change;
  return true;
}

}  // namespace

HINI PrfOpenProfile(ULONG, const char *filename) {
  if (!filename || !*filename) return 0;
  std::string host = DosHostPath(filename);
  if (host.empty()) return 0;
  std::lock_guard<std::mutex> g(lock);
  HINI h = nextHini++;
  opened[h] = host;
  return h;
}

BOOL PrfCloseProfile(HINI hini) {
  std::lock_guard<std::mutex> g(lock);
  return opened.erase(hini) ? TRUE : FALSE;
}

BOOL PrfQueryProfileSize(HINI hini, const char *app, const char *key, ULONG *pcb) {
  std::lock_guard<std::mutex> g(lock);
  std::string v;
  if (!pcb || !lookup(hini, app, key, v)) return FALSE;
  *pcb = (ULONG)v.size();
  return TRUE;
}

BOOL PrfQueryProfileData(HINI hini, const char *app, const char *key, void *buf, ULONG *pcb) {
  std::lock_guard<std::mutex> g(lock);
  std::string v;
  if (!pcb || !lookup(hini, app, key, v)) return FALSE;
  ULONG n = (ULONG)v.size() < *pcb ? (ULONG)v.size() : *pcb;
  if (buf && n) memcpy(buf, v.data(), n);
  *pcb = n;
  return TRUE;
}

ULONG PrfQueryProfileString(HINI hini, const char *app, const char *key, const char *def, char *buf, ULONG cb) {
  if (!buf || cb == 0) return 0;
  std::string v;
  bool found;
  {
    std::lock_guard<std::mutex> g(lock);
    found = lookup(hini, app, key, v);
  }
  if (found) {
    size_t nul = v.find('\0');
    if (nul != std::string::npos && key) v.erase(nul);
  } else if (def) {
    v = def;
  } else {
    buf[0] = 0;
    return 0;
  }
  size_t n = v.size() < cb - 1 ? v.size() : cb - 1;
  memcpy(buf, v.data(), n);
  buf[n] = 0;
  return (ULONG)n + 1;
}

// The NUL is part of a string entry.
BOOL PrfWriteProfileString(HINI hini, const char *app, const char *key, const char *value) {
  return PrfWriteProfileData(hini, app, key, value, value ? (ULONG)strlen(value) + 1 : 0);
}

// The desktop is told outside the lock: its programs may take a while.
BOOL PrfWriteProfileData(HINI hini, const char *app, const char *key, const void *data, ULONG cb) {
  std::string v = data ? std::string((const char *)data, cb) : "";
  SoundChange sound;
  bool ok;
  {
    std::lock_guard<std::mutex> g(lock);
    ok = update(hini, app, key, data ? &v : nullptr, &sound);
  }
  tellDesktop(sound);
  return ok ? TRUE : FALSE;
}
