// Timed send and receive: pieces, progress limits, stop and quit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "net/tcpip.h"
#include "net/zio.h"
#include "platform/dos/dos.h"
#include "tests/support/faultserver.h"
#include "tests/net/nettest.h"

class TimedIoTest : public NetTest {};

static Zorvikblock request(int code) {
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = code;
  return m;
}

TEST_F(TimedIoTest, ReplyInThreePiecesIsReadWhole) {
  std::string reply = blockbytes(ST_OK, 4, 5, "a trailer line");
  FaultServer srv([&](int fd, FaultServer &s) {
    Zorvikblock q;
    if (!s.readblock(fd, &q)) return;
    for (int i = 0; i < 3; i++) {
      s.sendall(fd, reply.substr(i * 30, 30));
      s.pause(30);
    }
    s.hold(fd);
  });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  Zorvikblock m = request(REQ_TRAILER);
  ASSERT_EQ(msend(ns, &m), 0);
  EXPECT_EQ(mrecv(ns, &m), 0);
  soclose(ns);
  EXPECT_EQ(m.request, ST_OK);
  EXPECT_EQ(m.category, 4);
  EXPECT_EQ(m.misc, 5);
  EXPECT_STREQ(m.datablock, "a trailer line");
  // It yields before it starts and after each partial receive.
  size_t tens = 0;
  for (long a : shellstandin::yieldargs) tens += a == 10;
  EXPECT_GE(tens, 3u);
  EXPECT_TRUE(diag().empty());
}

TEST_F(TimedIoTest, SixtyBytesThenSilenceFailsTheBlockAfterAMinute) {
  FaultServer srv([](int fd, FaultServer &s) {
    Zorvikblock q;
    if (!s.readblock(fd, &q)) return;
    s.sendall(fd, blockbytes(ST_OK).substr(0, 60));
    s.hold(fd);
  });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  Zorvikblock m = request(REQ_PING);
  ASSERT_EQ(msend(ns, &m), 0);
  // The minute is counted from the last byte: start the clock once they are here.
  int pending = 0;
  for (int i = 0; i < 5000 && pending < 60; i++) {
    usleep(1000);
    ioctl(ns, FIONREAD, &pending);
  }
  ASSERT_EQ(pending, 60);
  startFakeClock(250);
  int64_t before = DosTime();
  EXPECT_EQ(mrecv(ns, &m), -1);
  int64_t waited = DosTime() - before;
  soclose(ns);
  EXPECT_EQ(m.request, ST_RECVERROR);
  EXPECT_GE(waited, 61);
  EXPECT_LE(waited, 63);
  auto d = diag();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], "Connection timeout.");
  EXPECT_EQ(d[1].rfind("Error on recieve of Zorvikpacket: ", 0), 0u) << d[1];
}

TEST_F(TimedIoTest, SilentServerTimesOutWithOneLine) {
  FaultServer srv([](int fd, FaultServer &s) { s.hold(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  startFakeClock(250);
  char buf[90];
  int64_t before = DosTime();
  EXPECT_EQ(zrecv(ns, buf, 90, 0), -1);
  EXPECT_GE(DosTime() - before, 61);
  soclose(ns);
  EXPECT_EQ(diag(), std::vector<std::string>{"Connection timeout."});
}

// A peer that has closed sends nothing more: once what it sent is read, the receive
// fails at once with the time-out's result and line, not a minute later.
TEST_F(TimedIoTest, ClosedPeerFailsAtOnceOnceItsBytesAreRead) {
  FaultServer srv([](int fd, FaultServer &s) { s.sendall(fd, std::string(10, 'z')); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  srv.finish();  // the server has closed its end
  startFakeClock(250);
  char buf[90];
  int64_t before = DosTime();
  EXPECT_EQ(zrecv(ns, buf, 90, 0), -1);
  EXPECT_LT(DosTime() - before, 2);
  EXPECT_TRUE(shellstandin::waits.empty());
  soclose(ns);
  EXPECT_EQ(std::string(buf, 10), std::string(10, 'z'));
  EXPECT_EQ(diag(), std::vector<std::string>{"Connection timeout."});
}

TEST_F(TimedIoTest, LengthZeroTouchesNothing) {
  char buf[1] = {'q'};
  EXPECT_EQ(zsend(-1, buf, 0, 0), 0);
  EXPECT_EQ(shellstandin::yields, 0);
  EXPECT_EQ(zrecv(-1, buf, 0, 0), 0);
  EXPECT_EQ(shellstandin::yieldargs, std::vector<long>{10});
  EXPECT_EQ(buf[0], 'q');
  EXPECT_TRUE(diag().empty());
}

TEST_F(TimedIoTest, StopDuringAReceiveReturnsTheFullLength) {
  std::string first(3000, 'k');
  std::atomic<bool> sent{false};
  FaultServer srv([&](int fd, FaultServer &s) {
    s.sendall(fd, first);
    sent = true;
    s.hold(fd);
  });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  // All of it sent before the receive starts: the stop below must not wait for the
  // server's thread to say so (its one chance comes at the receive's first short yield).
  for (int i = 0; i < 5000 && !sent; i++) usleep(1000);
  ASSERT_TRUE(sent);
  shellstandin::onyield = [&] {
    int pending = -1;
    ioctl(ns, FIONREAD, &pending);
    // A yield of 10 after the first one follows a partial receive: once nothing more
    // is pending, all 3000 bytes have been taken.
    if (shellstandin::yields > 1 && shellstandin::yieldargs.back() == 10 && pending == 0) stoptransfer = 1;
  };
  std::vector<char> buf(8192, '.');
  EXPECT_EQ(zrecv(ns, buf.data(), 8192, 0), 8192);
  soclose(ns);
  EXPECT_EQ(std::string(buf.data(), 3000), first);
  EXPECT_EQ(buf[3000], '.');
  EXPECT_TRUE(diag().empty());
}

TEST_F(TimedIoTest, StopWhileAwaitingTheReplyLeavesStatusZero) {
  FaultServer srv([](int fd, FaultServer &s) { s.hold(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  shellstandin::onyield = [] {
    if (shellstandin::yields == 30) stoptransfer = 1;
  };
  Zorvikblock m = request(REQ_PING);
  m.category = 77;
  strcpy(m.datablock, "kept");
  EXPECT_EQ(mrecv(ns, &m), 0);
  soclose(ns);
  EXPECT_EQ(m.request, 0);
  EXPECT_EQ(m.category, 77);
  EXPECT_STREQ(m.datablock, "kept");
}

// A server that never reads: the client's send buffer fills.
TEST_F(TimedIoTest, QuitDuringASendEndsItAtTheNextPass) {
  FaultServer srv([](int, FaultServer &s) { s.pause(20000); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  std::vector<char> big(32 << 20, 'b');
  long at = -1;
  shellstandin::onyield = [&] {
    if (quitnow == 0 && shellstandin::yields >= 50) {
      quitnow = 1;
      at = shellstandin::yields;
    }
  };
  EXPECT_EQ(zsend(ns, big.data(), (long)big.size(), 0), -1);
  EXPECT_EQ(shellstandin::yields, at);  // no further wait after the quit
  soclose(ns);
}

TEST_F(TimedIoTest, SendWithoutProgressGivesUpSilentlyAfterAMinute) {
  FaultServer srv([](int, FaultServer &s) { s.pause(20000); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  std::vector<char> big(32 << 20, 'b');
  startFakeClock(250);
  int64_t before = DosTime();
  EXPECT_EQ(zsend(ns, big.data(), (long)big.size(), 0), -1);
  int64_t waited = DosTime() - before;
  EXPECT_GE(waited, 61);
  EXPECT_LE(waited, 63);
  soclose(ns);
  EXPECT_TRUE(diag().empty());
}

TEST_F(TimedIoTest, StopDuringASendReturnsTheFullLength) {
  FaultServer srv([](int, FaultServer &s) { s.pause(20000); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  std::vector<char> big(32 << 20, 'b');
  shellstandin::onyield = [] {
    if (shellstandin::yields == 40) stoptransfer = 1;
  };
  EXPECT_EQ(zsend(ns, big.data(), (long)big.size(), 0), (long)big.size());
  soclose(ns);
}

TEST_F(TimedIoTest, QuitWhileWaitingForReplyEndsWithoutWaitingOutTheMinute) {
  FaultServer srv([](int fd, FaultServer &s) { s.hold(fd); });
  int ns = connectTo(srv.port());
  ASSERT_GE(ns, 0);
  startFakeClock(250);
  shellstandin::onyield = [] {
    if (shellstandin::yields == 20) quitnow = 1;
  };
  int64_t before = DosTime();
  char buf[90];
  EXPECT_EQ(zrecv(ns, buf, 90, 0), -1);
  EXPECT_LE(DosTime() - before, 6);
  EXPECT_LE(shellstandin::yields, 21);
  soclose(ns);
  EXPECT_TRUE(diag().empty());
}

// Between polls that find nothing, the thread sleeps on the socket until the limit at the
// latest (the fake clock starts on a whole second, so the limit is one too); a peer that
// has closed would wake every wait at once, so its socket is left out.
TEST_F(TimedIoTest, WaitsBetweenPollsEndAtTheLimitAtTheLatest) {
  struct Case {
    const char *name;
    bool send, peerCloses;
  };
  // (A closed peer ends a receive without waiting: ClosedPeerFailsAtOnceOnceItsBytesAreRead.)
  const Case cases[] = {{"silent server, receive", false, false}, {"server not reading, send", true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    resetDoubles();
    FaultServer srv([&](int fd, FaultServer &s) {
      if (c.send) s.pause(20000);
      else if (!c.peerCloses) s.hold(fd);
    });
    int ns = connectTo(srv.port());
    ASSERT_GE(ns, 0);
    if (c.peerCloses) srv.finish();
    shellstandin::waits.clear();
    startFakeClock(250);
    std::vector<char> big(32 << 20, 'b');
    EXPECT_EQ(c.send ? zsend(ns, big.data(), (long)big.size(), 0) : zrecv(ns, big.data(), 90, 0), -1);
    int64_t end = DosQuerySysMsec();
    soclose(ns);
    ASSERT_FALSE(shellstandin::waits.empty());
    for (const shellstandin::Wait &w : shellstandin::waits) {
      EXPECT_EQ(w.fd, c.peerCloses ? -1 : ns);
      EXPECT_EQ(w.events, c.send ? POLLOUT : POLLIN);
      EXPECT_EQ(w.deadline % 1000, 0);
      EXPECT_GT(w.deadline, w.at);
      EXPECT_LE(w.deadline - w.at, 61000);
    }
    // The last wait ends where the limit struck.
    EXPECT_GE(end, shellstandin::waits.back().deadline);
    EXPECT_LT(end - shellstandin::waits.back().deadline, 1000);
    DosFakeClockOff();
  }
}
