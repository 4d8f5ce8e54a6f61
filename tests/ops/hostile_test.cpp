// Hostile servers end to end: one table of what a server may do wrong, each case driven
// through the client's real operation (quote, picture, sound, news, tips, trailer,
// category list, ping, donate, comment) against the fault server. Every case checks the
// exact activity lines and notices, that the client carries on (its next operation
// against a healthy server works), that no descriptor is left open, that nothing is
// written outside the data directory (but the settings file for the trailer and the
// sound table for a sound), and that once the server has gone quiet no wait lasts past
// its 60-second limit on the fake clock.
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
#include "ops/catlist.h"
#include "ops/contrib.h"
#include "ops/gettrailer.h"
#include "platform/dos/dos.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"
#include "settings/config.h"
#include "tests/ops/useropstest.h"
#include "tests/support/plainlines.h"

namespace {

const LONG kQuote = 0, kBackground = 1, kWarning = 6;

enum Op { QUOTE, PICTURE, SOUND, NEWS, TIPS, TRAILER, CATLIST, PING, DONATE, COMMENT };
const char *const kOpNames[] = {"quote", "picture", "sound", "news", "tips", "trailer",
                                "category list", "ping", "donate", "comment"};

// What the server does once it has read the request block.
using Script = std::function<void(int fd, FaultServer &s)>;

// Set by a script that has sent all it will send and now holds the connection open.
std::atomic<bool> quiet{false};
void holdQuietly(int fd, FaultServer &s) {
  quiet = true;
  s.hold(fd);
}

struct Case {
  const char *name;
  Op op;
  Script script;
  std::vector<std::string> lines;  // the activity lines, exactly
  std::string pane = "Before";     // the quote pane afterwards (it holds "Before" before)
  const char *trailer = nullptr;   // the stored trailer afterwards; null: as it was
  std::vector<std::string> notices = {};  // the message boxes shown
  std::vector<std::string> listed = {};   // a category list's names afterwards
};

std::string cut(const std::string &s, size_t n) { return s.substr(0, n); }
// A reply made of the status block, for a picture the info block, and a bulk transfer.
std::string okThen(Op op, const std::string &bulk) {
  return blockbytes(ST_OK) + (op == PICTURE ? blockbytes(0) : "") + bulk;
}
Script sends(const std::string &bytes) {
  return [bytes](int fd, FaultServer &s) { s.sendall(fd, bytes); };
}

class HostileTest : public UserOpsTest {
 protected:
  void SetUp() override {
    for (const char *v : {"ZORVIK_DESKTOP", "ZORVIK_BACKGROUND_COMMAND", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "SWAYSOCK", "DISPLAY", "ZORVIK_SOUND_THEME"})
      unsetenv(v);
    setenv("ZORVIK_DESKTOP", "none", 1);
    UserOpsTest::SetUp();
    // The fake clock runs through many minutes here: the one-minute timer's passes (and
    // their trailer requests) stay out of the cases.
    WinStopTimer(hab, hwndMain, IDT_SCHEDULER);
    data = driveC + "/Zorvik";
    writeFile(hostPath("docs/FUNNY.TXT"), "A funny quote.\n");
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
      WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(op == NEWS ? IDM_HELP_NEWS : IDM_HELP_TIPS), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    // A menu command's steps end with it: once its timer hold has come and gone.
    auto held = std::make_shared<bool>(false);
    atEveryYield([tick, command, held] {
      if (tick()) DosFakeClockAdvanceMs(100);
      if (handlingtimer(3) == 1) *held = true;
      return !command || !*held || handlingtimer(3) == 1;
    });
    HWND dlg = NULLHANDLE;
    switch (op) {
      case QUOTE: configtbl[kQuote].triggerfunction(kQuote); break;
      case PICTURE: configtbl[kBackground].triggerfunction(kBackground); break;
      case SOUND: configtbl[kWarning].triggerfunction(kWarning); break;
      case NEWS:
      case TIPS: pm::headless::dispatchPending(); break;
      case TRAILER: gettrailer(); break;
      case CATLIST:
        dlg = loadDialog(IDD_DONATE);
        getcatlist(dlg, WinWindowFromID(dlg, IDC_CATEGORIES), KIND_QUOTE);
        listed = items(WinWindowFromID(dlg, IDC_CATEGORIES));
        break;
      case PING:
        dlg = loadDialog(IDD_CONFIGURE);
        goping(dlg);
        break;
      case DONATE: {
        // A quote file for the second quote category.
        dlg = loadDialog(IDD_DONATE);
        WinCheckButton(dlg, IDC_TYPE_QUOTE, 1);
        HWND list = WinWindowFromID(dlg, IDC_CATEGORIES);
        for (const char *n : {"Alpha", "Empty", "Gamma"}) WinInsertLboxItem(list, LIT_END, n);
        WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
        pm::headless::chooseNextFile(hostPath("docs/FUNNY.TXT"));
        godonatefile(dlg);
        break;
      }
      case COMMENT:
        dlg = loadDialog(IDD_COMMENT);
        WinSetDlgItemText(dlg, IDC_COMMENT, "hello");
        gosendcomment(dlg);
        break;
    }
    if (dlg) WinDestroyWindow(dlg);
    stopYieldSteps();
    pm::headless::dispatchPending();  // the last step's message, which posts no other
    CATDATA cd{0, nullptr};
    setcatdatatype(&cd, KIND_QUOTE);
    killcd(&cd);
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
  std::vector<std::string> listed;
};

TEST_F(HostileTest, EveryFaultEndsInItsLineAndTheClientCarriesOn) {
  const std::string text = "A quote from the server.";
  const std::string busy = "The Zorvik server you're attached to is busy.";
  const std::string unable = "The Zorvik server was unable to deliver the information you requested.";
  const std::string receiveFailed = "Unknown error from block receive: 7.";
  const std::string recvError = "Error on recv error: -5";
  // The donated file's name as the program knows it (drive Z: is the host's root).
  std::string donated = "Z:" + hostPath("docs/FUNNY.TXT");
  for (char &ch : donated)
    if (ch == '/') ch = '\\';
  const std::string noList = "Unable to get category list from server. Check the address and port and try again later.";
  const std::vector<Case> cases = {
      // Every status where a reply is expected.
      {"quote busy", QUOTE, sends(blockbytes(ST_BUSY)), {busy}},
      {"quote negative status", QUOTE, sends(blockbytes(-1)), {"Error from server  error: -1", "@status -1"}},
      {"picture empty", PICTURE, sends(blockbytes(ST_EMPTYPICTURE)), {"Picture category 5 is empty on the server."}},
      {"picture exists", PICTURE, sends(blockbytes(ST_EXISTS)), {"Error from server  error: 10"}},
      {"sound empty", SOUND, sends(blockbytes(ST_EMPTYSOUND)), {"Sound category 5 is empty on the server."}},
      {"sound cancelled", SOUND, sends(blockbytes(ST_CANCELLED)), {"Error from server  error: 11"}},
      {"news not available", NEWS, sends(blockbytes(ST_NOTAVAILABLE)),
       {"The news file on this Zorvik server was unavailable."}},
      {"tips busy", TIPS, sends(blockbytes(ST_BUSY)), {busy}},
      {"trailer unable", TRAILER, sends(blockbytes(ST_UNABLE)), {}, "Before", ""},
      // Replies cut off at every boundary.
      {"quote: nothing", QUOTE, sends(""), {recvError, "@closed"}},
      {"quote: half a reply block", QUOTE, sends(cut(blockbytes(ST_OK), 45)), {recvError, "@closed"}},
      {"quote: 89 bytes", QUOTE, sends(cut(blockbytes(ST_OK), 89)), {recvError, "@closed"}},
      {"picture: inside the info block", PICTURE, sends(blockbytes(ST_OK) + cut(blockbytes(0), 30)),
       {receiveFailed, "@closed"}},
      {"picture: inside the bulk header", PICTURE, sends(okThen(PICTURE, cut(bulkbytes("picture"), 50))),
       {receiveFailed, "@closed"}},
      {"picture: mid-data", PICTURE, sends(okThen(PICTURE, cut(bulkbytes(std::string(5000, 'p')), 90 + 2000))),
       {receiveFailed, "@cutoff 2000 5000"}},
      {"sound: inside the bulk header", SOUND, sends(okThen(SOUND, cut(bulkbytes("RIFF"), 10))),
       {receiveFailed, "@closed"}},
      {"news: mid-data", NEWS, sends(okThen(NEWS, cut(bulkbytes("News of the day"), 95))),
       {"The Zorvik server was unable to deliver the news file.", "@cutoff 5 15"}},
      // Bulk headers that cannot be right.
      {"quote: negative total", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, -5))), {unable, "@header"}},
      {"quote: zero packet size", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 0, 100) + "x")),
       {unable, "@header"}},
      {"picture: negative packet size", PICTURE, sends(okThen(PICTURE, blockbytes(ST_OK, -1, 100))),
       {receiveFailed, "@header"}},
      {"picture: huge packet size", PICTURE, sends(okThen(PICTURE, blockbytes(ST_OK, 0x7fffffff, 100))),
       {receiveFailed, "@header"}},
      {"quote: huge total", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, 0x7fffffff) + "xy")),
       {unable, "@toolarge 2147483647"}},
      {"sound: huge total", SOUND, sends(okThen(SOUND, blockbytes(ST_OK, 8192, 0x7fffffff) + "RIFF")),
       {receiveFailed, "@cutoff 4 2147483647"}},
      // More or fewer data bytes than announced.
      {"quote: fewer bytes", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, 100) + "short")),
       {unable, "@cutoff 5 100"}},
      {"quote: more bytes", QUOTE, sends(okThen(QUOTE, blockbytes(ST_OK, 8192, 5) + "Hello and more")),
       {"New Quote Available."}, "Hello"},
      {"sound: more bytes", SOUND, sends(okThen(SOUND, blockbytes(ST_OK, 8192, 4) + "RIFF and more")),
       {"New sound available for Warning, you may have to change the sound settings yourself."}},
      // A trailer that fills its field without a NUL; texts with NULs, control bytes,
      // invalid UTF-8.
      {"trailer of 50 bytes", TRAILER, sends(blockbytes(ST_OK).replace(40, 50, std::string(50, 'T'))), {}, "Before",
       "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT"},
      {"trailer in code page 850", TRAILER, sends(blockbytes(ST_OK, 0, 0, "Caf\x82 \x9c" "5")), {}, "Before",
       "Caf\u00e9 \u00a35"},
      {"quote with NULs", QUOTE, sends(okThen(QUOTE, bulkbytes(std::string("Start\0after\0", 12)))),
       {"New Quote Available."}, "Start"},
      {"quote with control bytes", QUOTE, sends(okThen(QUOTE, bulkbytes("Bell\a back\b esc\x1b[31m red"))),
       {"New Quote Available."}, "Bell\a back\b esc\x1b[31m red"},
      {"news in invalid UTF-8", NEWS, sends(okThen(NEWS, bulkbytes("caf\xe9 \xff\xfe \xc3"))), {"News Available."},
       "caf\xe9 \xff\xfe \xc3"},
      {"tips with NULs and control bytes", TIPS, sends(okThen(TIPS, bulkbytes(std::string("\0\x01\x02 tip", 7)))),
       {"Tips Available."}, ""},
      // A server that accepts and says nothing, trickles, or closes at once.
      {"quote: silent", QUOTE, holdQuietly, {recvError, "@silent"}},
      {"picture: silent after the status", PICTURE,
       [](int fd, FaultServer &s) {
         s.sendall(fd, blockbytes(ST_OK) + blockbytes(0));
         holdQuietly(fd, s);
       },
       {receiveFailed, "@silent"}},
      {"trailer: silent", TRAILER, holdQuietly, {}},
      {"quote: trickles, then stops", QUOTE,
       [](int fd, FaultServer &s) {
         std::string reply = okThen(QUOTE, blockbytes(ST_OK, 8192, 50) + "slow");
         for (char ch : reply) {
           s.sendall(fd, &ch, 1);
           s.pause(2);
         }
       },
       {unable, "@cutoff 4 50"}},
      {"quote: closes at once", QUOTE, [](int fd, FaultServer &) { resetOnClose(fd); }, {recvError, "@reset"}},
      {"news: closes at once", NEWS, [](int fd, FaultServer &) { resetOnClose(fd); }, {recvError, "@reset"}},
      // The operations the user starts from the dialogs.
      // A list that came cut is not taken; one without names is empty.
      {"category list: count above the names", CATLIST,
       sends(blockbytes(ST_OK, 5) + bulkbytes(std::string("a\0b\0", 4))),
       {"Can't get category list from server (4)", "The server announced 5 categories but sent 2: the list was not taken.",
        "Unable to get category list"},
       "Before", nullptr, {noList}},
      {"category list: count below the names", CATLIST,
       sends(blockbytes(ST_OK, 1) + bulkbytes(std::string("a\0b\0", 4))), {}, "Before", nullptr, {}, {"a"}},
      {"category list: no NULs", CATLIST, sends(blockbytes(ST_OK, 3) + bulkbytes("abc")),
       {"Can't get category list from server (4)", "The server announced 3 categories but sent 1: the list was not taken.",
        "Unable to get category list"},
       "Before", nullptr, {noList}},
      {"category list: empty", CATLIST, sends(blockbytes(ST_OK, 0) + bulkbytes("")),
       {"The server lists no quote categories."}, "Before", nullptr, {}, {}},
      {"category list: mid-data", CATLIST, sends(blockbytes(ST_OK, 3) + cut(bulkbytes(std::string("a\0b\0c\0", 6)), 93)),
       {"Can't get category list from server (4)", "@cutoff 3 6", "Unable to get category list"}, "Before", nullptr,
       {noList}},
      {"category list: silent", CATLIST, holdQuietly,
       {"Can't get category list from server (3)", "@silent", "Unable to get category list"}, "Before", nullptr,
       {noList}},
      {"ping: a status it does not expect", PING, sends(blockbytes(ST_EMPTYSOUND)), {"Error from server  error: 9"},
       "Before", nullptr,
       {"Ping failed. The reply (status 9) was not one the client knows: check that the address and port are those "
        "of a Zorvik server."}},
      {"ping: silent", PING, holdQuietly, {"Ping failed", "@silent"}, "Before", nullptr,
       {"Ping receive failed. Please try again later."}},
      {"ping: half a block, then gone", PING, sends(cut(blockbytes(ST_OK), 45)), {"Ping failed", "@closed"}, "Before",
       nullptr,
       {"Ping receive failed. Please try again later."}},
      {"donate: closes at once", DONATE, [](int fd, FaultServer &) { resetOnClose(fd); },
       {"Donate file request Cancelled", "@reset"}, "Before", nullptr,
       {"Server not responding to donate request. Please try again later."}},
      {"donate: OK, then gone during the upload", DONATE,
       [](int fd, FaultServer &s) {
         s.sendall(fd, blockbytes(ST_OK));
         resetOnClose(fd);
       },
       {"File transfer of file " + donated + " failed. Error: -7", "@cutoff 0 15"}, "Before", nullptr,
       {"Error during file transfer."}},
      // The protocol has no receipt after an upload: a server that takes it in silence
      // has taken it.
      {"donate: silent after OK", DONATE,
       [](int fd, FaultServer &s) {
         s.sendall(fd, blockbytes(ST_OK));
         holdQuietly(fd, s);
       },
       {"File " + donated + " was added successfully to the server."}, "Before", nullptr,
       {"Donate file transfer complete."}},
      {"comment: OK, then gone", COMMENT,
       [](int fd, FaultServer &s) {
         s.sendall(fd, blockbytes(ST_OK));
         resetOnClose(fd);
       },
       {"Error sending comment: 7", "@cutoff 0 30"}, "Before", nullptr,
       {"An error occured sending your comment to the server."}},
      {"comment: silent", COMMENT, holdQuietly, {"Send comment request Cancelled", "@silent"},
       "Before", nullptr, {"Unable to receive confirmation from server. Please try again later."}},
      {"comment: unknown status", COMMENT, sends(blockbytes(77)), {"Error from server  error: 77", "@status 77"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kOpNames[c.op]) + ": " + c.name);
    WinSetWindowText(child(IDW_QUOTE), "Before");
    std::string trailerBefore = trailer();
    clearLog();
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
    // A silent server holds its connection until the client closes it: the wait starts
    // once it has sent what it sends.
    quiet = false;
    int64_t start = DosQuerySysMsec();
    // A server that answers OK and goes: the client's upload must meet the reset. Once the
    // request has arrived, the client waits at its yields until the server has gone, or a
    // busy machine may let a small upload leave whole before the reset (and with no
    // receipt after an upload, it has then been sent).
    bool raceUpload = std::string(c.name).find("OK, then gone") != std::string::npos;
    run(c.op, [&] {
      if (raceUpload && srv.received().size() >= ZBLOCKSIZE)
        for (int i = 0; i < 2000 && !gone.load(); i++) usleep(1000);
      return gone.load() || quiet.load();
    });
    int64_t waited = DosQuerySysMsec() - start;
    srv.finish();
    EXPECT_EQ(pane(), c.pane);
    EXPECT_EQ(notices(), c.notices);
    if (c.op == CATLIST) {
      EXPECT_EQ(listed, c.listed);
    }
    EXPECT_EQ(trailer(), c.trailer ? c.trailer : trailerBefore);
    EXPECT_EQ(lines(), plainline::expand(c.lines));
    // One wait at most after the server went quiet: its 60 seconds (counted in whole
    // seconds, so up to 62), the yields that read what had arrived before it, and the
    // steps of its last yield; a second wait would take another minute.
    EXPECT_LE(waited, 70000) << "a wait outlasted its limit";
    EXPECT_EQ(openFds(), fds);
    EXPECT_EQ(quitnow, 0);
    std::map<std::string, std::string> after = outsideData();
    if (c.op == TRAILER) after.erase(cwd + "/zorvik.cfg"), before.erase(cwd + "/zorvik.cfg");
    if (c.op == SOUND) after.erase(driveC + "/mmos2/mmpm.ini"), before.erase(driveC + "/mmos2/mmpm.ini");
    EXPECT_EQ(after, before) << "written outside the data directory";
  }
  // The client carries on: a healthy server's quote arrives.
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

// Every status code (and codes the protocol does not know) as the reply to every
// request, nothing after it: the operation says something (but the trailer, which
// stores an empty text and logs nothing), closes its connection, writes nothing outside
// the data directory, and waits no longer than one limit. The exact lines of each
// operation's statuses are in its own tests.
TEST_F(HostileTest, EveryStatusForEveryRequest) {
  for (int op = QUOTE; op <= COMMENT; op++) {
    for (int status : {ST_OK, ST_UNABLE, ST_EMPTY, ST_BUSY, ST_NOTAVAILABLE, ST_FILEERROR, ST_NODATA, ST_RECVERROR,
                       ST_EMPTYPICTURE, ST_EMPTYSOUND, ST_EXISTS, ST_CANCELLED, 12, -1, 0x7fffffff}) {
      SCOPED_TRACE(std::string(kOpNames[op]) + ", status " + std::to_string(status));
      clearLog();
      std::atomic<bool> gone{false};
      FaultServer srv([&](int fd, FaultServer &s) {
        Zorvikblock m;
        if (s.readblock(fd, &m)) s.sendall(fd, blockbytes(status));
        gone = true;
      });
      usePort(srv.port());
      int fds = openFds();
      std::map<std::string, std::string> before = outsideData();
      int64_t start = DosQuerySysMsec();
      run(Op(op), [&] { return gone.load(); });
      int64_t waited = DosQuerySysMsec() - start;
      srv.finish();
      size_t said = lines().size() + notices().size();
      if (op == TRAILER) {
        EXPECT_EQ(said, 0u);
        EXPECT_EQ(trailer(), "");
      } else {
        EXPECT_GT(said, 0u);
      }
      EXPECT_LE(waited, 70000) << "a wait outlasted its limit";
      EXPECT_EQ(openFds(), fds);
      std::map<std::string, std::string> after = outsideData();
      if (op == TRAILER) after.erase(cwd + "/zorvik.cfg"), before.erase(cwd + "/zorvik.cfg");
      EXPECT_EQ(after, before) << "written outside the data directory";
    }
  }
}

}  // namespace
