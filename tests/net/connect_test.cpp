// Connection set-up: the server address, the resolver thread, the connect poll.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/connect.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "net/zorvikblock.h"
#include "platform/dos/dos.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/faultserver.h"
#include "tests/net/nettest.h"

class ConnectTest : public NetTest {};

// The host address of an IPv4 entry as a value whose lowest byte is the first on the wire.
static ULONG valueOf(const sockaddr_storage &a) {
  const unsigned char *b = (const unsigned char *)&((const sockaddr_in &)a).sin_addr;
  return (ULONG)b[0] | ((ULONG)b[1] << 8) | ((ULONG)b[2] << 16) | ((ULONG)b[3] << 24);
}
static std::string bytesOf(ULONG a) {
  return std::to_string(a & 0xff) + "," + std::to_string((a >> 8) & 0xff) + "," + std::to_string((a >> 16) & 0xff) +
         "," + std::to_string((a >> 24) & 0xff);
}
// An address entry as text ("127.0.0.1", "::1").
static std::string textOf(const sockaddr_storage &a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET6) inet_ntop(AF_INET6, &((const sockaddr_in6 &)a).sin6_addr, text, sizeof text);
  else inet_ntop(AF_INET, &((const sockaddr_in &)a).sin_addr, text, sizeof text);
  return text;
}
// Puts the numeric address text into a list.
static void addText(HostAddrs *out, const char *text) {
  sockaddr_storage a{};
  if (strchr(text, ':')) {
    auto &v6 = (sockaddr_in6 &)a;
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &v6.sin6_addr);
    addhostaddr(out, (sockaddr *)&a, sizeof v6);
  } else {
    auto &v4 = (sockaddr_in &)a;
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, text, &v4.sin_addr);
    addhostaddr(out, (sockaddr *)&a, sizeof v4);
  }
}

TEST_F(ConnectTest, DottedAddressesGiveTheirBytesInOrder) {
  struct Case {
    const char *text, *bytes, *back;
  } cases[] = {
      {"127.0.0.1", "127,0,0,1", "127.0.0.1"},
      {"1.256.3.4", "1,0,4,4", "1.0.4.4"},       // 256 carries into the next byte
      {"10.0.0.300", "10,0,0,44", "10.0.0.44"},  // the carry out of the last byte is lost
      {"1.2.3.4.5", "1,2,3,4", "1.2.3.4"},       // a fourth dot ends the last number
      {"1..3.", "1,0,3,0", "1.0.3.0"},           // empty pieces are 0
  };
  for (const Case &c : cases) {
    strcopy(MSERVERID, sizeof MSERVERID, c.text);
    HostAddrs addrs;
    ASSERT_EQ(getaddr(&addrs), 0) << c.text;
    ASSERT_EQ(addrs.count, 1) << c.text;
    ASSERT_EQ(addrs.addr[0].ss_family, AF_INET) << c.text;
    ULONG a = valueOf(addrs.addr[0]);
    EXPECT_EQ(bytesOf(a), c.bytes) << c.text;
    char back[20];
    addrtostr(back, sizeof back, a);
    EXPECT_STREQ(back, c.back) << c.text;
  }
}

TEST_F(ConnectTest, DigitsAndDotsWithFewerThanThreeDotsCannotBeResolved) {
  for (const char *text : {"", "1234", "127.0.1"}) {
    actlogLines.clear();
    strcopy(MSERVERID, sizeof MSERVERID, text);
    HostAddrs a;
    EXPECT_EQ(getaddr(&a), 1) << text;
    EXPECT_EQ(makeconnection(), -1) << text;
    EXPECT_EQ(actlogLines, (std::vector<std::string>{std::string("Can't resolve address:  ") + text,
                                                     std::string("No host named \"") + text +
                                                         "\" was found: check the server's name (File, Configure "
                                                         "Zorvik) and the network."}))
        << text;
  }
}

TEST_F(ConnectTest, PortBytesSwap) {
  EXPECT_EQ(mybswap(1123), 25348);
  EXPECT_EQ(mybswap(0x1234), 0x3412);
  uint16_t wire = htons(1123);
  const unsigned char *b = (const unsigned char *)&wire;
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 99);
}

TEST_F(ConnectTest, ConnectsToTheConfiguredServer) {
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  EXPECT_TRUE(actlogLines.empty());
  soclose(ns);
  srv.finish();
  EXPECT_EQ(srv.accepted(), 1);
}

static std::string lastLookup;
static int recordingLookup(const char *name, HostAddrs *out) {
  lastLookup = name;
  out->count = 0;
  addText(out, "127.0.0.1");
  return 1;
}

// A port the setting does not plainly name is refused with one line before the name is
// looked up, even where a reading of its digits would reach the server.
TEST_F(ConnectTest, APortThatIsNoPortIsRefusedBeforeAnyConnection) {
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  plookuphost = recordingLookup;
  strcopy(MSERVERID, sizeof MSERVERID, "server1");
  const std::string p = std::to_string(srv.port());
  const std::string high = std::to_string(65536L + srv.port());  // its low 16 bits are the server's port
  const struct {
    std::string port, line;
  } cases[] = {
      {high, "The setting Port is \"" + high + "\", which is no port: enter a number from 1 to 65535 (File, "
             "Configure Zorvik)."},
      {p + "abc", "The setting Port is \"" + p + "abc\", which is no port: enter a number from 1 to 65535 (File, "
                  "Configure Zorvik)."},
      {"abc", "The setting Port is \"abc\", which is no port: enter a number from 1 to 65535 (File, Configure "
              "Zorvik)."},
      {"0", "The setting Port is \"0\", which is no port: enter a number from 1 to 65535 (File, Configure "
            "Zorvik)."},
      {"", "The setting Port is empty: enter the server's port, a number from 1 to 65535 (File, Configure Zorvik)."},
  };
  for (const auto &c : cases) {
    actlogLines.clear();
    lastLookup.clear();
    strcopy(PORT, sizeof PORT, c.port.c_str());
    int ns = makeconnection();
    if (ns >= 0) soclose(ns);
    EXPECT_EQ(ns, -1) << c.port;
    EXPECT_EQ(actlogLines, std::vector<std::string>{c.line}) << c.port;
    EXPECT_EQ(lastLookup, "") << c.port;
  }
  // The port itself connects.
  actlogLines.clear();
  strcopy(PORT, sizeof PORT, p.c_str());
  int ns = makeconnection();
  ASSERT_GE(ns, 0);
  EXPECT_EQ(actlogLines, std::vector<std::string>{});
  soclose(ns);
  srv.finish();
  EXPECT_EQ(srv.accepted(), 1);
}
static int failingLookup(const char *, HostAddrs *) { return 0; }

TEST_F(ConnectTest, HostNamesGoToTheResolverThread) {
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  plookuphost = recordingLookup;
  strcopy(MSERVERID, sizeof MSERVERID, "server1");
  usePort(srv.port());
  int ns = makeconnection();
  ASSERT_GE(ns, 0);
  EXPECT_EQ(lastLookup, "server1");
  soclose(ns);
  srv.finish();
}

TEST_F(ConnectTest, LocalhostResolvesThroughTheHostResolver) {
  HostAddrs a;
  ASSERT_EQ(lookuphost("localhost", &a), 1);
  std::vector<std::string> found;
  for (int i = 0; i < a.count; i++) found.push_back(textOf(a.addr[i]));
  EXPECT_NE(std::find(found.begin(), found.end(), "127.0.0.1"), found.end());
  FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
  strcopy(MSERVERID, sizeof MSERVERID, "localhost");
  usePort(srv.port());
  int ns = makeconnection();
  ASSERT_GE(ns, 0);
  soclose(ns);
}

TEST_F(ConnectTest, UnknownNameEndsWithTheResolveLine) {
  plookuphost = failingLookup;
  strcopy(MSERVERID, sizeof MSERVERID, "no.such.host.example");
  EXPECT_EQ(makeconnection(), -1);
  EXPECT_EQ(actlogLines, (std::vector<std::string>{"Can't resolve address:  no.such.host.example",
                                                   "No host named \"no.such.host.example\" was found: check the "
                                                   "server's name (File, Configure Zorvik) and the network."}));
}

// A lookup that blocks until the test lets it go.
static std::atomic<bool> releaseLookup{false};
static std::atomic<int> lookupsDone{0};
static std::atomic<int> lookupsStarted{0};
static int slowLookup(const char *, HostAddrs *out) {
  lookupsStarted++;
  for (int i = 0; i < 10000 && !releaseLookup; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out->count = 0;
  addText(out, "127.0.0.1");
  lookupsDone++;
  return 1;
}

TEST_F(ConnectTest, StopOrQuitDuringLookupGivesUpAndLeavesTheThreadItsRecord) {
  for (long *flag : {&stoptransfer, &quitnow}) {
    SCOPED_TRACE(flag == &quitnow ? "quit" : "stop");
    resetDoubles();
    releaseLookup = false;
    lookupsDone = 0;
    lookupsStarted = 0;
    plookuphost = slowLookup;
    strcopy(MSERVERID, sizeof MSERVERID, "slowhost");
    shellstandin::onyield = [flag] {
      // the user stops once the lookup is surely under way
      if (shellstandin::yields >= 20 && lookupsStarted > 0) *flag = 1;
    };
    EXPECT_EQ(makeconnection(), -1);
    EXPECT_GE(shellstandin::yields, 20);
    ASSERT_EQ(actlogLines.size(), 1u);
    EXPECT_EQ(actlogLines[0], "Can't resolve address:  slowhost");
    EXPECT_EQ(lookupsDone, 0);  // abandoned while still running

    // A new lookup while the abandoned one still runs gets a record of its own.
    if (flag == &stoptransfer) {
      FaultServer srv([](int fd, FaultServer &s) { s.readall(fd); });
      shellstandin::onyield = nullptr;
      plookuphost = recordingLookup;
      strcopy(MSERVERID, sizeof MSERVERID, "otherhost");
      usePort(srv.port());
      int ns = makeconnection();
      ASSERT_GE(ns, 0);
      EXPECT_EQ(lastLookup, "otherhost");
      EXPECT_EQ(lookupsDone, 0);
      soclose(ns);
    }
    releaseLookup = true;
    for (int i = 0; i < 5000 && lookupsDone == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lookupsDone, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread lets go of its record
  }
}

// The attempt ends writable also when it failed: that is told as the connection's
// failure, with its cause, never left to the first send.
TEST_F(ConnectTest, RefusedConnectionFailsAtConnectWithItsCause) {
  int port = closedPort();
  EXPECT_EQ(connectTo(port), -3);
  EXPECT_EQ(actlogLines, (std::vector<std::string>{
                             "Error on Connect error: -3",
                             "127.0.0.1 port " + std::to_string(port) +
                                 " refused the connection: is the Zorvik server running, and is the port right?"}));
}

// A listener whose accept queue is full: further connection attempts stay pending.
struct FullListener {
  int fd = -1, port = 0;
  int fillers[4] = {-1, -1, -1, -1};
  FullListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    listen(fd, 0);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    for (int &f : fillers) {
      f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(f, (sockaddr *)&a, sizeof a);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~FullListener() {
    for (int f : fillers) close(f);
    close(fd);
  }
};

TEST_F(ConnectTest, ConnectionAttemptEndsAfterSixtySecondsOrOnStop) {
  {
    FullListener full;
    startFakeClock(250);
    int64_t before = DosTime();
    EXPECT_EQ(connectTo(full.port), -3);
    int64_t waited = DosTime() - before;
    EXPECT_GE(waited, 61);
    EXPECT_LE(waited, 62);
    auto d = diag();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), "Connection timeout.");
    EXPECT_EQ(actlogLines, (std::vector<std::string>{"Error on Connect error: -3",
                                                     "127.0.0.1 port " + std::to_string(full.port) +
                                                         " did not answer within 60 seconds: check the address, the "
                                                         "port and any firewall."}));
  }
  {
    FullListener full;
    resetDoubles();
    shellstandin::onyield = [] {
      if (shellstandin::yields == 5) stoptransfer = 1;
    };
    EXPECT_EQ(connectTo(full.port), -3);
    EXPECT_EQ(shellstandin::yields, 5);
    ASSERT_EQ(actlogLines.size(), 1u);
    EXPECT_EQ(actlogLines[0], "Connection request cancelled error: -3");
  }
}

TEST_F(ConnectTest, SocketServiceStartsAndStops) {
  loadtcpip();
  EXPECT_EQ(sock_init(), 0);
  freetcpip();
  // A socket number beyond what a select set holds is refused instead of overrunning it.
  fd_set w;
  FD_ZERO(&w);
  timeval t = {0, 0};
  EXPECT_EQ(selectcall(FD_SETSIZE + 1, nullptr, &w, nullptr, &t), -1);
  EXPECT_EQ(serrno(), EINVAL);
}

// A listener on a loopback address of either family that never accepts: the kernel
// completes connections into its queue. Full (its one place taken), it drops further
// handshakes, so a connection attempt to it stays unanswered.
struct Listener {
  int fd = -1, port = 0, filler = -1;
  Listener(const char *address, int atport, bool full) {
    sockaddr_storage a{};
    socklen_t len = 0;
    if (strchr(address, ':')) {
      auto &v6 = (sockaddr_in6 &)a;
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons((uint16_t)atport);
      inet_pton(AF_INET6, address, &v6.sin6_addr);
      len = sizeof v6;
    } else {
      auto &v4 = (sockaddr_in &)a;
      v4.sin_family = AF_INET;
      v4.sin_port = htons((uint16_t)atport);
      inet_pton(AF_INET, address, &v4.sin_addr);
      len = sizeof v4;
    }
    fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // taken() never waits
    int one = 1;
    if (a.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, (sockaddr *)&a, len) != 0 || listen(fd, full ? 0 : 8) != 0) return;
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.ss_family == AF_INET6 ? ((sockaddr_in6 &)a).sin6_port : ((sockaddr_in &)a).sin_port);
    if (full) {
      filler = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(filler, (sockaddr *)&a, len) != 0) port = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Listener() {
    if (filler >= 0) close(filler);
    if (fd >= 0) close(fd);
  }
  // How many connections have come (and are taken now).
  int taken() {
    int n = 0;
    for (int s; (s = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0 || errno == EINTR;) {
      if (s >= 0) close(s);
      n++;
    }
    return n;
  }
};

static int neverCalled = 0;
static int countingLookup(const char *, HostAddrs *) {
  neverCalled++;
  return 0;
}

// An IPv6 address, bare or in brackets, and an IPv4 one in brackets, are taken as they
// are: no name lookup.
TEST_F(ConnectTest, LiteralAddressesAreTakenAsTheyAre) {
  plookuphost = countingLookup;
  for (const char *text : {"::1", "[::1]", "[127.0.0.1]", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(text);
    bool v6 = strcmp(text, "[127.0.0.1]") != 0 && strcmp(text, "::ffff:127.0.0.1") != 0;
    Listener server(v6 ? "::1" : "127.0.0.1", 0, false);
    ASSERT_GT(server.port, 0);
    strcopy(MSERVERID, sizeof MSERVERID, text);
    usePort(server.port);
    actlogLines.clear();
    int ns = makeconnection();
    EXPECT_GE(ns, 0);
    EXPECT_EQ(actlogLines, std::vector<std::string>{});
    soclose(ns);
    EXPECT_EQ(server.taken(), 1);
  }
  EXPECT_EQ(neverCalled, 0);
}

// A name with only an IPv6 address, from a hosts file of the test's own: a child process
// puts it over /etc/hosts in a mount namespace of its own and connects through the
// host's resolver. Its result comes back on a pipe: "skip WHY", or the connection's
// result and the activity lines.
TEST_F(ConnectTest, ANameWithOnlyAnIpv6AddressIsFound) {
  Listener server("::1", 0, false);
  ASSERT_GT(server.port, 0);
  std::string hosts = hostPath("hosts");
  writeFile(hosts, "127.0.0.1 localhost\n::1 v6only.zorvik.test\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string report;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      report = std::string("skip ") + strerror(errno);
    } else {
      strcopy(MSERVERID, sizeof MSERVERID, "v6only.zorvik.test");
      usePort(server.port);
      int ns = makeconnection();
      report = std::to_string(ns >= 0 ? 0 : ns);
      for (auto &l : actlogLines) report += "\n" + l;
      soclose(ns);
    }
    if (write(out[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) report.append(buf, (size_t)n);
  close(out[0]);
  waitpid(child, nullptr, 0);
  if (report.rfind("skip ", 0) == 0)
    GTEST_SKIP() << "no mount namespace for a hosts file of the test's own (" << report.substr(5)
                 << "): unshare(CLONE_NEWNS) and a bind mount need root";
  EXPECT_EQ(report, "0");
  EXPECT_EQ(server.taken(), 1);
}

// Addresses are tried in order. One that refuses hands over to the next at once; one that
// does not answer (its listener drops the handshake) only holds the next back for the
// attempt delay, not for the minute of the time-out; the first to connect is kept.
TEST_F(ConnectTest, AnAddressThatDoesNotAnswerHandsOverAfterTheAttemptDelay) {
  struct Case {
    const char *what;
    bool firstFull;  // else nothing listens at the first address: it refuses
    int64_t minMs, maxMs;
  } const cases[] = {
      {"IPv6 listener with a full queue first", true, CONNECTDELAYMS, 5000},
      {"IPv6 address that refuses first", false, 0, CONNECTDELAYMS - 1},
  };
  static const char *order[] = {"::1", "127.0.0.1"};
  plookuphost = [](const char *, HostAddrs *out) {
    out->count = 0;
    for (const char *a : order) addText(out, a);
    return 1;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    resetDoubles();
    // Both on one port number, one on each family's loopback.
    std::unique_ptr<Listener> first, second;
    for (int tries = 0; tries < 20 && !(second && second->port); tries++) {
      first.reset(new Listener("::1", 0, c.firstFull));
      second.reset(new Listener("127.0.0.1", first->port, false));
    }
    ASSERT_GT(second->port, 0);
    int port = first->port;
    if (!c.firstFull) first.reset();  // the port stays free on ::1: refused there
    // A wait returns as soon as what it waits for is ready (the kernel answers in real
    // time; 2 s at most); when nothing comes, the fake clock jumps to the wait's end, as
    // if the wait had slept until then. Each yield moves the clock on 50 ms.
    startFakeClock(50);
    shellstandin::hookwaits = true;
    shellstandin::realwait = true;
    size_t waitsSeen = 0;
    shellstandin::onyield = [&waitsSeen] {
      if (shellstandin::waits.size() == waitsSeen) return;  // a yield, not a wait
      waitsSeen = shellstandin::waits.size();
      shellstandin::Wait w = shellstandin::waits.back();
      pollfd p = {w.fd, w.events, 0};
      if (poll(&p, w.fd >= 0 ? 1 : 0, 2000) > 0) return;
      int64_t now = DosQuerySysMsec();
      if (w.deadline != WINWAIT_FOREVER && w.deadline > now) DosFakeClockAdvanceMs(w.deadline - now);
    };
    int64_t before = DosQuerySysMsec();
    strcopy(MSERVERID, sizeof MSERVERID, "dual.zorvik.test");
    usePort(port);
    int ns = makeconnection();
    int64_t waited = DosQuerySysMsec() - before;
    EXPECT_GE(ns, 0);
    soclose(ns);
    EXPECT_EQ(actlogLines, std::vector<std::string>{});
    EXPECT_GE(waited, c.minMs);
    EXPECT_LE(waited, c.maxMs);
    EXPECT_EQ(second->taken(), 1);
    DosFakeClockOff();
  }
}
