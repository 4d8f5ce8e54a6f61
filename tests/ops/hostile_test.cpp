// Hostile servers end to end: one table of what a server may do wrong, each case driven
// through the client's real operation against the fault server. Every case checks the
// exact activity lines, that the client carries on (its next operation against a sound
// server works), that no descriptor is left open, that nothing is written outside the
// data directory (but the settings file for the trailer and the sound table for a
// sound), and that once the server has gone quiet no wait lasts past its 60-second
// limit on the fake clock.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/yield.h"
#include "ops/gettrailer.h"
#include "platform/dos/dos.h"
#include "scheduler/itemtable.h"
#include "settings/config.h"
#include "tests/ops/opstest.h"

namespace {

const LONG kQuote = 0, kBackground = 1, kWarning = 6;

enum Op { QUOTE, PICTURE, SOUND, NEWS, TIPS, TRAILER };
const char *const kOpNames[] = {"quote", "picture", "sound", "news", "tips", "trailer"};

// What the server does once it has read the request block.
using Script = std::function<void(int fd, FaultServer &s)>;

struct Case {
  const char *name;
  Op op;
  Script script;
  std::vector<std::string> lines;  // the activity lines, exactly
  std::string pane = "Before";     // the quote pane afterwards (it holds "Before" before)
  const char *trailer = nullptr;   // the stored trailer afterwards; null: as it was
};

std::string cut(const std::string &s, size_t n) { return s.substr(0, n); }
// A reply made of the status block, for a picture the info block, and a bulk transfer.
std::string okThen(Op op, const std::string &bulk) {
  return blockbytes(ST_OK) + (op == PICTURE ? blockbytes(0) : "") + bulk;
}
Script sends(const std::string &bytes) {
  return [bytes](int fd, FaultServer &s) { s.sendall(fd, bytes); };
}

class HostileTest : public OpsTest {
 protected:
  void SetUp() override {
    for (const char *v : {"ZORVIK_DESKTOP", "ZORVIK_BACKGROUND_COMMAND", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "SWAYSOCK", "DISPLAY", "ZORVIK_SOUND_THEME"})
      unsetenv(v);
    setenv("ZORVIK_DESKTOP", "none", 1);
    OpsTest::SetUp();
    data = driveC + "/Zorvik";
    set("SelectQuote", "4");
    set("SelectBackground", "4");
    set("SelectWarning", "4");
  }
  // Runs the operation. Once tick() holds (the server has gone quiet), every yield moves
  // the fake clock 100 ms on (a yield may serve several steps), so a wait ends at its
  // limit after some hundreds of yields.
  void run(Op op, std::function<bool()> tick) {
    bool command = op == NEWS || op == TIPS;
    if (command)
      WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(op == NEWS ? 509 : 510), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    // A menu command's steps end with it: once its timer hold has come and gone.
    auto held = std::make_shared<bool>(false);
    atEveryYield([tick, command, held] {
      if (tick()) DosFakeClockAdvanceMs(100);
      if (handlingtimer(3) == 1) *held = true;
      return !command || !*held || handlingtimer(3) == 1;
    });
    switch (op) {
      case QUOTE: configtbl[kQuote].triggerfunction(kQuote); break;
      case PICTURE: configtbl[kBackground].triggerfunction(kBackground); break;
      case SOUND: configtbl[kWarning].triggerfunction(kWarning); break;
      case NEWS:
      case TIPS: pm::headless::dispatchPending(); break;
      case TRAILER: gettrailer(); break;
    }
    stopYieldSteps();
    pm::headless::dispatchPending();  // the last step's message, which posts no other
  }
  // Size and change time of every file of the test's folder outside the data directory.
  std::map<std::string, std::string> outsideData() {
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
      std::string p = e.path().string();
      if (p.compare(0, data.size(), data) == 0 || !e.is_regular_file()) continue;
      struct stat st;
      if (stat(p.c_str(), &st) == 0)
        files[p] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec);
    }
    return files;
  }
  std::string trailer() {
    char buf[100] = "<none>";
    Read_Config(buf, sizeof buf, "Trailer", "zorvik.cfg");
    return buf;
  }
  std::string data;
};

TEST_F(HostileTest, EveryFaultEndsInItsLineAndTheClientCarriesOn) {
  const std::string text = "A quote from the server.";
  const std::string busy = "The Zorvik server you're attached to is busy.";
  const std::string unable = "The Zorvik server was unable to deliver the information you requested.";
  const std::string receiveFailed = "Unknown error from block receive: 7.";
  const std::string recvError = "Error on recv error: -5";
  const std::vector<Case> cases = {
      // Every status where a reply is expected.
      {"quote busy", QUOTE, sends(blockbytes(ST_BUSY)), {busy}},
      {"quote negative status", QUOTE, sends(blockbytes(-1)), {"Error from server  error: -1"}},
      {"picture empty", PICTURE, sends(blockbytes(ST_EMPTYPICTURE)), {"Picture category 5 is empty on the server."}},
      {"picture exists", PICTURE, sends(blockbytes(ST_EXISTS)), {"Error from server  error: 10"}},
      {"sound empty", SOUND, sends(blockbytes(ST_EMPTYSOUND)), {"Sound category 5 is empty on the server."}},
      {"sound cancelled", SOUND, sends(blockbytes(ST_CANCELLED)), {"Error from server  error: 11"}},
      {"news not available", NEWS, sends(blockbytes(ST_NOTAVAILABLE)),
       {"The news file on this Zorvik server was unavailable."}},
      {"tips busy", TIPS, sends(blockbytes(ST_BUSY)), {busy}},
      {"trailer unable", TRAILER, sends(blockbytes(ST_UNABLE)), {}, "Before", ""},
      // Replies cut off at every boundary.
      {"quote: nothing", QUOTE, sends(""), {recvError}},
      {"quote: half a reply block", QUOTE, sends(cut(blockbytes(ST_OK), 45)), {recvError}},
      {"quote: 89 bytes", QUOTE, sends(cut(blockbytes(ST_OK), 89)), {recvError}},
      {"picture: inside the info block", PICTURE, sends(blockbytes(ST_OK) + cut(blockbytes(0), 30)), {receiveFailed}},
      {"picture: inside the bulk header", PICTURE, sends(okThen(PICTURE, cut(bulkbytes("picture"), 50))),
       {receiveFailed}},
      {"picture: mid-data", PICTURE, sends(okThen(PICTURE, cut(bulkbytes(std::string(5000, 'p')), 90 + 2000))),
       {receiveFailed}},
      {"sound: inside the bulk header", SOUND, sends(okThen(SOUND, cut(bulkbytes("RIFF"), 10))), {receiveFailed}},
      {"news: mid-data", NEWS, sends(okThen(NEWS, cut(bulkbytes("News of the day"), 95))),
       {"The Zorvik server was unable to deliver the news file."}},
      // Bulk headers that cannot be right.
      {"quote: negative total", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, -5))), {unable}},
      {"quote: zero packet size", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 0, 100) + "x")), {unable}},
      {"picture: negative packet size", PICTURE, sends(okThen(PICTURE, blockbytes(ST_OK, -1, 100))),
       {receiveFailed}},
      {"picture: huge packet size", PICTURE, sends(okThen(PICTURE, blockbytes(ST_OK, 0x7fffffff, 100))),
       {receiveFailed}},
      {"quote: huge total", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, 0x7fffffff) + "xy")), {unable}},
      {"sound: huge total", SOUND, sends(okThen(SOUND, blockbytes(ST_OK, 8192, 0x7fffffff) + "RIFF")),
       {receiveFailed}},
      // More or fewer data bytes than announced.
      {"quote: fewer bytes", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, 100) + "short")), {unable}},
      {"quote: more bytes", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, 5) + "Hello and more")),
       {"New Quote Available."}, "Hello"},
      {"sound: more bytes", SOUND, sends(okThen(SOUND, blockbytes(ST_OK, 8192, 4) + "RIFF and more")),
       {"New sound available for Warning, you may have to change the sound settings yourself."}},
      // A trailer that fills its field without a NUL; texts with NULs, control bytes,
      // invalid UTF-8.
      {"trailer of 50 bytes", TRAILER, sends(blockbytes(ST_OK).replace(40, 50, std::string(50, 'T'))), {}, "Before",
       "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT"},
      {"quote with NULs", QUOTE, sends(okThen(QUOTE, bulkbytes(std::string("Start\0after\0", 12)))),
       {"New Quote Available."}, "Start"},
      {"quote with control bytes", QUOTE, sends(okThen(QUOTE, bulkbytes("Bell\a back\b esc\x1b[31m red"))),
       {"New Quote Available."}, "Bell\a back\b esc\x1b[31m red"},
      {"news in invalid UTF-8", NEWS, sends(okThen(NEWS, bulkbytes("caf\xe9 \xff\xfe \xc3"))), {"News Available."},
       "caf\xe9 \xff\xfe \xc3"},
      {"tips with NULs and control bytes", TIPS, sends(okThen(TIPS, bulkbytes(std::string("\0\x01\x02 tip", 7)))),
       {"Tips Available."}, ""},
      // A server that accepts and says nothing, trickles, or closes at once.
      {"quote: silent", QUOTE, [](int fd, FaultServer &s) { s.hold(fd); }, {recvError}},
      {"picture: silent after the status", PICTURE,
       [](int fd, FaultServer &s) {
         s.sendall(fd, blockbytes(ST_OK) + blockbytes(0));
         s.hold(fd);
       },
       {receiveFailed}},
      {"trailer: silent", TRAILER, [](int fd, FaultServer &s) { s.hold(fd); }, {}},
      {"quote: trickles, then stops", QUOTE,
       [](int fd, FaultServer &s) {
         std::string reply = okThen(QUOTE, blockbytes(ST_OK, 8192, 50) + "slow");
         for (char ch : reply) {
           s.sendall(fd, &ch, 1);
           s.pause(2);
         }
       },
       {unable}},
      {"quote: closes at once", QUOTE, [](int fd, FaultServer &) { resetOnClose(fd); }, {recvError}},
      {"news: closes at once", NEWS, [](int fd, FaultServer &) { resetOnClose(fd); }, {recvError}},
  };
  ASSERT_GE(cases.size(), 30u);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kOpNames[c.op]) + ": " + c.name);
    WinSetWindowText(child(1), "Before");
    std::string trailerBefore = trailer();
    std::atomic<bool> gone{false};
    FaultServer srv([&](int fd, FaultServer &s) {
      Zorvikblock m;
      bool asked = s.readblock(fd, &m);
      if (asked) c.script(fd, s);
      gone = true;
    });
    usePort(srv.port());
    int fds = openFds();
    std::map<std::string, std::string> before = outsideData();
    // A silent server holds its connection until the client closes it: the wait then
    // starts at once.
    bool silent = std::string(c.name).find("silent") != std::string::npos;
    int64_t start = DosQuerySysMsec();
    run(c.op, [&] { return gone.load() || (silent && srv.accepted() > 0); });
    int64_t waited = DosQuerySysMsec() - start;
    srv.finish();
    EXPECT_EQ(pane(), c.pane);
    EXPECT_EQ(trailer(), c.trailer ? c.trailer : trailerBefore);
    EXPECT_EQ(lines(), c.lines);
    // One wait at most after the server went quiet: its 60 seconds (counted in whole
    // seconds, so up to 62), the yields that read what had arrived before it, and the
    // steps of its last yield.
    EXPECT_LE(waited, 66000) << "a wait outlasted its limit";
    EXPECT_EQ(openFds(), fds);
    EXPECT_EQ(quitnow, 0);
    std::map<std::string, std::string> after = outsideData();
    if (c.op == TRAILER) after.erase(cwd + "/zorvik.cfg"), before.erase(cwd + "/zorvik.cfg");
    if (c.op == SOUND) after.erase(driveC + "/mmos2/mmpm.ini"), before.erase(driveC + "/mmos2/mmpm.ini");
    EXPECT_EQ(after, before) << "written outside the data directory";
  }
  // The client carries on: a sound server's quote arrives.
  FaultServer good([&](int fd, FaultServer &s) {
    Zorvikblock m;
    s.readblock(fd, &m);
    s.sendall(fd, okThen(QUOTE, bulkbytes(text)));
  });
  usePort(good.port());
  run(QUOTE, [] { return false; });
  good.finish();
  EXPECT_EQ(lines(), std::vector<std::string>{"New Quote Available."});
  EXPECT_EQ(pane(), text);
}

}  // namespace
