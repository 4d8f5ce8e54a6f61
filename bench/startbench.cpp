// Start-up of the client on a real X server: time from starting the process to the
// main window being mapped, and the peak memory (resident set) of the idle client.
//   zorvik-startbench [rounds]   (default 10)
// Each round starts a private Xvfb, runs the client in a fresh folder with a fresh drive
// C, waits for the X map of the window titled "Zorvik", lets it idle for 2.5 seconds,
// reads VmHWM and the processor time used while idle from /proc, and closes it as the
// window manager would.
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
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/procinfo.h"
#include "tests/support/xharness.h"

namespace {

double nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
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
  std::vector<double> idleCpuMs;
  for (int r = 0; r < rounds; ++r) {
    xh::Xvfb x;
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
    xh::Child c;
    double t0 = nowMs();
    c.start({ZORVIK_CLIENT, "/Q"},
            {"DISPLAY=" + x.display(), "ZORVIK_HOME=" + dir + "/home", "USER_INI=" + dir + "/os2.ini"}, dir,
            dir + "/out.txt");
    double mapped = waitMapped(d, "Zorvik", 10000);
    if (mapped < 0) {
      fprintf(stderr, "the window did not appear\n");
      return 1;
    }
    // Idle: the processor time used in two seconds with nothing to do (after the first
    // drawing has settled).
    xh::sleepMs(500);
    long cpu0 = procCpuTicks(c.pid());
    xh::sleepMs(2000);
    long cpu1 = procCpuTicks(c.pid());
    long hwm = procStatus(c.pid(), "VmHWM");
    // Close it as the window manager would, and wait for its end.
    xh::Screen s;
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
    double idleMs = double(cpu1 - cpu0) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    idleCpuMs.push_back(idleMs);
    printf("round %d: mapped after %.1f ms, peak resident %ld kB, idle processor time %.0f ms in 2 s, exit %d\n",
           r + 1, mapped - t0, hwm, idleMs, code);
  }
  std::sort(startMs.begin(), startMs.end());
  std::sort(peakKb.begin(), peakKb.end());
  std::sort(idleCpuMs.begin(), idleCpuMs.end());
  printf("median: mapped after %.1f ms (min %.1f, max %.1f); peak resident %ld kB (max %ld kB); "
         "idle processor time %.0f ms in 2 s (max %.0f)\n",
         startMs[startMs.size() / 2], startMs.front(), startMs.back(), peakKb[peakKb.size() / 2], peakKb.back(),
         idleCpuMs[idleCpuMs.size() / 2], idleCpuMs.back());
  return 0;
}
