// Waiting on a stalled server with the shell's real yield: what the wait costs in
// processor time, and how fast the window is served meanwhile.
//
//   zorvik-waitbench stall [headless|fltk]   one reply block that never comes, waited
//                                            for until the 60-second limit ends it:
//                                            wall and processor seconds
//   zorvik-waitbench click [count]           FLTK on a private Xvfb: a button clicked
//                                            through the X test extension while the
//                                            reply is awaited; click to WM_COMMAND
//   zorvik-waitbench timer [count]           headless: a 50 ms timer during the wait;
//                                            how late each tick is dispatched
//   zorvik-waitbench post [count]            headless: another thread posts a message
//                                            during the wait; post to dispatch
//
// The server is a loopback listener that never reads or answers (the kernel completes
// the connection). The client connects, sends a ping block and reads the reply with
// mrecv, exactly as an operation does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "app/yield.h"
#include "net/connect.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "platform/pm/backend.h"
#include "platform/pm/pm.h"
#include "platform/pm/fltk/fltk_backend.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/xharness.h"

namespace fs = std::filesystem;

namespace {

double nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double cpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// A loopback listener that never accepts: connections complete and stay silent.
int silentListener(int *port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (sockaddr *)&a, sizeof a) != 0 || listen(s, 8) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(s, (sockaddr *)&a, &len);
  *port = ntohs(a.sin_port);
  return s;
}

// Connects, sends a ping and awaits its reply: mrecv's result.
int stalledExchange() {
  int ns = makeconnection();
  if (ns < 0) return -100;
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = REQ_PING;
  int r = msend(ns, &m);
  if (r == 0) r = mrecv(ns, &m);
  soclose(ns);
  return r;
}

// What the bench window saw: dispatch times of its messages.
std::atomic<double> sentAt{0};
std::atomic<int> seen{0};
std::vector<double> samples;
int wanted = 20;
double lastTick = 0;
const ULONG TIMER_MS = 50;

MRESULT BenchProc(HWND h, ULONG msg, MPARAM a, MPARAM b) {
  double t = nowMs();
  if ((msg == WM_COMMAND && SHORT1FROMMP(a) == 6) || msg == WM_USER) {
    samples.push_back(t - sentAt.load());
    if (++seen >= wanted) stoptransfer = 1;
    return MRVOID;
  }
  if (msg == WM_TIMER) {
    if (lastTick > 0) samples.push_back(t - lastTick - TIMER_MS);
    lastTick = t;
    if ((int)samples.size() >= wanted) stoptransfer = 1;
    return MRVOID;
  }
  if (msg == WM_PAINT) {
    MainPaint(h);
    return MRVOID;
  }
  return WinDefWindowProc(h, msg, a, b);
}

HWND benchWindow(HWND *client) {
  WinRegisterClass(hab, "bench", BenchProc, 0, 0);
  ULONG flags = FCF_TITLEBAR | FCF_DLGBORDER;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "bench", "Zorvik wait bench", WS_VISIBLE, NULLHANDLE, 0,
                                  client);
  WinSetWindowPos(frame, HWND_TOP, 100, 300, 240, 80, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  WinCreateWindow(*client, WC_BUTTON, "Click", WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 100, 25, *client, HWND_TOP, 6,
                  nullptr, nullptr);
  return frame;
}

void report(const char *what) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) {
    printf("%s: no samples\n", what);
    return;
  }
  printf("%s, %zu samples: median %.2f ms, 90th percentile %.2f ms, max %.2f ms\n", what, samples.size(),
         samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.back());
}

// Runs the stalled exchange and reports the time and processor time it took.
int timedStall(const char *label) {
  double t0 = nowMs(), c0 = cpuSeconds();
  int r = stalledExchange();
  double wall = (nowMs() - t0) / 1000.0, cpu = cpuSeconds() - c0;
  printf("%s: mrecv %d after %.1f s, processor %.3f s (%.2f %% of a core)\n", label, r, wall, cpu,
         100.0 * cpu / wall);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string mode = argc > 1 ? argv[1] : "stall";
  std::string arg = argc > 2 ? argv[2] : "";
  if (mode != "stall" && !arg.empty()) wanted = std::max(1, atoi(arg.c_str()));
  bool fltk = mode == "click" || (mode == "stall" && arg == "fltk");

  char tmpl[] = "/tmp/zorvik-waitbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  fs::create_directories(root + "/drive_c/Zorvik");
  setenv("ZORVIK_DRIVE_C", (root + "/drive_c").c_str(), 1);
  int port = 0;
  int listener = silentListener(&port);
  if (listener < 0) return 1;
  strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
  strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  snprintf(PORT, sizeof PORT, "%d", port);
  strcopy(userid, sizeof userid, "bench");

  xh::Xvfb x;
  if (fltk) {
    if (!x.start()) {
      fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    pm::pmChooseBackend(false, pmCreateFltkBackend);
  }
  hab = WinInitialize(0);
  hmq = WinCreateMsgQueue(hab, 0);
  printf("backend: %s\n", pm::WinQueryBackend()->name());
  HWND client = NULLHANDLE;
  HWND frame = benchWindow(&client);
  int rc = 0;

  if (mode == "stall") {
    rc = timedStall("stalled reply, waited out") == -1 ? 0 : 1;
  } else if (mode == "timer") {
    WinStartTimer(hab, client, 1, TIMER_MS);
    timedStall("stalled reply until the last tick");
    report("timer dispatch later than due");
  } else if (mode == "post") {
    std::thread poster([&] {
      while (seen < wanted) {
        usleep(20000);
        int before = seen;
        sentAt = nowMs();
        WinPostMsg(client, WM_USER, MPVOID, MPVOID);
        for (int i = 0; i < 1000 && seen == before; i++) usleep(1000);
      }
    });
    timedStall("stalled reply until the last post");
    poster.join();
    report("posted from another thread to dispatched");
  } else if (mode == "click") {
    QMSG q;
    for (int i = 0; i < 30; i++) {  // drawn and mapped
      while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
      usleep(10000);
    }
    xh::Screen screen;
    unsigned long win = 0;
    if (screen.open(x.display())) win = screen.waitWindow("Zorvik wait bench", 5000);
    if (!win) {
      fprintf(stderr, "bench window not found\n");
      return 1;
    }
    xh::Rect g = screen.geometry(win);
    std::thread clicker([&] {
      // The button: 100 x 25 at (10, 10) of the client, origin lower left.
      int bx = g.x + 60, by = g.y + g.h - 10 - 12;
      while (seen < wanted) {
        usleep(50000);
        int before = seen;
        sentAt = nowMs();
        screen.click(bx, by);
        for (int i = 0; i < 2000 && seen == before; i++) usleep(1000);
        if (seen == before) break;  // the click was lost: the report shows fewer samples
      }
      screen.close();
    });
    timedStall("stalled reply until the last click");
    clicker.join();
    report("click to WM_COMMAND dispatched");
  } else {
    fprintf(stderr, "usage: zorvik-waitbench stall [headless|fltk] | click [n] | timer [n] | post [n]\n");
    rc = 2;
  }
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  close(listener);
  fs::remove_all(root);
  return rc;
}
