// Network waits with the shell's real yield: a wait that finds its socket (or the name
// lookup) not ready sleeps, and wakes for what the window needs — a message posted from
// another thread, a signal, a timer falling due, the user's cancel or quit — at once,
// while the 60-second limits still hold on the fake clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/clienttest.h"
#include "net/connect.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

namespace {

// A loopback listener that never accepts: connections complete, nothing is read or sent.
// Full (its one place taken), it leaves a new connection attempt unanswered.
struct SilentServer {
  int fd = -1;
  int port = 0;
  int filler = -1;
  explicit SilentServer(bool full = false) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, full ? 0 : 8) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    if (full) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(filler, (sockaddr *)&a, sizeof a) != 0) port = 0;
    }
  }
  ~SilentServer() {
    if (filler >= 0) close(filler);
    close(fd);
  }
  void use() { snprintf(PORT, sizeof PORT, "%d", port); }
};

// A name lookup that takes as long as the test wants.
std::atomic<bool> lookupRelease{false};
std::atomic<int> lookupsRunning{0};
std::atomic<int> lookupDelayMs{-1};  // -1: until released
int slowLookup(const char *, HostAddrs *out) {
  lookupsRunning++;
  for (int waited = 0; !lookupRelease && (lookupDelayMs < 0 || waited < lookupDelayMs); waited++) usleep(1000);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x01020304);
  out->count = 0;
  addhostaddr(out, (const sockaddr *)&a, sizeof a);
  lookupsRunning--;
  return 1;
}

// Stops the transfer when its timer falls due.
MRESULT StopOnTimerProc(HWND h, ULONG msg, MPARAM a, MPARAM b) {
  if (msg == WM_TIMER) stoptransfer = 1;
  return WinDefWindowProc(h, msg, a, b);
}

class NetWaitTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  }
  void TearDown() override {
    lookupRelease = true;
    for (int i = 0; i < 5000 && lookupsRunning > 0; i++) usleep(1000);
    plookuphost = lookuphost;
    AppTest::TearDown();
  }
  // Messages of the diagnostic log, without heading and program part.
  std::vector<std::string> diag() {
    std::vector<std::string> out;
    std::istringstream in(readFile(driveC + "/Zorvik/Zorvik.log"));
    std::string line;
    while (std::getline(in, line)) {
      size_t p = line.find("-Zorvik(");
      size_t q = p == std::string::npos ? p : line.find(")-", p);
      if (q != std::string::npos) out.push_back(line.substr(q + 2));
    }
    return out;
  }
  // Back to a running program with nothing pending, for the next case.
  void settle() {
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
    }
    message(nullptr, NULLHANDLE);
    quitnow = 0;
    stoptransfer = 0;
  }
};

// What ends a wait, and which operation waits: each case wakes the operation at once
// (long before any limit) through the yield, with the flag the user's wish sets.
TEST_F(NetWaitTest, WaitsWakeForPostsSignalsTimersCancelAndQuit) {
  DosFakeClockOff();  // real waits: only a wake-up can end them early
  WinRegisterClass(hab, "StopOnTimer", StopOnTimerProc, 0, 0);
  HWND timerWindow =
      WinCreateWindow(hwndMain, "StopOnTimer", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 78, nullptr, nullptr);
  struct Wake {
    const char *name;
    std::function<void()> fromThread;  // 200 ms into the wait, on another thread
    bool quits;                        // else it stops the transfer
    bool timer;
  };
  const Wake wakes[] = {
      {"Cancel Transfer pressed",
       [] {
         WinPostMsg(WinWindowFromID(msgFrame, FID_CLIENT), WM_COMMAND, MPFROMSHORT(6),
                    MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
       },
       false, false},
      {"status window closed", [] { WinPostMsg(msgFrame, WM_CLOSE, MPVOID, MPVOID); }, false, false},
      {"main window closed", [] { WinPostMsg(hwndMainFrame, WM_CLOSE, MPVOID, MPVOID); }, true, false},
      {"SIGTERM", [] { kill(getpid(), SIGTERM); }, true, false},
      {"timer falls due", nullptr, false, true},
  };
  enum Op { Receive, Send, Connect, Lookup };
  const char *opNames[] = {"receive", "send", "connect", "name lookup"};
  for (Op op : {Receive, Send, Connect, Lookup}) {
    for (const Wake &w : wakes) {
      if (op == Connect && w.quits) continue;  // a connection attempt heeds only the stop
      SCOPED_TRACE(std::string(opNames[op]) + ", " + w.name);
      SilentServer server(op == Connect);
      ASSERT_NE(server.port, 0);
      server.use();
      message("Waiting for the server", hwndMain);
      int ns = -1;
      if (op == Receive || op == Send) {
        ns = makeconnection();
        ASSERT_GE(ns, 0);
      }
      if (w.timer) WinStartTimer(hab, timerWindow, 1, 200);
      std::thread other([&] {
        usleep(200000);
        if (w.fromThread) w.fromThread();
      });
      size_t reads = pm::headless::queueReads();
      int64_t start = DosQuerySysMsec();
      long r = 0;
      std::vector<char> big(op == Send ? 32 << 20 : 90, 'b');
      if (op == Receive) r = zrecv(ns, big.data(), 90, 0);
      if (op == Send) r = zsend(ns, big.data(), (long)big.size(), 0);
      if (op == Connect) r = makeconnection();
      if (op == Lookup) {
        plookuphost = slowLookup;
        HostAddrs addrs;
        r = blockgetname("server.example", &addrs);
      }
      int64_t waited = DosQuerySysMsec() - start;
      reads = pm::headless::queueReads() - reads;
      other.join();
      WinStopTimer(hab, timerWindow, 1);
      if (ns >= 0) soclose(ns);
      long expected = op == Lookup ? 0 : op == Connect ? -3 : w.quits ? -1 : (long)(op == Send ? big.size() : 90);
      EXPECT_EQ(r, expected);
      EXPECT_EQ(quitnow, w.quits ? 1 : 0);
      EXPECT_EQ(stoptransfer, w.quits ? 0 : 1);
      EXPECT_LT(waited, 20000) << "woken, not ended by a limit";
      EXPECT_LT(reads, 1000u) << "slept while waiting instead of polling the queue";
      settle();
    }
  }
  EXPECT_EQ(diag(), std::vector<std::string>{}) << "no time-out";
}

// The resolver thread's end wakes the waiting lookup: no polling for it.
TEST_F(NetWaitTest, TheEndOfTheLookupWakesItsWait) {
  DosFakeClockOff();
  plookuphost = slowLookup;
  lookupDelayMs = 200;
  // Should the end not wake the wait, a message after ten seconds does, and the test fails.
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !ended; i++) usleep(10000);
    WinPostMsg(hwndMain, WM_USER, MPVOID, MPVOID);
  });
  size_t reads = pm::headless::queueReads();
  int64_t start = DosQuerySysMsec();
  HostAddrs addrs;
  EXPECT_EQ(blockgetname("server.example", &addrs), 1);
  EXPECT_LT(DosQuerySysMsec() - start, 5000);
  ended = true;
  watchdog.join();
  ASSERT_EQ(addrs.count, 1);
  EXPECT_EQ(ntohl(((const sockaddr_in *)&addrs.addr[0])->sin_addr.s_addr), 0x01020304u);
  EXPECT_LT(pm::headless::queueReads() - reads, 200u);
}

// The progress limits on the fake clock, moved by another thread while the operation
// waits: each wait lasts a short real time, so the minute passes in far less.
TEST_F(NetWaitTest, TheMinuteLimitsHoldOnTheFakeClockWithoutWaitingAMinute) {
  WinStopTimer(hab, hwndMain, timerid);  // no scheduler pass in between
  enum Op { Receive, Send, Connect };
  struct Case {
    const char *name;
    Op op;
    long result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"receive", Receive, -1, {"Connection timeout."}},
      {"send", Send, -1, {}},
      {"connect", Connect, -3, {"Connection timeout."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((driveC + "/Zorvik/Zorvik.log").c_str());
    SilentServer server(c.op == Connect);
    ASSERT_NE(server.port, 0);
    server.use();
    int ns = -1;
    if (c.op != Connect) {
      ns = makeconnection();
      ASSERT_GE(ns, 0);
    }
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        usleep(1000);
        DosFakeClockAdvanceMs(250);
      }
    });
    std::vector<char> big(c.op == Send ? 32 << 20 : 90, 'b');
    auto real0 = std::chrono::steady_clock::now();
    int64_t before = DosTime();
    long r = c.op == Send ? zsend(ns, big.data(), (long)big.size(), 0)
             : c.op == Receive ? zrecv(ns, big.data(), 90, 0)
                               : makeconnection();
    int64_t fakeWaited = DosTime() - before;
    done = true;
    clock.join();
    if (ns >= 0) soclose(ns);
    EXPECT_EQ(r, c.result);
    EXPECT_GE(fakeWaited, 61);
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(30));
    EXPECT_EQ(diag(), c.lines);
  }
}

}  // namespace
