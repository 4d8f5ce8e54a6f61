// Start-up of the client on a real X server: time from starting the process to the
// main window being mapped, and the peak memory (resident set) of the idle client.
//   zorvik-startbench [rounds]   (default 10)
// Each round starts a private Xvfb, runs the client in a fresh folder with a fresh drive
// C, waits for the X map of the window titled "Zorvik", lets it idle for two seconds,
// reads VmHWM from /proc, and closes it as the window manager would.
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/xharness.h"

namespace {

double nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long statusKb(pid_t pid, const char *key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key));
  return -1;
}

// Waits for the MapNotify of a top-level window named title; its time, or -1.
double waitMapped(Display *d, const char *title, int timeoutMs) {
  double end = nowMs() + timeoutMs;
  while (nowMs() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify) continue;
      double t = nowMs();
      char *name = nullptr;
      bool match = XFetchName(d, e.xmap.window, &name) && name && strcmp(name, title) == 0;
      if (name) XFree(name);
      if (match) return t;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  std::vector<double> startMs;
  std::vector<long> peakKb;
  for (int r = 0; r < rounds; ++r) {
    e2e::Xvfb x;
    if (!x.start(1024, 768)) {
      fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    Display *d = XOpenDisplay(x.display().c_str());
    if (!d) return 1;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    char tmpl[] = "/tmp/zorvik-startbench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::ofstream(dir + "/zorvik.cfg") << "WindowLeft=80\r\nWindowTop=137\r\nWindowWidth=456\r\nWindowHeight=260\r\n";
    e2e::Child c;
    double t0 = nowMs();
    c.start({ZORVIK_CLIENT, "/Q"},
            {"DISPLAY=" + x.display(), "ZORVIK_HOME=" + dir + "/home", "USER_INI=" + dir + "/os2.ini"}, dir,
            dir + "/out.txt");
    double mapped = waitMapped(d, "Zorvik", 10000);
    if (mapped < 0) {
      fprintf(stderr, "the window did not appear\n");
      return 1;
    }
    e2e::sleepMs(2000);
    long hwm = statusKb(c.pid(), "VmHWM:");
    // Close it as the window manager would, and wait for its end.
    e2e::Screen s;
    s.open(x.display());
    unsigned long w = s.findWindow("Zorvik");
    if (w) s.sendClose(w);
    int code = -1;
    c.wait(5000, code);
    s.close();
    XCloseDisplay(d);
    x.stop();
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    startMs.push_back(mapped - t0);
    peakKb.push_back(hwm);
    printf("round %d: mapped after %.1f ms, peak resident %ld kB, exit %d\n", r + 1, mapped - t0, hwm, code);
  }
  std::sort(startMs.begin(), startMs.end());
  std::sort(peakKb.begin(), peakKb.end());
  printf("median: mapped after %.1f ms (min %.1f, max %.1f); peak resident %ld kB (max %ld kB)\n",
         startMs[startMs.size() / 2], startMs.front(), startMs.back(), peakKb[peakKb.size() / 2], peakKb.back());
  return 0;
}
