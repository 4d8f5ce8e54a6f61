// Connection set-up: the server address, the resolver thread, the connect poll.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

static std::string bytesOf(ULONG a) {
  return std::to_string(a & 0xff) + "," + std::to_string((a >> 8) & 0xff) + "," + std::to_string((a >> 16) & 0xff) +
         "," + std::to_string((a >> 24) & 0xff);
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
    ULONG a = 0xdeadbeef;
    ASSERT_EQ(getaddr(&a), 0) << c.text;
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
    ULONG a = 0;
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
static int recordingLookup(const char *name, ULONG *addr) {
  lastLookup = name;
  *addr = 0x0100007f;  // 127.0.0.1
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
static int failingLookup(const char *, ULONG *) { return 0; }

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
  ULONG a = 0;
  ASSERT_EQ(lookuphostipv4("localhost", &a), 1);
  EXPECT_EQ(bytesOf(a), "127,0,0,1");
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
static int slowLookup(const char *, ULONG *addr) {
  lookupsStarted++;
  for (int i = 0; i < 10000 && !releaseLookup; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  *addr = 0x0100007f;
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
