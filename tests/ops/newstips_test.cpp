// News and tips through the Help menu's commands: the text in the quote pane from its
// start, every reply status and failed transfer with its line, cancel.
#include <atomic>

#include "tests/ops/opstest.h"
#include "tests/support/plainlines.h"
#include "resources/ids.h"

namespace {

struct Kind {
  USHORT command;
  int request;
  const char *text, *success, *notavailable, *failed;
};
const Kind kinds[] = {
    {IDM_HELP_NEWS, REQ_NEWS, OpsTest::kNews, "News Available.", "The news file on this Zorvik server was unavailable.",
     "The Zorvik server was unable to deliver the news file."},
    {IDM_HELP_TIPS, REQ_TIPS, OpsTest::kTips, "Tips Available.", "The tips file on this Zorvik server was unavailable.",
     "The Zorvik server was unable to deliver the tips file."},
};

class NewsTipsTest : public OpsTest {
 protected:
  // Runs the whole operation before returning: the command is posted, then dispatched here. A test
  // that has to act while the transfer is under way posts the command itself, so that it can set
  // up its steps before dispatching.
  void command(USHORT id) {
    WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    pm::headless::dispatchPending();
  }
  LONG sel(ULONG which) { return LONGFROMMR(WinSendMsg(child(IDW_QUOTE), MLM_QUERYSEL, MPFROMLONG(which), MPVOID)); }
};

TEST_F(NewsTipsTest, TextShowsFromItsStartAndTheNextQuoteReplacesIt) {
  startServer();
  set("SelectQuote", "0");
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.success);
    // Starts from a selection at 3 to 9, so the zeros expected below show that the command itself
    // moved both ends to the start of the new text.
    WinSendMsg(child(IDW_QUOTE), MLM_SETSEL, MPFROMLONG(3), MPFROMLONG(9));
    command(k.command);
    EXPECT_EQ(lines(), std::vector<std::string>{k.success});
    EXPECT_EQ(pane(), k.text);
    EXPECT_EQ(sel(MLFQS_ANCHORSEL), 0);
    EXPECT_EQ(sel(MLFQS_CURSORSEL), 0);
    EXPECT_EQ(msgFrame, NULLHANDLE);
    EXPECT_EQ(handlingtimer(3), 0);
    // "~Get New Quote" from the pane's pop-up puts a quote in its place.
    command(IDM_GETNEWQUOTE);
    // Only the quote's line is expected, not the earlier success line: the test relies on lines()
    // giving just what was logged since its last call.
    EXPECT_EQ(lines(), std::vector<std::string>{"New Quote Available."});
    EXPECT_TRUE(pane() == kQuotes[0] || pane() == kQuotes[1]) << pane();
  }
}

TEST_F(NewsTipsTest, EveryReplyHasItsLine) {
  for (const Kind &k : kinds) {
    // Built anew for each kind, as some rows use that kind's own lines. After an OK status block
    // the second block is the bulk header, so a refusal there gives the failure line, not a status
    // line.
    struct Case {
      std::string reply;
      const char *line;
      const char *pane;   // the pane afterwards; null: unchanged
      const char *plain;  // the plain line after it: at the server, this cause ("@cutoff N M": expanded); null for none
    } cases[] = {
        {blockbytes(ST_BUSY), "The Zorvik server you're attached to is busy.", nullptr, nullptr},
        {blockbytes(ST_NOTAVAILABLE), k.notavailable, nullptr, nullptr},
        {blockbytes(ST_EMPTY), "Error from server  error: 2", nullptr, nullptr},
        {blockbytes(ST_OK) + blockbytes(ST_UNABLE), k.failed, nullptr, nullptr},
        {blockbytes(ST_OK) + blockbytes(ST_OK, 8192, 10) + "cut", k.failed, nullptr, "@cutoff 3 10"},
        {blockbytes(ST_OK) + bulkbytes(""), k.success, "", nullptr},
        {blockbytes(ST_OK) + bulkbytes("Served text"), k.success, "Served text", nullptr},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(k.success) + " " + c.line);
      WinSetWindowText(child(IDW_QUOTE), "Before");
      // A plain int written by the server's script, so it is read only after srv.finish(). The
      // flag gone is polled while the script may still be running and has to be atomic.
      int request = 0;
      std::atomic<bool> gone{false};
      FaultServer srv([&](int fd, FaultServer &s) {
        Zorvikblock m;
        s.readblock(fd, &m);
        request = m.request;
        s.sendall(fd, c.reply);
        gone = true;
      });
      usePort(srv.port());
      WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(k.command), MPFROM2SHORT(CMDSRC_MENU, TRUE));
      // The cut transfer fails at its time limit; the steps end with the command.
      atEveryYield([&] {
        // The clock stands still until the whole reply is sent, so a slow server cannot use up the
        // time limit before its bytes are out.
        if (gone) DosFakeClockAdvanceMs(100);
        return handlingtimer(3) == 1;
      });
      pm::headless::dispatchPending();
      srv.finish();
      EXPECT_EQ(request, k.request);
      std::vector<std::string> want{c.line};
      // For the cut transfer the header announces 10 bytes and 3 arrive, so "@cutoff 3 10" expands
      // to the second line expected.
      if (c.plain) want.push_back(c.plain[0] == '@' ? plainline::expand({c.plain})[0] : plainline::of(c.plain));
      EXPECT_EQ(lines(), want);
      // Null and "" differ here: null expects "Before" still in place, while an empty file that
      // arrives successfully clears the pane.
      EXPECT_EQ(pane(), c.pane ? c.pane : "Before");
    }
  }
}

TEST_F(NewsTipsTest, CancelLeavesThePaneAlone) {
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.success);
    WinSetWindowText(child(IDW_QUOTE), "Before");
    FaultServer srv([](int fd, FaultServer &s) {
      Zorvikblock m;
      s.readblock(fd, &m);
      // Announces 20000 bytes but sends one packet of 8192 and holds the connection, so 11808 are
      // still due and the transfer cannot complete before the cancel click.
      s.sendall(fd, blockbytes(ST_OK) + blockbytes(ST_OK, 8192, 20000) + std::string(8192, 'n'));
      s.hold(fd);
    });
    usePort(srv.port());
    WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(k.command), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    actDuringTransfer([] { pm::pmUserClick(pm::headless::findByText("Cancel Transfer")); });
    pm::headless::dispatchPending();
    srv.finish();
    EXPECT_EQ(lines(), std::vector<std::string>{"Transfer Cancelled"});
    EXPECT_EQ(pane(), "Before");
  }
}

TEST_F(NewsTipsTest, NoServer) {
  noServer();
  for (const Kind &k : kinds) {
    command(k.command);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Can't resolve address:  1.2.3", plainline::nohost()}));
  }
}

}  // namespace
