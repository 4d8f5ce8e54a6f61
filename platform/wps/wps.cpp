// The desktop object and its adapters to the host desktop.
#include "platform/wps/wps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/wps/bmpread.h"
#include "platform/text/utf8.h"
#include "platform/wps/command.h"
#include "platform/wps/desktop.h"
#include "platform/wps/wlroots.h"
#include "platform/wps/x11root.h"

namespace {

const HOBJECT kDesktopHandle = 1;
unsigned long commandLimitMs = 20000;
WpsFit backgroundFit = WPS_FIT_FILL;

enum Adapter { A_NONE, A_GNOME, A_CINNAMON, A_MATE, A_XFCE, A_KDE, A_SWAY, A_X11, A_COMMAND, A_WLROOTS };

const char *const adapterNames[] = {"none",    "gnome", "cinnamon", "mate",   "xfce",
                                     "kde",     "sway",  "x11",      "command", "wlroots"};
static_assert(static_cast<int>(A_X11) == static_cast<int>(WPS_X11) && static_cast<int>(A_NONE) == WPS_NONE,
              "the adapters start with the desktops, in the same order");

std::string lower(std::string s) {
  for (auto &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

// A desktop name as XDG_CURRENT_DESKTOP or DESKTOP_SESSION give it.
WpsDesktop fromDesktopName(const std::string &raw) {
  std::string n = lower(raw);
  if (n == "gnome" || n == "gnome-classic" || n == "gnome-flashback" || n == "budgie" || n == "budgie-desktop" ||
      n == "unity" || n == "ubuntu" || n == "pop")
    return WPS_GNOME;
  if (n == "x-cinnamon" || n == "cinnamon") return WPS_CINNAMON;
  if (n == "mate") return WPS_MATE;
  if (n == "xfce" || n == "xfce4" || n == "xubuntu") return WPS_XFCE;
  if (n == "kde" || n == "plasma" || n == "plasmawayland" || n == "plasmax11") return WPS_KDE;
  if (n == "sway") return WPS_SWAY;
  return WPS_NONE;
}

// The desktop found in the environment, without ZORVIK_DESKTOP.
WpsDesktop environmentDesktop() {
  std::string current = env("XDG_CURRENT_DESKTOP");
  size_t start = 0;
  while (start <= current.size()) {
    size_t end = current.find(':', start);
    if (end == std::string::npos) end = current.size();
    WpsDesktop d = fromDesktopName(current.substr(start, end - start));
    if (d != WPS_NONE) return d;
    start = end + 1;
  }
  WpsDesktop d = fromDesktopName(env("DESKTOP_SESSION"));
  if (d != WPS_NONE) return d;
  if (!env("SWAYSOCK").empty()) return WPS_SWAY;
  if (!env("DISPLAY").empty()) return WPS_X11;
  return WPS_NONE;
}

Adapter chooseAdapter() {
  std::string forced = lower(env("ZORVIK_DESKTOP"));
  if (!forced.empty()) {
    for (int i = 0; i < static_cast<int>(sizeof adapterNames / sizeof adapterNames[0]); i++) {
      if (forced == adapterNames[i]) {
        Adapter a = static_cast<Adapter>(i);
        if (a == A_COMMAND && env("ZORVIK_BACKGROUND_COMMAND").empty()) return A_NONE;
        return a;
      }
    }
    return A_NONE;  // an adapter we do not know: nothing is changed
  }
  if (!WpsSplitCommand(env("ZORVIK_BACKGROUND_COMMAND")).empty()) return A_COMMAND;
  // The desktops come first in the adapter list, in the same order. On Wayland, a
  // compositor that none of them names (X11 there is its X server for older programs)
  // gets its background from swaybg.
  WpsDesktop d = environmentDesktop();
  if ((d == WPS_NONE || d == WPS_X11) && WpsWaylandSession()) return A_WLROOTS;
  return static_cast<Adapter>(d);
}

using hosttext::fileUri;

bool run(const std::vector<std::string> &args) { return WpsRunCommand(args, false, commandLimitMs).ok(); }

bool setXfce(const std::string &path) {
  WpsCommandResult list = WpsRunCommand({"xfconf-query", "-c", "xfce4-desktop", "-l"}, true, commandLimitMs);
  if (!list.ok()) return false;
  bool any = false;
  size_t start = 0;
  while (start < list.out.size()) {
    size_t end = list.out.find('\n', start);
    if (end == std::string::npos) end = list.out.size();
    std::string prop = list.out.substr(start, end - start);
    start = end + 1;
    while (!prop.empty() && (prop.back() == '\r' || prop.back() == ' ')) prop.pop_back();
    auto endsWith = [&](const char *suffix) {
      size_t n = strlen(suffix);
      return prop.size() > n && prop.compare(prop.size() - n, n, suffix) == 0;
    };
    if (prop.empty() || prop[0] != '/' || !(endsWith("/last-image") || endsWith("/image-path"))) continue;
    // Set empty first: the desktop only repaints when the value changes.
    run({"xfconf-query", "-c", "xfce4-desktop", "-p", prop, "-s", ""});
    if (run({"xfconf-query", "-c", "xfce4-desktop", "-p", prop, "-s", path})) any = true;
  }
  return any;
}

// sway joins its arguments into one command line: the file goes in double quotes.
std::string swayQuote(const std::string &path) {
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string geometry(const WpsRect &r) {
  return std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
}

// ZORVIK_BACKGROUND_COMMAND's words for one picture: %f the picture (added at the end
// when the command has none), and for a monitor %m its name and %g its geometry
// (without one they stay as they are). Empty when there is no command.
std::vector<std::string> commandFor(const std::string &path, const WpsMonitor *monitor) {
  std::vector<std::string> words = WpsSplitCommand(env("ZORVIK_BACKGROUND_COMMAND"));
  if (words.empty()) return words;
  bool placed = false;
  for (auto &word : words) {
    std::string out;
    for (size_t k = 0; k < word.size(); k++) {
      char c = k + 1 < word.size() && word[k] == '%' ? word[k + 1] : '\0';
      if (c == 'f' || (monitor && (c == 'm' || c == 'g'))) {
        out += c == 'f' ? path : c == 'm' ? monitor->name : geometry(monitor->r);
        placed = placed || c == 'f';
        k++;
      } else {
        out += word[k];
      }
    }
    word = out;
  }
  if (!placed) words.push_back(path);
  return words;
}

bool setCommand(const std::string &path) {
  std::vector<std::string> words = commandFor(path, nullptr);
  return !words.empty() && run(words);
}

// darkPath: the dark scheme's picture where the desktop keeps one ("" the same).
bool applyBackground(Adapter a, const std::string &path, const std::string &darkPath = "") {
  switch (a) {
    case A_GNOME: {
      std::string uri = fileUri(path);
      if (!run({"gsettings", "set", "org.gnome.desktop.background", "picture-uri", uri})) return false;
      // Older versions have no dark variant; the light one is what counts.
      run({"gsettings", "set", "org.gnome.desktop.background", "picture-uri-dark",
           darkPath.empty() ? uri : fileUri(darkPath)});
      return true;
    }
    case A_CINNAMON:
      return run({"gsettings", "set", "org.cinnamon.desktop.background", "picture-uri", fileUri(path)});
    case A_MATE:
      return run({"gsettings", "set", "org.mate.background", "picture-filename", path});
    case A_XFCE:
      return setXfce(path);
    case A_KDE:
      return run({"plasma-apply-wallpaperimage", path});
    case A_SWAY:
      return run({"swaymsg", "output", "*", "bg", swayQuote(path), WpsFitName(backgroundFit)});
    case A_X11:
      return WpsX11SetRootPicture(path, backgroundFit);
    case A_COMMAND:
      return setCommand(path);
    case A_WLROOTS:
      return WpsWlrootsShow({}, {path}, backgroundFit, commandLimitMs, nullptr);
    case A_NONE:
      break;
  }
  return false;
}

// sway's outputs that show something, from `swaymsg -r -t get_outputs`: each output's
// "name" and "rect" (a small reader for just those fields, as sway writes them).
std::vector<WpsMonitor> swayOutputs() {
  WpsCommandResult r = WpsRunCommand({"swaymsg", "-r", "-t", "get_outputs"}, true, commandLimitMs);
  std::vector<WpsMonitor> out;
  if (!r.ok()) return out;
  const std::string &j = r.out;
  auto number = [&](size_t from, const char *key, int *v) {
    size_t k = j.find(std::string("\"") + key + "\"", from);
    if (k == std::string::npos) return false;
    size_t colon = j.find(':', k);
    if (colon == std::string::npos) return false;
    *v = atoi(j.c_str() + colon + 1);
    return true;
  };
  size_t at = 0;
  while ((at = j.find("\"name\"", at)) != std::string::npos) {
    size_t colon = j.find(':', at), q1 = j.find('"', colon + 1), q2 = j.find('"', q1 + 1);
    if (colon == std::string::npos || q1 == std::string::npos || q2 == std::string::npos) break;
    WpsMonitor m;
    m.name = j.substr(q1 + 1, q2 - q1 - 1);
    size_t next = j.find("\"name\"", q2);
    size_t rect = j.find("\"rect\"", q2);
    // A disabled output has no area.
    if (rect != std::string::npos && rect < next && number(rect, "x", &m.r.x) && number(rect, "y", &m.r.y) &&
        number(rect, "width", &m.r.w) && number(rect, "height", &m.r.h) && m.r.w > 0 && m.r.h > 0)
      out.push_back(m);
    at = q2;
  }
  return out;
}

// The command once per monitor: %f the picture, %m the monitor's name, %g its geometry.
bool commandPerMonitor(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths) {
  bool all = true;
  for (size_t i = 0; i < monitors.size() && i < paths.size(); i++) {
    std::vector<std::string> words = commandFor(paths[i], &monitors[i]);
    all = !words.empty() && run(words) && all;
  }
  return all;
}

bool xfcePerMonitor(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths) {
  bool all = true;
  for (size_t i = 0; i < monitors.size() && i < paths.size(); i++) {
    std::string prop = "/backdrop/screen0/monitor" + monitors[i].name + "/workspace0/last-image";
    // Set empty first: the desktop only repaints when the value changes. A monitor the
    // desktop has not seen yet has no property: it is made.
    run({"xfconf-query", "-c", "xfce4-desktop", "-p", prop, "-s", ""});
    bool ok = run({"xfconf-query", "-c", "xfce4-desktop", "-p", prop, "-s", paths[i]}) ||
              run({"xfconf-query", "-c", "xfce4-desktop", "-p", prop, "-n", "-t", "string", "-s", paths[i]});
    all = ok && all;
  }
  return all;
}

// Plasma's image wallpaper's FillMode for a fit (Qt Quick's Image.fillMode numbers).
int plasmaFillMode(WpsFit fit) {
  switch (fit) {
    case WPS_FIT_FILL: return 2;     // PreserveAspectCrop
    case WPS_FIT_FIT: return 1;      // PreserveAspectFit
    case WPS_FIT_STRETCH: return 0;  // Stretch
    case WPS_FIT_CENTER: return 6;   // Pad
    case WPS_FIT_TILE: return 3;     // Tile
  }
  return 2;
}

// KDE Plasma: each screen's desktop containment gets its monitor's picture through the
// shell's scripting interface, the screen found by its top left corner. The script
// fails (and so the call) when no screen matched a monitor. Paths go in as file URIs,
// whose characters need no quoting in the script's strings.
bool plasmaPerScreen(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths) {
  std::string table;
  for (size_t i = 0; i < monitors.size(); i++) {
    if (paths[i].empty()) continue;
    if (!table.empty()) table += ", ";
    // Appended piece by piece: GCC 12's -O2 takes the chain of + for an overlapping copy (-Wrestrict).
    table += '[';
    table += std::to_string(monitors[i].r.x);
    table += ", ";
    table += std::to_string(monitors[i].r.y);
    table += ", \"";
    table += fileUri(paths[i]);
    table += "\"]";
  }
  std::string script =
      "var pictures = [" + table + "];\n"
      "var matched = 0;\n"
      "var ds = desktops();\n"
      "for (var i = 0; i < ds.length; i++) {\n"
      "  var g = screenGeometry(ds[i].screen);\n"
      "  for (var j = 0; j < pictures.length; j++) {\n"
      "    if (g.x != pictures[j][0] || g.y != pictures[j][1]) continue;\n"
      "    ds[i].wallpaperPlugin = \"org.kde.image\";\n"
      "    ds[i].currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
      "    ds[i].writeConfig(\"Image\", pictures[j][2]);\n"
      "    ds[i].writeConfig(\"FillMode\", " + std::to_string(plasmaFillMode(backgroundFit)) + ");\n"
      "    matched++;\n"
      "  }\n"
      "}\n"
      "if (matched == 0) throw new Error(\"no screen at the monitors' places\");\n";
  return run({"dbus-send", "--session", "--print-reply", "--dest=org.kde.plasmashell", "/PlasmaShell",
              "org.kde.PlasmaShell.evaluateScript", "string:" + script});
}

// Of two alternating names, the one the next picture goes to: the other one than the
// picture there, or, when both are there (the desktop did not take the newer one, and
// shows the older), the newer one again. *older: the name to remove once the desktop has
// taken the new picture.
std::string nextName(const std::string &plain, const std::string &aname, std::string *older) {
  struct stat sp, sa;
  bool hasplain = stat(plain.c_str(), &sp) == 0, hasa = stat(aname.c_str(), &sa) == 0;
  bool anewer = hasa && (!hasplain || sa.st_mtim.tv_sec > sp.st_mtim.tv_sec ||
                         (sa.st_mtim.tv_sec == sp.st_mtim.tv_sec && sa.st_mtim.tv_nsec > sp.st_mtim.tv_nsec));
  std::string next = hasplain && hasa ? (anewer ? aname : plain) : hasplain ? aname : plain;
  *older = next == plain ? aname : plain;
  return next;
}

// The pictures composed into one image of the monitors' bounding box, written beside
// the first picture under a name other than the one shown (*older, which goes once the
// desktop has taken the image); "" on failure.
std::string composeSpanned(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths,
                           std::string *older, bool dark = false) {
  WpsRect box = WpsBoundingBox(monitors);
  WpsCanvas canvas;
  if (box.w <= 0 || box.h <= 0 || paths.empty() ||
      !WpsComposePictures(monitors, paths, backgroundFit, box.w, box.h, &canvas))
    return "";
  size_t slash = paths[0].rfind('/');
  std::string dir = slash == std::string::npos ? "." : paths[0].substr(0, slash);
  std::string next = dark ? nextName(dir + "/Dark-Spanned.bmp", dir + "/Aark-Spanned.bmp", older)
                          : nextName(dir + "/Spanned.bmp", dir + "/Apanned.bmp", older);
  if (!DosWriteFileAtomic(next, WpsBmp24(static_cast<uint32_t>(canvas.width), static_cast<uint32_t>(canvas.height),
                                         canvas.rgb),
                          0644))
    return "";
  return next;
}

bool setSpanned(Adapter a, const std::string &file, const std::string &darkFile = "") {
  switch (a) {
    case A_GNOME:
      run({"gsettings", "set", "org.gnome.desktop.background", "picture-options", "spanned"});
      break;
    case A_CINNAMON:
      run({"gsettings", "set", "org.cinnamon.desktop.background", "picture-options", "spanned"});
      break;
    case A_MATE:
      run({"gsettings", "set", "org.mate.background", "picture-options", "spanned"});
      break;
    default:
      break;
  }
  return applyBackground(a, file, darkFile);
}

// A setup string's file name as the adapters take it: its host path, made absolute; ""
// when there is no such file.
std::string hostFile(std::string file) {
  // Surrounding blanks are not part of the name.
  while (!file.empty() && file.back() == ' ') file.pop_back();
  while (!file.empty() && file.front() == ' ') file.erase(0, 1);
  if (file.empty()) return "";
  std::string host = DosHostPath(file.c_str());
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  char *abs = realpath(host.c_str(), nullptr);
  if (abs == nullptr) return "";
  host = abs;
  free(abs);
  return host;
}

// One "KEY=value" pair after another, separated by ';'; '^' makes the next
// character plain. Returns the value of key (first field before ','), or false.
bool setupValue(const char *setup, const char *key, std::string *value) {
  std::string k, v;
  bool inValue = false, inFirstField = true;
  for (const char *p = setup;; p++) {
    char c = *p;
    if (c == '\0' || c == ';') {
      if (inValue && lower(k) == lower(key)) {
        *value = v;
        return true;
      }
      if (c == '\0') return false;
      k.clear();
      v.clear();
      inValue = false;
      inFirstField = true;
      continue;
    }
    if (c == '^' && p[1] != '\0') {
      c = *++p;
      if (inValue) {
        if (inFirstField) v += c;
      } else {
        k += c;
      }
      continue;
    }
    if (!inValue) {
      if (c == '=') inValue = true;
      else k += c;
    } else if (c == ',') {
      inFirstField = false;
    } else if (inFirstField) {
      v += c;
    }
  }
}

}  // namespace

HOBJECT WinQueryObject(const char *objectid) {
  if (objectid == nullptr || lower(objectid) != "<wp_desktop>") return 0;
  return chooseAdapter() == A_NONE ? 0 : kDesktopHandle;
}

BOOL WinSetObjectData(HOBJECT hobj, const char *setup) {
  if (hobj != kDesktopHandle || setup == nullptr) return FALSE;
  std::string file, darkFile, dark;
  if (!setupValue(setup, "BACKGROUND", &file)) return FALSE;
  std::string host = hostFile(file);
  if (host.empty()) return FALSE;
  // A dark picture that is not there: the same picture for both schemes.
  if (setupValue(setup, "DARKBACKGROUND", &darkFile)) dark = hostFile(darkFile);
  Adapter a = chooseAdapter();
  if (a == A_NONE) return FALSE;
  return applyBackground(a, host, dark) ? TRUE : FALSE;
}

BOOL WpsDesktopKeepsDark() { return chooseAdapter() == A_GNOME ? TRUE : FALSE; }

const char *WpsDesktopAdapter() { return adapterNames[chooseAdapter()]; }

void WpsSetCommandTimeLimit(ULONG msec) { commandLimitMs = msec; }

unsigned long WpsCommandLimit() { return commandLimitMs; }

WpsDesktop WpsHostDesktop() {
  std::string forced = lower(env("ZORVIK_DESKTOP"));
  if (forced.empty() || forced == "command") return environmentDesktop();
  for (int i = 0; i <= WPS_X11; i++)
    if (forced == adapterNames[i]) return static_cast<WpsDesktop>(i);
  return WPS_NONE;
}

void WpsSetBackgroundFit(WpsFit fit) { backgroundFit = fit; }

WpsFit WpsBackgroundFit() { return backgroundFit; }

void WpsSetBackgroundWaitLater(bool later) { WpsX11WaitLater(later); }

void WpsWaitBackground() { WpsX11WaitRoot(); }

std::vector<WpsMonitor> WpsMonitors() {
  Adapter a = chooseAdapter();
  if (a == A_SWAY) return swayOutputs();
  if (a == A_WLROOTS) return WpsWlrootsMonitors(commandLimitMs);
  if (!env("DISPLAY").empty()) return WpsX11Monitors();
  return {};
}

BOOL WpsSetMonitorBackgrounds(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &hostPaths,
                              std::string *note, const std::vector<std::string> *darkPaths) {
  if (monitors.empty() || hostPaths.size() < monitors.size()) return FALSE;
  Adapter a = chooseAdapter();
  switch (a) {
    case A_NONE:
      return FALSE;
    case A_X11:
      return WpsX11SetRootPictures(monitors, hostPaths, backgroundFit) ? TRUE : FALSE;
    case A_SWAY: {
      bool all = true;
      for (size_t i = 0; i < monitors.size(); i++)
        all = run({"swaymsg", "output", swayQuote(monitors[i].name), "bg", swayQuote(hostPaths[i]),
                   WpsFitName(backgroundFit)}) &&
              all;
      return all ? TRUE : FALSE;
    }
    case A_XFCE:
      return xfcePerMonitor(monitors, hostPaths) ? TRUE : FALSE;
    case A_COMMAND:
      return commandPerMonitor(monitors, hostPaths) ? TRUE : FALSE;
    case A_WLROOTS:
      return WpsWlrootsShow(monitors, hostPaths, backgroundFit, commandLimitMs, note) ? TRUE : FALSE;
    case A_GNOME:
    case A_CINNAMON:
    case A_MATE:
    case A_KDE: {
      if (a == A_KDE && plasmaPerScreen(monitors, hostPaths)) return TRUE;
      if (a == A_KDE && note)
        *note = std::string("The ") + adapterNames[a] +
                " desktop did not take a picture for each monitor (its shell's scripting interface did not answer): "
                "one picture spans them all.";
      std::string older, darkOlder, darkSpanned;
      std::string spanned = composeSpanned(monitors, hostPaths, &older);
      if (spanned.empty()) return FALSE;
      bool withDark = a == A_GNOME && darkPaths && darkPaths->size() >= monitors.size() && *darkPaths != hostPaths;
      if (withDark) {
        darkSpanned = composeSpanned(monitors, *darkPaths, &darkOlder, true);
        if (darkSpanned.empty()) return FALSE;
      }
      if (!setSpanned(a, spanned, darkSpanned)) return FALSE;
      unlink(older.c_str());
      // The dark image shown before, or, with one picture for both, any left from before.
      if (withDark) {
        unlink(darkOlder.c_str());
      } else if (a == A_GNOME) {
        std::string dir = spanned.substr(0, spanned.rfind('/'));
        unlink((dir + "/Dark-Spanned.bmp").c_str());
        unlink((dir + "/Aark-Spanned.bmp").c_str());
      }
      return TRUE;
    }
  }
  return FALSE;
}
