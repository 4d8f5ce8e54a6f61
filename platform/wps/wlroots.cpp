// The background on Wayland compositors that speak wlr-layer-shell: swaybg per output.
#include "platform/wps/wlroots.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/wps/command.h"
#include "platform/wps/jpegdecode.h"
#include "platform/wps/orientation.h"

extern char **environ;

namespace {

std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The size an output shows in the layout: its mode turned by the transform (a quarter
// turn swaps width and height) and divided by its scale.
void logicalSize(int pw, int ph, bool quarterTurn, double scale, WpsRect *r) {
  if (quarterTurn) std::swap(pw, ph);
  if (!(scale > 0.01 && scale < 100)) scale = 1;
  r->w = static_cast<int>(std::lround(pw / scale));
  r->h = static_cast<int>(std::lround(ph / scale));
}

// A small JSON reader for hyprctl's answers: values into a tree, nesting limited.
struct Json {
  enum Type { NUL, BOOL, NUM, STR, ARR, OBJ } type = NUL;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> items;                            // an array's
  std::vector<std::pair<std::string, Json>> members;  // an object's
  const Json *get(const char *key) const {
    for (const auto &m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string &text) : t(text) {}
  bool read(Json *out) {
    if (!value(out, 0)) return false;
    blanks();
    return i == t.size();
  }

 private:
  const std::string &t;
  size_t i = 0;

  void blanks() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) i++;
  }
  bool word(const char *w) {
    size_t n = strlen(w);
    if (t.compare(i, n, w) != 0) return false;
    i += n;
    return true;
  }
  static void utf8(unsigned cp, std::string *out) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool string(std::string *out) {
    if (i >= t.size() || t[i] != '"') return false;
    i++;
    while (i < t.size()) {
      char c = t[i++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i >= t.size()) return false;
      char e = t[i++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (i + 4 > t.size()) return false;
          unsigned cp = 0;
          for (int k = 0; k < 4; k++) {
            char h = t[i++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          utf8(cp, out);  // a surrogate half stays as it is: names need no more
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool value(Json *v, int depth) {
    if (depth > 32) return false;
    blanks();
    if (i >= t.size()) return false;
    char c = t[i];
    if (c == '{' || c == '[') {
      bool obj = c == '{';
      v->type = obj ? Json::OBJ : Json::ARR;
      i++;
      blanks();
      if (i < t.size() && t[i] == (obj ? '}' : ']')) {
        i++;
        return true;
      }
      for (;;) {
        Json item;
        if (obj) {
          std::string key;
          blanks();
          if (!string(&key)) return false;
          blanks();
          if (i >= t.size() || t[i++] != ':') return false;
          if (!value(&item, depth + 1)) return false;
          v->members.emplace_back(std::move(key), std::move(item));
        } else {
          if (!value(&item, depth + 1)) return false;
          v->items.push_back(std::move(item));
        }
        blanks();
        if (i >= t.size()) return false;
        char sep = t[i++];
        if (sep == ',') continue;
        return sep == (obj ? '}' : ']');
      }
    }
    if (c == '"') {
      v->type = Json::STR;
      return string(&v->s);
    }
    if (word("true") || word("false")) {
      v->type = Json::BOOL;
      v->b = t[i - 1] == 'e' && t[i - 2] == 'u';
      return true;
    }
    if (word("null")) return true;
    const char *start = t.c_str() + i;
    char *end = nullptr;
    v->n = strtod(start, &end);
    if (end == start) return false;
    v->type = Json::NUM;
    i += static_cast<size_t>(end - start);
    return true;
  }
};

double number(const Json &o, const char *key, double fallback) {
  const Json *v = o.get(key);
  return v && v->type == Json::NUM ? v->n : fallback;
}

bool hyprland() { return !env("HYPRLAND_INSTANCE_SIGNATURE").empty(); }

// The outputs from hyprctl or wlr-randr; *answered when the lister answered at all.
std::vector<WpsWlrootsOutput> listOutputs(unsigned long limitMs, bool *answered) {
  bool hypr = hyprland();
  std::vector<std::string> args = hypr ? std::vector<std::string>{"hyprctl", "monitors", "-j"}
                                       : std::vector<std::string>{"wlr-randr"};
  WpsCommandResult r = WpsRunCommand(args, true, limitMs);
  *answered = r.ok();
  if (!r.ok()) return {};
  return hypr ? WpsParseHyprMonitors(r.out) : WpsParseWlrRandr(r.out);
}

// The swaybg instances a pid file records, one a line: "PID STARTTIME CMDLINEHASH OUTPUT".
struct Instance {
  pid_t pid = 0;
  unsigned long long start = 0;  // clock ticks after boot (/proc/PID/stat, field 22)
  unsigned long long hash = 0;   // of its /proc/PID/cmdline
  std::string config;            // the output it was started for ("*": all)
};

// /proc/PID/stat's start time; 0 when the process is not there.
unsigned long long startTime(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  // The command name (field 2) is in parentheses and may hold anything: the fields
  // are counted after its last ')'.
  char *p = strrchr(buf, ')');
  if (!p) return 0;
  p++;
  for (int field = 3; field < 22; field++) {
    p = strchr(p + 1, ' ');
    if (!p) return 0;
  }
  return strtoull(p + 1, nullptr, 10);
}

bool commandLine(pid_t pid, std::string *out) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  FILE *f = fopen(path, "re");
  if (!f) return false;
  out->clear();
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() < (1u << 16);) out->append(buf, n);
  fclose(f);
  return !out->empty();
}

// The process at e.pid is the very one recorded: ours, started at that time, with that
// command line, which names swaybg. A pid the system has handed to another process
// since, or a line that names something else, is never signalled.
bool isRecorded(const Instance &e) {
  if (e.pid <= 1 || e.start == 0) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d", static_cast<int>(e.pid));
  struct stat st;
  if (stat(path, &st) != 0 || st.st_uid != geteuid()) return false;
  if (startTime(e.pid) != e.start) return false;
  std::string cmd;
  if (!commandLine(e.pid, &cmd) || WpsWlrootsCommandHash(cmd) != e.hash) return false;
  return cmd.find("swaybg") != std::string::npos;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Ends a recorded instance and all of its session's group (it leads one), waiting up to
// limitMs for it to go before it is killed outright. Not ours: left alone.
void endInstance(const Instance &e, unsigned long limitMs) {
  int pfd = openPidfd(e.pid);  // before the check: it then names the process checked
  if (!isRecorded(e)) {
    if (pfd >= 0) close(pfd);
    return;
  }
  pid_t target = getpgid(e.pid) == e.pid ? -e.pid : e.pid;
  kill(target, SIGTERM);
  if (pfd >= 0) {
    pollfd p = {pfd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, static_cast<int>(limitMs))) < 0 && errno == EINTR) {
    }
    if (r == 0 && isRecorded(e)) kill(target, SIGKILL);
    close(pfd);
  }
}

// The pid file's lines: the instances, and ("file PATH") the upright copies made for
// them.
std::vector<Instance> parseInstances(const std::string &text, std::vector<std::string> *files) {
  std::vector<Instance> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("file ", 0) == 0) {
      files->push_back(line.substr(5));
      continue;
    }
    Instance e;
    long pid = 0;
    int used = 0;
    if (sscanf(line.c_str(), "%ld %llu %llx %n", &pid, &e.start, &e.hash, &used) < 3 || pid <= 1 || pid > 1 << 30)
      continue;
    e.pid = static_cast<pid_t>(pid);
    e.config = line.substr(static_cast<size_t>(used));
    out.push_back(e);
  }
  return out;
}

std::string formatInstances(const std::vector<Instance> &list, const std::vector<std::string> &files) {
  std::string out;
  for (const auto &f : files)
    if (f.find('\n') == std::string::npos) out += "file " + f + "\n";
  for (const auto &e : list) {
    char head[96];
    snprintf(head, sizeof head, "%d %llu %llx ", static_cast<int>(e.pid), e.start, e.hash);
    out += head;
    for (char c : e.config) out += c == '\n' ? ' ' : c;
    out += '\n';
  }
  return out;
}

// swaybg as found on PATH; "" when it is not installed.
std::string findProgram(const char *name) {
  std::string path = env("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// Starts swaybg for one output (config "*": all) outside this process: a child forks it
// and ends at once, so that it is never this process's child (no zombie when it ends,
// nothing to reap) and lives on when this process ends; it leads a session of its own.
// Its standard error comes to this process until it has found its output: the line
// "Found config <config> for output ..." that swaybg writes once it has connected to
// a compositor with wlr-layer-shell and found the output. SIGPIPE is ignored in it, so
// that what it writes after this end of the pipe is closed does it no harm. False, with
// *why, when it ends or limitMs passes first (it is then ended).
bool startSwaybg(const std::string &exe, const std::string &config, const std::string &path, WpsFit fit,
                 unsigned long limitMs, Instance *out, std::string *why) {
  std::vector<std::string> args{"swaybg", "-o", config, "-i", path, "-m", WpsFitName(fit)};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int errPipe[2], pidPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    *why = strerror(errno);
    return false;
  }
  if (pipe2(pidPipe, O_CLOEXEC) != 0) {
    *why = strerror(errno);
    close(errPipe[0]);
    close(errPipe[1]);
    return false;
  }
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
  pid_t mid = fork();
  if (mid == 0) {
    // Between fork and exec only async-signal-safe calls.
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      struct sigaction dfl;
      memset(&dfl, 0, sizeof dfl);
      dfl.sa_handler = SIG_DFL;
      for (int s = 1; s < NSIG; s++) sigaction(s, &dfl, nullptr);
      struct sigaction ign = dfl;
      ign.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ign, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (devnull < 0) _exit(127);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(errPipe[1], 2);
      if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < maxFd; fd++) close(fd);
      execve(exe.c_str(), argv.data(), environ);
      _exit(127);
    }
    if (pid > 0) {
      int v = static_cast<int>(pid);
      if (write(pidPipe[1], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(1);
    }
    _exit(pid > 0 ? 0 : 1);
  }
  close(errPipe[1]);
  close(pidPipe[1]);
  if (devnull >= 0) close(devnull);
  if (mid < 0) {
    *why = strerror(errno);
    close(errPipe[0]);
    close(pidPipe[0]);
    return false;
  }
  while (waitpid(mid, nullptr, 0) < 0 && errno == EINTR) {
  }
  int v = 0;
  ssize_t got;
  while ((got = read(pidPipe[0], &v, sizeof v)) < 0 && errno == EINTR) {
  }
  close(pidPipe[0]);
  if (got != static_cast<ssize_t>(sizeof v) || v <= 1) {
    *why = "it could not be started";
    close(errPipe[0]);
    return false;
  }
  out->pid = static_cast<pid_t>(v);
  out->start = startTime(out->pid);
  out->config = config;

  const std::string ready = "Found config " + config + " for output ";
  std::string pending, last;
  bool found = false, ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!found && !ended) {
    long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p = {errPipe[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = read(errPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = trim(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      if (line.find(ready) != std::string::npos) found = true;
      else if (!line.empty()) last = line;
    }
    if (pending.size() > 65536) pending.erase(0, pending.size() - 4096);
  }
  close(errPipe[0]);
  std::string cmd;
  if (found && out->start != 0 && commandLine(out->pid, &cmd)) {
    out->hash = WpsWlrootsCommandHash(cmd);
    return true;
  }
  // Whatever it said last (the program's own words) tells why.
  if (!last.empty() && last.size() > 160) last.resize(160);
  // The timestamp and source place before its message are left out.
  size_t bracket = last.find("] ");
  if (bracket != std::string::npos) last = last.substr(bracket + 2);
  *why = ended ? (last.empty() ? "it ended" : "it ended: " + last)
               : "it did not find the output in " + std::to_string(limitMs / 1000) + " s";
  if (out->start != 0 && commandLine(out->pid, &cmd)) {
    out->hash = WpsWlrootsCommandHash(cmd);
    endInstance(*out, limitMs);
  }
  return false;
}

// libjpeg's fatal errors come back here (longjmp) instead of ending the program.
struct EncodeError {
  jpeg_error_mgr mgr;
  jmp_buf back;
};

void encodeFailed(j_common_ptr c) { longjmp(reinterpret_cast<EncodeError *>(c->err)->back, 1); }

// Compresses rows of 4-byte pixels (r, g, b, x) into a JPEG in memory (*out, freed by
// the caller with free). No object with a destructor lives in this frame.
bool encodeJpeg(const uint8_t *rgbx, uint32_t w, uint32_t h, unsigned char **out, unsigned long *size) {
  jpeg_compress_struct c;
  EncodeError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = encodeFailed;
  *out = nullptr;
  *size = 0;
  if (setjmp(err.back)) {
    jpeg_destroy_compress(&c);
    free(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, out, size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(rgbx + static_cast<size_t>(c.next_scanline) * w * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// swaybg shows a JPEG as it is stored, whatever its EXIF orientation says: a photograph
// with one (2 to 8) gets an upright copy beside it, NAME.upright.jpg, made again only
// when the picture is newer. The picture itself otherwise, and when the copy cannot be
// made (swaybg then shows what it can). *made: the copy's path, "" for none.
std::string uprightFor(const std::string &path, std::string *made) {
  made->clear();
  if (WpsJpegFileOrientation(path) == 1) return path;
  size_t dot = path.rfind('.'), slash = path.rfind('/');
  std::string copy = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot)
                                                                                              : path) +
                     ".upright.jpg";
  struct stat sp, sc;
  if (stat(path.c_str(), &sp) == 0 && stat(copy.c_str(), &sc) == 0 &&
      (sc.st_mtim.tv_sec > sp.st_mtim.tv_sec ||
       (sc.st_mtim.tv_sec == sp.st_mtim.tv_sec && sc.st_mtim.tv_nsec >= sp.st_mtim.tv_nsec))) {
    *made = copy;
    return copy;
  }
  WpsJpeg jpeg;
  WpsPicture pic;
  if (!jpeg.open(path) || !jpeg.decode(&pic) || pic.indexed() || pic.pixelBytes != 4 ||
      pic.rgb.size() < static_cast<size_t>(pic.width) * pic.height * 4)
    return path;
  unsigned char *data = nullptr;
  unsigned long size = 0;
  if (!encodeJpeg(pic.rgb.data(), pic.width, pic.height, &data, &size)) return path;
  bool written = DosWriteFileAtomic(copy, std::string(reinterpret_cast<char *>(data), size), 0644);
  free(data);
  if (!written) return path;
  *made = copy;
  return copy;
}

std::string pendingNote;

}  // namespace

bool WpsWaylandSession() {
  if (env("WAYLAND_DISPLAY").empty()) return false;
  std::string type = env("XDG_SESSION_TYPE");
  return type != "x11";
}

std::vector<WpsWlrootsOutput> WpsParseWlrRandr(const std::string &text) {
  std::vector<WpsWlrootsOutput> out;
  struct Pending {
    int pw = 0, ph = 0;
    bool quarter = false;
    double scale = 1;
  } cur;
  bool inModes = false;
  auto finish = [&]() {
    if (out.empty()) return;
    logicalSize(cur.pw, cur.ph, cur.quarter, cur.scale, &out.back().m.r);
    cur = Pending();
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty()) continue;
    if (line[0] != ' ' && line[0] != '\t') {
      finish();
      WpsWlrootsOutput o;
      size_t sp = line.find(' ');
      o.m.name = line.substr(0, sp);
      out.push_back(o);
      inModes = false;
      continue;
    }
    if (out.empty()) continue;
    std::string t = trim(line);
    size_t colon = t.find(':');
    std::string key = colon == std::string::npos ? "" : t.substr(0, colon);
    std::string val = colon == std::string::npos ? "" : trim(t.substr(colon + 1));
    if (inModes && !t.empty() && isdigit(static_cast<unsigned char>(t[0])) && t.find(" px") != std::string::npos) {
      size_t paren = t.find('(');
      if (paren != std::string::npos && t.find("current", paren) != std::string::npos)
        sscanf(t.c_str(), "%dx%d", &cur.pw, &cur.ph);
      continue;
    }
    inModes = key == "Modes";
    if (key == "Enabled") {
      out.back().enabled = val == "yes";
    } else if (key == "Position") {
      sscanf(val.c_str(), "%d,%d", &out.back().m.r.x, &out.back().m.r.y);
    } else if (key == "Transform") {
      cur.quarter = val == "90" || val == "270" || val == "flipped-90" || val == "flipped-270";
    } else if (key == "Scale") {
      cur.scale = strtod(val.c_str(), nullptr);
    }
  }
  finish();
  return out;
}

std::vector<WpsWlrootsOutput> WpsParseHyprMonitors(const std::string &json) {
  Json root;
  if (!JsonReader(json).read(&root) || root.type != Json::ARR) return {};
  std::vector<WpsWlrootsOutput> out;
  for (const Json &m : root.items) {
    const Json *name = m.get("name");
    if (m.type != Json::OBJ || !name || name->type != Json::STR || name->s.empty()) continue;
    WpsWlrootsOutput o;
    o.m.name = name->s;
    o.m.r.x = static_cast<int>(number(m, "x", 0));
    o.m.r.y = static_cast<int>(number(m, "y", 0));
    int transform = static_cast<int>(number(m, "transform", 0));
    logicalSize(static_cast<int>(number(m, "width", 0)), static_cast<int>(number(m, "height", 0)), transform % 2 == 1,
                number(m, "scale", 1), &o.m.r);
    const Json *disabled = m.get("disabled");
    o.enabled = !(disabled && disabled->type == Json::BOOL && disabled->b);
    out.push_back(o);
  }
  return out;
}

std::vector<WpsMonitor> WpsWlrootsMonitors(unsigned long limitMs) {
  bool answered = false;
  std::vector<WpsMonitor> out;
  for (const auto &o : listOutputs(limitMs, &answered))
    if (o.enabled) out.push_back(o.m);
  return out;
}

std::string WpsWlrootsOutputState(unsigned long limitMs) {
  bool answered = false;
  std::vector<WpsWlrootsOutput> list = listOutputs(limitMs, &answered);
  if (!answered) return "";
  std::string state = "outputs\n";  // an answer without outputs is a state too
  for (const auto &o : list) {
    state += o.m.name + (o.enabled ? " on " : " off ") + std::to_string(o.m.r.x) + "," + std::to_string(o.m.r.y) +
             " " + std::to_string(o.m.r.w) + "x" + std::to_string(o.m.r.h) + "\n";
  }
  return state;
}

bool WpsWlrootsListerInstalled() { return !findProgram(hyprland() ? "hyprctl" : "wlr-randr").empty(); }

bool WpsWlrootsShow(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths, WpsFit fit,
                    unsigned long limitMs, std::string *note) {
  std::string localNote;
  std::string *remark = note ? note : &localNote;
  if (paths.empty() || paths[0].empty() || (!monitors.empty() && paths.size() < monitors.size())) return false;
  std::vector<std::pair<std::string, std::string>> jobs;  // output, picture
  if (monitors.empty()) {
    jobs.emplace_back("*", paths[0]);
  } else {
    for (size_t i = 0; i < monitors.size(); i++) jobs.emplace_back(monitors[i].name, paths[i]);
  }
  std::string exe = findProgram("swaybg");
  if (exe.empty()) {
    *remark = "This Wayland desktop gets its background picture from swaybg, which is not installed: "
              "install the swaybg package.";
    if (!note) pendingNote = *remark;
    return false;
  }
  size_t slash = paths[0].rfind('/');
  std::string pidPath = (slash == std::string::npos ? std::string(".") : paths[0].substr(0, slash)) + "/swaybg.pid";
  int fd = open(pidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *remark = "The list of running swaybg programs (" + pidPath + ") could not be opened: " + strerror(errno) + ".";
    if (!note) pendingNote = *remark;
    return false;
  }
  // One change at a time, also between two processes of the program.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20);)
    text.append(buf, static_cast<size_t>(n));
  std::vector<std::string> oldFiles, madeFiles;
  std::vector<Instance> old = parseInstances(text, &oldFiles), started;
  // Removes the upright copies of `gone` that `kept` does not have: only copies, and only
  // beside the pid file, whatever a line of it says.
  std::string dir = pidPath.substr(0, pidPath.size() - strlen("swaybg.pid"));
  auto removeCopies = [&](const std::vector<std::string> &gone, const std::vector<std::string> &kept) {
    const std::string ending = ".upright.jpg";
    for (const auto &f : gone) {
      bool keep = false;
      for (const auto &k : kept) keep = keep || k == f;
      if (keep || f.size() <= dir.size() + ending.size() || f.compare(0, dir.size(), dir) != 0 ||
          f.find('/', dir.size()) != std::string::npos ||
          f.compare(f.size() - ending.size(), ending.size(), ending) != 0)
        continue;
      unlink(f.c_str());
    }
  };
  std::string failed;
  for (const auto &job : jobs) {
    Instance e;
    std::string why, made;
    std::string shown = uprightFor(job.second, &made);
    if (!made.empty() && std::find(madeFiles.begin(), madeFiles.end(), made) == madeFiles.end())
      madeFiles.push_back(made);
    if (!startSwaybg(exe, job.first, shown, fit, limitMs, &e, &why)) {
      failed = "swaybg did not show the background picture on output " +
               (job.first == "*" ? std::string("(all)") : job.first) + ": " + why + ".";
      break;
    }
    started.push_back(e);
  }
  if (!failed.empty()) {
    // The pictures shown so far stay.
    for (const auto &e : started) endInstance(e, limitMs);
    removeCopies(madeFiles, oldFiles);
    close(fd);
    *remark = failed;
    if (!note) pendingNote = *remark;
    return false;
  }
  // Every instance that runs is on record: one that could not be recorded is ended,
  // since the next change would not find it.
  std::string record = formatInstances(started, madeFiles);
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    int err = errno;
    for (const auto &e : started) endInstance(e, limitMs);
    removeCopies(madeFiles, oldFiles);
    std::string back = formatInstances(old, oldFiles);
    if (ftruncate(fd, 0) == 0 && pwrite(fd, back.data(), back.size(), 0) != static_cast<ssize_t>(back.size())) {
      // The old record is lost too: those instances stay, unrecorded.
    }
    close(fd);
    *remark = "The list of running swaybg programs (" + pidPath + ") could not be written: " + strerror(err) + ".";
    if (!note) pendingNote = *remark;
    return false;
  }
  for (const auto &e : old) endInstance(e, limitMs);
  removeCopies(oldFiles, madeFiles);
  close(fd);
  return true;
}

std::string WpsWlrootsTakeNote() {
  std::string n;
  n.swap(pendingNote);
  return n;
}

// FNV-1a: small, and enough to tell another program's command line from swaybg's.
unsigned long long WpsWlrootsCommandHash(const std::string &cmdline) {
  unsigned long long h = 14695981039346656037ull;
  for (unsigned char c : cmdline) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}
