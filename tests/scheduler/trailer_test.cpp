// The trailer line: shown from the settings file at start-up, asked for on the fake
// clock (nothing in the first 20 minutes, then once a day; every 20 minutes while the
// server is down), replaced or removed by the answer.
#include "platform/dos/dos.h"
#include "scheduler/calendar.h"
#include "scheduler/trailer.h"
#include "tests/ops/opstest.h"
#include "tests/support/plainlines.h"
#include "resources/ids.h"

namespace {

class TrailerTest : public OpsTest {
 protected:
  void beforeStart() override {
    if (stored) writeFile(cwd + "/zorvik.cfg", std::string("Trailer=") + stored + "\r\n");
  }
  const char *stored = "Kept line";
  // One pass a minute until the given minute after start-up.
  void passesUntil(int minute) {
    for (; now < minute; now++) {
      DosFakeClockAdvanceMs(60000);
      WinSendMsg(hwndMain, WM_TIMER, MPFROMSHORT(IDT_SCHEDULER), MPVOID);
    }
  }
  std::string shown() { return hwndtrailer ? text(hwndtrailer) : "<none>"; }
  // A server that answers every trailer request with this reply.
  FaultServer *answering(std::string reply) {
    return new FaultServer(
        [reply](int fd, FaultServer &s) {
          Zorvikblock m;
          if (s.readblock(fd, &m) && m.request == REQ_TRAILER) s.sendall(fd, reply);
        },
        100);
  }
  int now = 0;  // minutes since start-up
};

TEST_F(TrailerTest, ShownAtStartUpBelowTheOtherFields) {
  EXPECT_EQ(shown(), "Kept line");
  SWP s = pos(hwndtrailer);
  EXPECT_EQ(s.x, 90);
  EXPECT_EQ(s.y, 5);
  EXPECT_EQ(s.cx, 125);
  EXPECT_EQ(s.cy, 13);
  EXPECT_EQ(WinQueryWindow(hwndMain, QW_BOTTOM), hwndtrailer);
  pm::WindowInfo i;
  ASSERT_TRUE(pm::pmQueryWindow(hwndtrailer, &i));
  EXPECT_EQ(i.font, "8.Helv");
}

TEST_F(TrailerTest, StoredTexts) {
  struct Case {
    std::string stored, shown;
  } cases[] = {
      {"   ", "<none>"},
      {"", "<none>"},
      {"  padded  ", "padded"},
      {std::string(300, 'x'), std::string(199, 'x')},  // cut to the display buffer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    set("Trailer", c.stored);
    disptrailer();
    EXPECT_EQ(shown(), c.shown);
  }
  writeFile(cwd + "/zorvik.cfg", "");
  disptrailer();
  EXPECT_EQ(shown(), "<none>");
}

TEST_F(TrailerTest, OnceADayAfterTwentyMinutes) {
  std::unique_ptr<FaultServer> srv(answering(blockbytes(ST_OK, 0, 0, "Served line")));
  usePort(srv->port());
  passesUntil(20);
  EXPECT_EQ(srv->accepted(), 0);
  EXPECT_EQ(shown(), "Kept line");
  passesUntil(21);
  EXPECT_EQ(srv->accepted(), 1);
  EXPECT_EQ(cfg("Trailer"), "Served line");
  EXPECT_EQ(shown(), "Served line");
  // The day is counted from start-up; 20 minutes after it ends comes the next request.
  passesUntil(1461);
  EXPECT_EQ(srv->accepted(), 1);
  passesUntil(1462);
  EXPECT_EQ(srv->accepted(), 2);
  EXPECT_TRUE(lines().empty());  // nothing for the user to read
}

TEST_F(TrailerTest, EveryTwentyMinutesWhileTheServerIsDown) {
  // A server that refuses every connection at once.
  FaultServer srv([](int fd, FaultServer &) { resetOnClose(fd); }, 100);
  usePort(srv.port());
  passesUntil(21);
  EXPECT_EQ(srv.accepted(), 1);
  passesUntil(41);
  EXPECT_EQ(srv.accepted(), 1);
  passesUntil(42);
  EXPECT_EQ(srv.accepted(), 2);
  passesUntil(70);
  EXPECT_EQ(srv.accepted(), 3);  // minutes 21, 42 and 63
  EXPECT_EQ(shown(), "Kept line");
  EXPECT_EQ(cfg("Trailer"), "Kept line");
  // And with no server address at all, each attempt shows only as the connection's lines.
  noServer();
  passesUntil(84);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Can't resolve address:  1.2.3", plainline::nohost()}));
  EXPECT_EQ(shown(), "Kept line");
}

TEST_F(TrailerTest, AnswersReplaceOrRemoveTheLine) {
  struct Case {
    std::string reply;
    const char *stored, *shown;
  } cases[] = {
      {blockbytes(ST_OK, 0, 0, "New line"), "New line", "New line"},
      // A line break from the server cannot start an entry of its own in the settings file.
      {blockbytes(ST_OK, 0, 0, "Line\r\nIntervalQuote=1"), "Line  IntervalQuote=1", "Line  IntervalQuote=1"},
      {blockbytes(ST_NOTAVAILABLE, 0, 0, "Ignored"), "", "<none>"},
      {blockbytes(ST_BUSY), "", "<none>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    set("Trailer", "Kept line");
    disptrailer();
    std::unique_ptr<FaultServer> srv(answering(c.reply));
    usePort(srv->port());
    gottrailer = 0;
    trailertime = unixtime() - 1201;
    WinSendMsg(hwndMain, WM_TIMER, MPFROMSHORT(IDT_SCHEDULER), MPVOID);
    EXPECT_EQ(srv->accepted(), 1);
    EXPECT_EQ(gottrailer, 1);
    EXPECT_EQ(cfg("Trailer"), c.stored);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(cfg("IntervalQuote"), "<missing>");
  }
}

}  // namespace
