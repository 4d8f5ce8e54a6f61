// The wlroots adapter: swaybg per output, its pid file, the outputs from wlr-randr or
// hyprctl and their changes. Stand-ins for swaybg, wlr-randr and hyprctl
// (tests/support/wayland) carry the cases; a real compositor (sway, headless) checks
// the pixels of each output with grim.
#include "tests/support/testenv.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/wps/command.h"
#include "platform/wps/jpegdecode.h"
#include "platform/wps/monwatch.h"
#include "platform/wps/wlroots.h"
#include "platform/wps/wps.h"
#include "tests/support/jpegtools.h"

extern char **environ;

namespace {

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string procFile(pid_t pid, const char *what) { return readFile("/proc/" + std::to_string(pid) + "/" + what); }

unsigned long long startTime(pid_t pid) {
  std::string stat = procFile(pid, "stat");
  size_t p = stat.rfind(')');
  if (p == std::string::npos) return 0;
  std::vector<std::string> f = words(stat.substr(p + 1));
  return f.size() > 19 ? std::stoull(f[19]) : 0;  // field 22 of the whole line
}

// The process runs (a zombie has ended: it is this test's child once orphaned, since
// the test is a subreaper).
bool running(pid_t pid) {
  std::string stat = procFile(pid, "stat");
  size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z';
}

// Waits for an orphaned process that this test now reaps.
bool reaped(pid_t pid) {
  int st;
  pid_t r;
  while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  return r == pid;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &errFile = "/dev/null") {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

const char kTwoOutputs[] =
    "DP-1 \"Dell Inc. DELL U2415 7MT0167B2YNL (DP-1)\"\n"
    "  Physical size: 520x320 mm\n"
    "  Enabled: yes\n"
    "  Modes:\n"
    "    1920x1200 px, 59.950001 Hz (preferred, current)\n"
    "    1600x1200 px, 60.000000 Hz\n"
    "  Position: 0,0\n"
    "  Transform: normal\n"
    "  Scale: 1.000000\n"
    "HDMI-A-1 \"Some Company 24 (HDMI-A-1)\"\n"
    "  Enabled: yes\n"
    "  Modes:\n"
    "    3840x2160 px, 60.000000 Hz (current)\n"
    "  Position: 1920,0\n"
    "  Transform: 90\n"
    "  Scale: 2.000000\n"
    "eDP-1 \"Laptop panel (eDP-1)\"\n"
    "  Enabled: no\n"
    "  Modes:\n"
    "    2560x1600 px, 60.000000 Hz (preferred)\n";

// Each test: the stand-ins on PATH (in a bin folder of its own, so that one can be left
// out), a Wayland session named, and the test as the subreaper of what its code leaves
// behind, so that every swaybg started is seen to end and is reaped.
class WlrootsTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    bin = hostPath("bin");
    mkdir(bin.c_str(), 0755);
    for (const char *n : {"swaybg", "wlr-randr", "hyprctl"}) link(n);
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    setenv("FAKE_LOG", hostPath("calls.log").c_str(), 1);
    setenv("FAKE_SWAYBG_LOG", hostPath("swaybg.log").c_str(), 1);
    setenv("FAKE_RANDR", hostPath("randr.txt").c_str(), 1);
    setenv("FAKE_HYPR", hostPath("hypr.json").c_str(), 1);
    unsetenv("FAKE_SWAYBG_FAIL");
    unsetenv("FAKE_OUTPUTS");
    writeFile(hostPath("randr.txt"), kTwoOutputs);
    data = driveC + "/Zorvik";
    for (const char *p : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) writeFile(data + "/" + p, "picture");
    WpsSetCommandTimeLimit(20000);
    WpsSetBackgroundFit(WPS_FIT_FILL);
  }
  void TearDown() override {
    WpsStopWatchingMonitors();
    // Whatever stand-in still runs is ended and reaped.
    for (const std::string &l : linesOf(readFile(hostPath("swaybg.log")))) {
      std::vector<std::string> w = words(l);
      if (w.size() < 2 || w[0] != "start") continue;
      pid_t pid = atoi(w[1].c_str());
      if (pid > 1 && running(pid)) kill(pid, SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    for (const std::string &l : linesOf(readFile(hostPath("swaybg.log")))) {
      std::vector<std::string> w = words(l);
      if (w.size() >= 2 && w[0] == "start" && atoi(w[1].c_str()) > 1) waitpid(atoi(w[1].c_str()), nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    setenv("PATH", oldPath.c_str(), 1);
    for (const char *v : {"FAKE_LOG", "FAKE_SWAYBG_LOG", "FAKE_RANDR", "FAKE_HYPR", "FAKE_SWAYBG_FAIL",
                          "FAKE_OUTPUTS", "WAYLAND_DISPLAY"})
      unsetenv(v);
    WpsSetCommandTimeLimit(20000);
    WpsSetBackgroundFit(WPS_FIT_FILL);
    ZorvikTest::TearDown();
  }
  void link(const char *name) {
    symlink((std::string(ZORVIK_WAYLAND_STANDINS) + "/" + name).c_str(), (bin + "/" + name).c_str());
  }
  std::string pic(const char *name) const { return data + "/" + name; }
  // The swaybg stand-ins' starts: pid, session and arguments; and the pids that ended.
  struct Start {
    pid_t pid;
    pid_t sid;
    std::string args;
  };
  std::vector<Start> starts() {
    std::vector<Start> out;
    for (const std::string &l : linesOf(readFile(hostPath("swaybg.log")))) {
      std::vector<std::string> w = words(l);
      if (w.size() < 3 || w[0] != "start") continue;
      size_t at = l.find(' ', l.find(' ', 6) + 1);
      out.push_back({atoi(w[1].c_str()), atoi(w[2].c_str()), l.substr(at + 1)});
    }
    return out;
  }
  // The log's lines in order, each "start PID" or "end PID".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const std::string &l : linesOf(readFile(hostPath("swaybg.log")))) {
      std::vector<std::string> w = words(l);
      if (w.size() >= 2) out.push_back(w[0] + " " + w[1]);
    }
    return out;
  }
  std::string pidFile() const { return data + "/swaybg.pid"; }
  std::vector<pid_t> recorded() {
    std::vector<pid_t> out;
    for (const std::string &l : linesOf(readFile(pidFile())))
      if (l.rfind("file ", 0) != 0 && atoi(l.c_str()) > 1) out.push_back(atoi(l.c_str()));
    return out;
  }
  // A JPEG of four quadrants (top left, top right, bottom left, bottom right), 64 x 48,
  // with an EXIF orientation unless it is 1.
  std::string quadrants(const char *name, const uint32_t colours[4], int orientation) {
    std::string ppm = hostPath(std::string(name) + ".ppm"), jpg = pic(name);
    writeFile(ppm, makeQuadrantPpm(64, 48, colours));
    EXPECT_EQ(runProgram({"cjpeg", "-quality", "95", ppm}, jpg), 0);
    if (orientation != 1) writeFile(jpg, withExifOrientation(readFile(jpg), orientation));
    return jpg;
  }
  // The change made by another process, which then ends (as a client would).
  bool changeInAClient(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths) {
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = WpsSetMonitorBackgrounds(monitors, paths, nullptr);
      // The client is left with no child of its own, running or ended.
      if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) _exit(2);
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  std::string bin, oldPath, data;
};

TEST(WlrootsParse, WlrRandrText) {
  std::vector<WpsWlrootsOutput> o = WpsParseWlrRandr(kTwoOutputs);
  ASSERT_EQ(o.size(), 3u);
  struct Want {
    const char *name;
    bool enabled;
    int x, y, w, h;
  } want[] = {{"DP-1", true, 0, 0, 1920, 1200},
              {"HDMI-A-1", true, 1920, 0, 1080, 1920},  // turned a quarter, at scale 2
              {"eDP-1", false, 0, 0, 0, 0}};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(o[i].m.name, want[i].name);
    EXPECT_EQ(o[i].enabled, want[i].enabled);
    EXPECT_EQ(o[i].m.r.x, want[i].x);
    EXPECT_EQ(o[i].m.r.y, want[i].y);
    EXPECT_EQ(o[i].m.r.w, want[i].w);
    EXPECT_EQ(o[i].m.r.h, want[i].h);
  }
  // Newer versions' extra lines, a headless output without a current mode, CR LF.
  o = WpsParseWlrRandr(
      "HEADLESS-1 \"Headless output 1\"\r\n  Make: headless\r\n  Model: headless\r\n  Serial: (null)\r\n"
      "  Enabled: yes\r\n  Modes:\r\n    0x0 px\r\n  Position: 320,0\r\n  Transform: normal\r\n"
      "  Scale: 1.000000\r\n  Adaptive Sync: disabled\r\n");
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].m.name, "HEADLESS-1");
  EXPECT_TRUE(o[0].enabled);
  EXPECT_EQ(o[0].m.r.x, 320);
  EXPECT_EQ(o[0].m.r.w, 0);
  for (const char *bad : {"", "  Enabled: yes\n", "failed to connect to display\n"}) {
    std::vector<WpsWlrootsOutput> b = WpsParseWlrRandr(bad);
    for (const auto &x : b) EXPECT_FALSE(x.enabled) << bad;
  }
}

const char kHyprTwo[] = R"J([{
    "id": 0, "name": "DP-1", "description": "Dell (DP-1)", "make": "Dell", "model": "U2415", "serial": "7MT",
    "width": 1920, "height": 1200, "refreshRate": 59.95, "x": 0, "y": 0,
    "activeWorkspace": {"id": 1, "name": "1"}, "specialWorkspace": {"id": 0, "name": ""},
    "reserved": [0, 30, 0, 0], "scale": 1.00, "transform": 0, "focused": true, "dpmsStatus": true,
    "vrr": false, "disabled": false
},{
    "id": 1, "name": "HDMI-A-1", "description": "Some \"24\" \u00e9cran", "width": 3840, "height": 2160,
    "x": 1920, "y": 0, "activeWorkspace": {"id": 2, "name": "2"}, "scale": 2.00, "transform": 1,
    "focused": false
},{
    "id": 2, "name": "eDP-1", "width": 2560, "height": 1600, "x": 0, "y": 0, "disabled": true
}])J";

TEST(WlrootsParse, HyprctlJson) {
  std::vector<WpsWlrootsOutput> o = WpsParseHyprMonitors(kHyprTwo);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].m.name, "DP-1");  // not a workspace's name
  EXPECT_TRUE(o[0].enabled);
  EXPECT_EQ(o[0].m.r.w, 1920);
  EXPECT_EQ(o[1].m.name, "HDMI-A-1");
  EXPECT_TRUE(o[1].enabled);
  EXPECT_EQ(o[1].m.r.x, 1920);
  EXPECT_EQ(o[1].m.r.w, 1080);
  EXPECT_EQ(o[1].m.r.h, 1920);
  EXPECT_FALSE(o[2].enabled);
  for (const char *bad : {"", "ok", "{\"name\": \"DP-1\"}", "[{\"name\": \"DP-1\"", "[{\"name\": \"a\\q\"}]",
                          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                          "[{\"name\": \"DP-1\"} trailing"})
    EXPECT_TRUE(WpsParseHyprMonitors(bad).empty()) << bad;
}

TEST_F(WlrootsTest, AWaylandSessionThatNoDesktopNamesGetsSwaybg) {
  struct Case {
    std::vector<std::pair<const char *, const char *>> env;
    const char *adapter;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, "wlroots"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, "wlroots"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "river"}}, "wlroots"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":1"}}, "x11"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}}, "sway"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, "gnome"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, "kde"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "XFCE"}}, "xfce"},
      {{{"ZORVIK_DESKTOP", "wlroots"}}, "wlroots"},
      {{{"DISPLAY", ":1"}}, "x11"},
  };
  const char *vars[] = {"WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "SWAYSOCK",
                        "ZORVIK_DESKTOP"};
  for (const auto &c : cases) {
    for (const char *v : vars) unsetenv(v);
    std::string label;
    for (const auto &e : c.env) {
      setenv(e.first, e.second, 1);
      label += std::string(e.first) + "=" + e.second + " ";
    }
    EXPECT_STREQ(WpsDesktopAdapter(), c.adapter) << label;
  }
  for (const char *v : vars) unsetenv(v);
}

// Two outputs, each its own swaybg with its picture and the fit as its mode, each in a
// session of its own, running on after the client that started them has ended.
TEST_F(WlrootsTest, EachOutputGetsItsOwnSwaybgThatOutlivesTheClient) {
  std::vector<WpsMonitor> monitors = WpsMonitors();
  ASSERT_EQ(monitors.size(), 2u);  // the disabled one left out
  EXPECT_EQ(monitors[0].name, "DP-1");
  EXPECT_EQ(monitors[1].name, "HDMI-A-1");
  WpsSetBackgroundFit(WPS_FIT_FIT);
  ASSERT_TRUE(changeInAClient(monitors, {pic("a.jpg"), pic("b.jpg")}));
  std::vector<Start> s = starts();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].args, "-o DP-1 -i " + pic("a.jpg") + " -m fit");
  EXPECT_EQ(s[1].args, "-o HDMI-A-1 -i " + pic("b.jpg") + " -m fit");
  for (const auto &x : s) {
    EXPECT_EQ(x.sid, x.pid) << "not in a session of its own";
    EXPECT_TRUE(running(x.pid)) << "ended with the client";
  }
  EXPECT_EQ(recorded(), (std::vector<pid_t>{s[0].pid, s[1].pid}));

  // One picture for all: one swaybg for every output, the two before ended.
  WpsSetBackgroundFit(WPS_FIT_TILE);
  HOBJECT h = WinQueryObject("<WP_DESKTOP>");
  ASSERT_NE(h, 0u);
  ASSERT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\c.jpg"), TRUE);
  s = starts();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2].args, "-o * -i " + pic("c.jpg") + " -m tile");
  EXPECT_TRUE(reaped(s[0].pid));
  EXPECT_TRUE(reaped(s[1].pid));
  EXPECT_TRUE(running(s[2].pid));
  EXPECT_EQ(recorded(), (std::vector<pid_t>{s[2].pid}));
  EXPECT_EQ(WpsWlrootsTakeNote(), "");
}

// The next pictures start new swaybg instances, and only once they run are the old ones
// ended; when a new one does not start, the new ones go and the old ones stay.
TEST_F(WlrootsTest, TheOldSwaybgEndsOnlyAfterTheNewOnesRun) {
  std::vector<WpsMonitor> monitors = WpsMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {pic("a.jpg"), pic("b.jpg")}, nullptr), TRUE);
  std::vector<Start> first = starts();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {pic("c.jpg"), pic("d.jpg")}, nullptr), TRUE);
  std::vector<Start> s = starts();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(reaped(first[0].pid));
  EXPECT_TRUE(reaped(first[1].pid));
  std::vector<std::string> e = events();
  auto at = [&](const std::string &ev) { return std::find(e.begin(), e.end(), ev) - e.begin(); };
  for (int o = 0; o < 2; o++)
    for (int n = 2; n < 4; n++)
      EXPECT_LT(at("start " + std::to_string(s[n].pid)), at("end " + std::to_string(s[o].pid)));
  EXPECT_TRUE(running(s[2].pid) && running(s[3].pid));
  EXPECT_EQ(recorded(), (std::vector<pid_t>{s[2].pid, s[3].pid}));

  // The second output's swaybg cannot start: the first output's new one is ended, the
  // two shown stay, and so does their record; the note has swaybg's own words.
  setenv("FAKE_SWAYBG_FAIL", pic("b.jpg").c_str(), 1);
  std::string note;
  EXPECT_EQ(WpsSetMonitorBackgrounds(monitors, {pic("a.jpg"), pic("b.jpg")}, &note), FALSE);
  EXPECT_EQ(note, "swaybg did not show the background picture on output HDMI-A-1: it ended: Missing a required "
                  "Wayland interface.");
  std::vector<Start> after = starts();
  ASSERT_EQ(after.size(), 6u);
  EXPECT_TRUE(reaped(after[4].pid));
  EXPECT_TRUE(reaped(after[5].pid));
  EXPECT_TRUE(running(s[2].pid) && running(s[3].pid));
  EXPECT_EQ(recorded(), (std::vector<pid_t>{s[2].pid, s[3].pid}));

  // An output the compositor does not have: swaybg never finds it, and runs on doing
  // nothing until the time limit ends it.
  unsetenv("FAKE_SWAYBG_FAIL");
  setenv("FAKE_OUTPUTS", "DP-1", 1);
  WpsSetCommandTimeLimit(1000);
  EXPECT_EQ(WpsSetMonitorBackgrounds(monitors, {pic("a.jpg"), pic("b.jpg")}, &note), FALSE);
  EXPECT_EQ(note, "swaybg did not show the background picture on output HDMI-A-1: it did not find the output in 1 s.");
  after = starts();
  ASSERT_EQ(after.size(), 8u);
  EXPECT_TRUE(reaped(after[6].pid));
  EXPECT_TRUE(reaped(after[7].pid));
  EXPECT_TRUE(running(s[2].pid) && running(s[3].pid));
}

// A pid file whose lines name other processes (a pid used again since, a process of
// another program, a line that is not one) leaves them all alone.
TEST_F(WlrootsTest, AStalePidFileNamingAnotherProcessIsLeftAlone) {
  pid_t other = spawn({"sleep", "1000"});
  ASSERT_GT(other, 0);
  unsigned long long start = 0;
  for (int i = 0; i < 1000 && procFile(other, "cmdline").find("1000") == std::string::npos; i++)
    std::this_thread::yield();  // until it has become sleep
  start = startTime(other);
  ASSERT_NE(start, 0u);
  unsigned long long hash = WpsWlrootsCommandHash(procFile(other, "cmdline"));
  char lines[512];
  snprintf(lines, sizeof lines,
           "%d %llu %llx DP-1\n"        // the right start and command line, but not swaybg
           "%d %llu %llx DP-1\n"        // started at another time: the pid was used again
           "%d %llu %llx HDMI-A-1\n"    // another command line
           "%d 1 1 *\n"                 // the test itself
           "999999999 1 1 gone\n"
           "garbage line\n",
           other, start, hash, other, start + 1, hash, other, start, hash + 1, getpid());
  writeFile(pidFile(), lines);
  ASSERT_EQ(WpsSetMonitorBackgrounds(WpsMonitors(), {pic("a.jpg"), pic("b.jpg")}, nullptr), TRUE);
  EXPECT_TRUE(running(other));
  int st;
  EXPECT_EQ(waitpid(other, &st, WNOHANG), 0);
  EXPECT_EQ(recorded().size(), 2u);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

// swaybg shows a JPEG as stored: a photograph with an EXIF orientation goes to it as an
// upright copy, which goes once no swaybg shows it; the pid file's other lines name no
// file that is removed.
TEST_F(WlrootsTest, APhotographWithAnOrientationGoesToSwaybgUpright) {
  const uint32_t colours[4] = {0xE01010, 0x1020E0, 0x10C020, 0xE0E010};
  std::string turned = quadrants("turned.jpg", colours, 6);  // to be turned a quarter clockwise
  std::string plain = quadrants("plain.jpg", colours, 1);
  std::vector<WpsMonitor> monitors = WpsMonitors();
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {turned, plain}, nullptr), TRUE);
  std::string copy = data + "/turned.upright.jpg";
  std::vector<Start> s = starts();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].args, "-o DP-1 -i " + copy + " -m fill");
  EXPECT_EQ(s[1].args, "-o HDMI-A-1 -i " + plain + " -m fill");
  WpsJpeg up;
  ASSERT_TRUE(up.open(copy));
  EXPECT_EQ(up.orientation(), 1);
  WpsPicture p;
  ASSERT_TRUE(up.decode(&p));
  ASSERT_EQ(p.width, 48u);
  ASSERT_EQ(p.height, 64u);
  // Turned clockwise, the bottom left quadrant (green) is now at the top left, the top
  // left (red) at the top right.
  const uint8_t *tl = p.colour(8 * p.width + 8), *tr = p.colour(8 * p.width + 40);
  EXPECT_GT(tl[1], 150);
  EXPECT_LT(tl[0], 60);
  EXPECT_GT(tr[0], 150);
  EXPECT_LT(tr[1], 60);
  EXPECT_NE(readFile(pidFile()).find("file " + copy + "\n"), std::string::npos);
  // Lines naming other files: nothing of them is removed.
  std::string outside = hostPath("outside.upright.jpg"), notCopy = data + "/c.jpg";
  writeFile(outside, "x");
  writeFile(pidFile(), readFile(pidFile()) + "file " + outside + "\nfile " + notCopy + "\nfile " + data +
                           "/../outside.upright.jpg\n");
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {pic("c.jpg"), pic("d.jpg")}, nullptr), TRUE);
  EXPECT_FALSE(fileExists(copy));
  EXPECT_TRUE(fileExists(outside));
  EXPECT_TRUE(fileExists(notCopy));
  EXPECT_TRUE(fileExists(turned));
  EXPECT_EQ(readFile(pidFile()).find("file "), std::string::npos);
}

TEST_F(WlrootsTest, WithoutSwaybgOneLineSaysWhatToInstall) {
  unlink((bin + "/swaybg").c_str());
  setenv("PATH", bin.c_str(), 1);
  const std::string want =
      "This Wayland desktop gets its background picture from swaybg, which is not installed: install the swaybg "
      "package.";
  std::string note;
  std::vector<WpsMonitor> monitors{{"DP-1", {0, 0, 1920, 1200}}, {"HDMI-A-1", {1920, 0, 1080, 1920}}};
  EXPECT_EQ(WpsSetMonitorBackgrounds(monitors, {pic("a.jpg"), pic("b.jpg")}, &note), FALSE);
  EXPECT_EQ(note, want);
  HOBJECT h = WinQueryObject("<WP_DESKTOP>");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\c.jpg"), FALSE);
  EXPECT_EQ(WpsWlrootsTakeNote(), want);
  EXPECT_EQ(WpsWlrootsTakeNote(), "");
  EXPECT_TRUE(starts().empty());
  EXPECT_FALSE(fileExists(pidFile()));
}

TEST_F(WlrootsTest, HyprlandsOutputsComeFromHyprctl) {
  setenv("HYPRLAND_INSTANCE_SIGNATURE", "abc_123", 1);
  writeFile(hostPath("hypr.json"), kHyprTwo);
  std::vector<WpsMonitor> m = WpsMonitors();
  unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].name, "DP-1");
  EXPECT_EQ(m[1].name, "HDMI-A-1");
  EXPECT_EQ(m[1].r.w, 1080);
  EXPECT_EQ(linesOf(readFile(hostPath("calls.log"))), (std::vector<std::string>{"hyprctl monitors -j"}));
}

// What a change is: names, on or off, places and sizes; not a workspace moving.
TEST_F(WlrootsTest, OnlyTheOutputsMakeAChange) {
  setenv("HYPRLAND_INSTANCE_SIGNATURE", "abc_123", 1);
  writeFile(hostPath("hypr.json"), kHyprTwo);
  std::string before = WpsWlrootsOutputState(5000);
  std::string moved = kHyprTwo;
  moved.replace(moved.find("\"id\": 1, \"name\": \"1\""), 20, "\"id\": 4, \"name\": \"4\"");
  moved.replace(moved.find("\"focused\": true"), 15, "\"focused\": false");
  writeFile(hostPath("hypr.json"), moved);
  EXPECT_EQ(WpsWlrootsOutputState(5000), before);
  std::string resized = kHyprTwo;
  resized.replace(resized.find("\"width\": 1920"), 13, "\"width\": 2560");
  writeFile(hostPath("hypr.json"), resized);
  EXPECT_NE(WpsWlrootsOutputState(5000), before);
  unlink(hostPath("hypr.json").c_str());
  EXPECT_EQ(WpsWlrootsOutputState(5000), "");
  unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
}

// The watch asks wlr-randr once a second at most, passes a change of outputs on, and
// asks no more once stopped.
TEST_F(WlrootsTest, OutputChangesArePolledAtMostOnceASecond) {
  std::mutex mu;
  std::condition_variable cv;
  static std::atomic<int> changes{0};
  static std::condition_variable *wake = nullptr;
  changes = 0;
  wake = &cv;
  ASSERT_TRUE(WpsWatchMonitors(
      [](void *) {
        changes++;
        wake->notify_all();
      },
      nullptr));
  auto calls = [&]() {
    std::vector<long long> t;
    for (const std::string &l : linesOf(readFile(hostPath("calls.log"))))
      if (words(l).size() == 2 && words(l)[0] == "wlr-randr") t.push_back(std::stoll(words(l)[1]));
    return t;
  };
  // Two answers the same: no change.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (calls().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(calls().size(), 2u);
  EXPECT_EQ(changes.load(), 0);
  // An output added.
  writeFile(hostPath("randr.txt"), std::string(kTwoOutputs) +
                                       "DP-2 \"New (DP-2)\"\n  Enabled: yes\n  Modes:\n    1280x1024 px (current)\n"
                                       "  Position: 3000,0\n  Transform: normal\n  Scale: 1.000000\n");
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(20), [] { return changes > 0; });
  }
  EXPECT_EQ(changes.load(), 1);
  WpsStopWatchingMonitors();
  std::vector<long long> t = calls();
  for (size_t i = 1; i < t.size(); i++) EXPECT_GE(t[i] - t[i - 1], 900000000LL) << "asked again too soon";
  EXPECT_EQ(calls().size(), t.size()) << "asked after the watch stopped";
  wake = nullptr;
  // Without wlr-randr there is nothing to ask, and nothing is watched.
  unlink((bin + "/wlr-randr").c_str());
  setenv("PATH", bin.c_str(), 1);
  EXPECT_FALSE(WpsWatchMonitors([](void *) {}, nullptr));
}

// A real compositor: sway without a screen (WLR_BACKENDS=headless), its own adapter out
// of the way (no SWAYSOCK), so that the client sees a Wayland session that no desktop
// names. Each output's pixels through grim.
class WlrootsCompositor : public WlrootsTest {
 protected:
  void SetUp() override {
    WlrootsTest::SetUp();
    // The real programs, not the stand-ins; wlr-randr's calls recorded on the way.
    std::string real = hostPath("realbin");
    mkdir(real.c_str(), 0755);
    writeFile(real + "/wlr-randr", "#!/bin/sh\necho wlr-randr >> \"$FAKE_LOG\"\nexec /usr/bin/wlr-randr \"$@\"\n");
    chmod((real + "/wlr-randr").c_str(), 0755);
    setenv("PATH", (real + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
    for (const char *p : {"sway", "swaybg", "grim", "wlr-randr", "cjpeg"}) {
      std::string full;
      for (const char *dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"})
        if (access((std::string(dir) + p).c_str(), X_OK) == 0) full = std::string(dir) + p;
      if (full.empty()) missing += std::string(missing.empty() ? "" : ", ") + p;
    }
  }
  void TearDown() override {
    WpsStopWatchingMonitors();
    for (pid_t pid : recorded()) {
      if (running(pid)) kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (sway > 0) {
      kill(sway, SIGTERM);
      waitpid(sway, nullptr, 0);
    }
    unsetenv("XDG_RUNTIME_DIR");
    WlrootsTest::TearDown();
  }
  // Starts sway on a private runtime folder; "" when it runs, else why not. sway will
  // not run as root: then it runs as nobody.
  std::string startSway() {
    runtime = hostPath("run");
    mkdir(runtime.c_str(), 0700);
    std::string config = hostPath("sway.config");
    writeFile(config,
              "output HEADLESS-1 resolution 320x240 position 0 0\n"
              "output HEADLESS-2 resolution 200x160 position 320 0\n");
    std::vector<std::string> args;
    if (geteuid() == 0) {
      if (chown(runtime.c_str(), 65534, 65534) != 0) return "the runtime folder cannot be given to nobody";
      chmod(root.c_str(), 0755);
      chmod(config.c_str(), 0644);
      args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    for (const char *a : {"sway", "-c"}) args.push_back(a);
    args.push_back(config);
    std::vector<std::string> envs{"PATH=/usr/bin:/bin", "HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime,
                                  "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                                  "WLR_HEADLESS_OUTPUTS=2"};
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string log = hostPath("sway.log");
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawnp(&sway, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::string("sway could not be started: ") + strerror(rc);
    // Until its Wayland socket and its IPC socket are there, or it has ended.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int st;
      if (waitpid(sway, &st, WNOHANG) == sway) {
        sway = -1;
        std::vector<std::string> l = linesOf(readFile(log));
        return "sway ended at once" + (l.empty() ? std::string() : ": " + l.back());
      }
      display = waylandSocket();
      if (!display.empty() && !swaySocket().empty()) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "sway did not open its socket";
  }
  // The compositor's Wayland socket's name (wayland-N, not its lock file); "" while none.
  std::string waylandSocket() {
    std::string name;
    if (DIR *d = opendir(runtime.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        struct stat st;
        if (n.rfind("wayland-", 0) == 0 && stat((runtime + "/" + n).c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
          name = n;
      }
      closedir(d);
    }
    return name;
  }
  std::string swaySocket() {
    std::vector<std::string> found;
    if (DIR *d = opendir(runtime.c_str())) {
      while (dirent *e = readdir(d))
        if (strncmp(e->d_name, "sway-ipc.", 9) == 0) found.push_back(runtime + "/" + e->d_name);
      closedir(d);
    }
    return found.empty() ? "" : found[0];
  }
  // A JPEG of one colour.
  std::string solid(const char *name, uint32_t rgb) {
    const uint32_t c[4] = {rgb, rgb, rgb, rgb};
    std::string ppm = hostPath(std::string(name) + ".ppm"), jpg = pic(name);
    writeFile(ppm, makeQuadrantPpm(64, 48, c));
    EXPECT_EQ(runProgram({"cjpeg", "-quality", "95", ppm}, jpg), 0);
    return jpg;
  }
  // The pixel of an output at (fx, fy) of its width and height, through grim; false
  // when grim fails.
  bool pixel(const std::string &output, double fx, double fy, int rgb[3]) {
    std::string shot = hostPath("shot.ppm");
    if (runProgram({"grim", "-t", "ppm", "-o", output, shot}) != 0) return false;
    std::string p = readFile(shot);
    int w = 0, h = 0, max = 0, used = 0;
    if (sscanf(p.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || w <= 0 || h <= 0) return false;
    size_t at = static_cast<size_t>(used) + 1 +
                (static_cast<size_t>(h * fy) * static_cast<size_t>(w) + static_cast<size_t>(w * fx)) * 3;
    if (at + 3 > p.size()) return false;
    for (int i = 0; i < 3; i++) rgb[i] = static_cast<unsigned char>(p[at + i]);
    return true;
  }
  // Waits until the output shows the colour at (fx, fy) (swaybg draws on its own time).
  bool shows(const std::string &output, uint32_t want, double fx = 0.5, double fy = 0.5) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rgb[3] = {-1, -1, -1};
    while (std::chrono::steady_clock::now() < deadline) {
      if (pixel(output, fx, fy, rgb) && std::abs(rgb[0] - static_cast<int>(want >> 16)) < 24 &&
          std::abs(rgb[1] - static_cast<int>((want >> 8) & 255)) < 24 &&
          std::abs(rgb[2] - static_cast<int>(want & 255)) < 24)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << output << " shows " << rgb[0] << "," << rgb[1] << "," << rgb[2];
    return false;
  }
  std::string missing, runtime, display;
  pid_t sway = -1;
};

TEST_F(WlrootsCompositor, SwaybgDrawsEachOutputsPictureOnARealCompositor) {
  if (!missing.empty()) GTEST_SKIP() << "a real compositor cannot be run here: not installed: " << missing;
  std::string why = startSway();
  if (!why.empty()) GTEST_SKIP() << "a real compositor cannot be run here: " << why;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("WAYLAND_DISPLAY", display.c_str(), 1);
  ASSERT_STREQ(WpsDesktopAdapter(), "wlroots");

  // wlr-randr names both outputs. (sway 1.7 reports an output with a custom mode, as
  // every headless one is, as disabled, so their names are taken whatever it says.)
  std::vector<WpsMonitor> monitors;
  WpsCommandResult r = WpsRunCommand({"wlr-randr"}, true, 10000);
  ASSERT_TRUE(r.ok());
  for (const auto &o : WpsParseWlrRandr(r.out)) monitors.push_back(o.m);
  std::sort(monitors.begin(), monitors.end(), [](const WpsMonitor &a, const WpsMonitor &b) { return a.name < b.name; });
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].name, "HEADLESS-1");
  EXPECT_EQ(monitors[1].name, "HEADLESS-2");

  std::string red = solid("red.jpg", 0xE01010), blue = solid("blue.jpg", 0x1020E0);
  ASSERT_TRUE(changeInAClient(monitors, {red, blue}));
  EXPECT_TRUE(shows("HEADLESS-1", 0xE01010));
  EXPECT_TRUE(shows("HEADLESS-2", 0x1020E0));
  std::vector<pid_t> first = recorded();
  ASSERT_EQ(first.size(), 2u);

  std::string green = solid("green.jpg", 0x10C020), yellow = solid("yellow.jpg", 0xE0E010);
  ASSERT_TRUE(changeInAClient(monitors, {green, yellow}));
  for (pid_t p : first) EXPECT_TRUE(reaped(p)) << "the swaybg shown before did not end";
  EXPECT_TRUE(shows("HEADLESS-1", 0x10C020));
  EXPECT_TRUE(shows("HEADLESS-2", 0xE0E010));

  // A photograph stored upside down with its EXIF orientation (3): red on the left,
  // blue on the right as stored, shown the other way round.
  const uint32_t halves[4] = {0xE01010, 0x1020E0, 0xE01010, 0x1020E0};
  std::string turned = quadrants("turned.jpg", halves, 3);
  ASSERT_TRUE(changeInAClient(monitors, {turned, yellow}));
  EXPECT_TRUE(shows("HEADLESS-1", 0x1020E0, 0.2, 0.5));
  EXPECT_TRUE(shows("HEADLESS-1", 0xE01010, 0.8, 0.5));

  // A third output: the watch sees it in what wlr-randr reports.
  static std::atomic<int> changes{0};
  changes = 0;
  size_t asked = linesOf(readFile(hostPath("calls.log"))).size();
  ASSERT_TRUE(WpsWatchMonitors([](void *) { changes++; }, nullptr));
  // The watch's first answer first, then the new output.
  auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (linesOf(readFile(hostPath("calls.log"))).size() == asked && std::chrono::steady_clock::now() < answered)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WpsCommandResult made =
      WpsRunCommand({"swaymsg", "create_output"}, true, 10000, {"SWAYSOCK=" + swaySocket()});
  ASSERT_TRUE(made.ok()) << made.out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (changes == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(changes.load(), 1);
}

}  // namespace
