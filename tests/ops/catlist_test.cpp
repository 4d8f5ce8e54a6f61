// Category lists: fetched from zorvik-server once per item type and kept, dropped by a
// refresh, and every reply a server could send parsed without reading past its data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/yield.h"
#include "net/zorvikblock.h"
#include "ops/catlist.h"
#include "platform/pm/backend.h"
#include "platform/pm/headless.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/faultserver.h"
#include "tests/ops/useropstest.h"
#include "tests/support/plainlines.h"

namespace {

using Lines = std::vector<std::string>;
const char UNABLE[] = "Unable to get category list from server. Check the address and port and try again later.";

class CatList : public UserOpsTest {
 protected:
  void SetUp() override {
    UserOpsTest::SetUp();
    if (HasFatalFailure()) return;
    dlg = loadDialog(IDD_CONFIGURE);
    ASSERT_NE(dlg, 0u);
    list = WinWindowFromID(dlg, IDC_CATEGORIES);
  }
  HWND dlg = 0, list = 0;
};

TEST_F(CatList, FetchedUnderTheWaitMessageWithTheDialogLockedThenKeptForTheRun) {
  startServer();
  std::string shown;
  bool locked = false;
  atEveryYield([&] {
    if (shown.empty()) shown = statusText();
    locked = locked || (msgFrame && !WinIsWindowEnabled(dlg));
    return true;
  });
  getcatlist(dlg, list, KIND_QUOTE);
  stopYieldSteps();
  EXPECT_EQ(items(list), (Lines{"Alpha", "Empty", "Gamma"}));
  EXPECT_EQ(shown, "Please Wait. Getting category list from server.");
  EXPECT_TRUE(locked);
  EXPECT_EQ(msgFrame, 0u);
  EXPECT_TRUE(WinIsWindowEnabled(dlg));
  getcatlist(dlg, list, KIND_SOUND);
  EXPECT_EQ(items(list), (Lines{"Bells", "Quiet", "Tone"}));

  // Kept: with the server gone, both kinds fill from memory, and all sound items share
  // one list.
  server.reset();
  std::filesystem::create_directories(content + "/quotes/delta");
  for (LONG type : {1, 3, 3}) {
    SCOPED_TRACE(type);
    getcatlist(dlg, list, type);
    EXPECT_EQ(items(list), type == 1 ? (Lines{"Alpha", "Empty", "Gamma"}) : (Lines{"Bells", "Quiet", "Tone"}));
  }
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(notices(), Lines{});
}

TEST_F(CatList, ARefreshDropsTheKeptListSoTheNextFillFetchesTheNewOne) {
  startServer();
  getcatlist(dlg, list, KIND_QUOTE);
  writeFile(content + "/quotes/Delta", "Fourth\n%\n");
  CATDATA cd{0, nullptr};
  setcatdatatype(&cd, KIND_QUOTE);
  EXPECT_EQ(cd.cl, &clQuote);
  EXPECT_EQ(cd.itemtype, 1);
  killcd(&cd);
  EXPECT_EQ(clQuote, nullptr);
  getcatlist(dlg, list, KIND_QUOTE);
  EXPECT_EQ(items(list), (Lines{"Alpha", "Empty", "Gamma", "Delta"}));  // the server adds new ones last
  // The fourth name is the one a quote request asks for with category 4.
  EXPECT_EQ(std::string(clQuote->next->next->next->text), "Delta");
}

TEST_F(CatList, EveryReplyIsReadWithinItsDataAndFailuresLeaveTheListEmpty) {
  const char *const CUT = "Can't get category list from server (4)";
  struct Case {
    const char *name;
    std::string reply;  // after the request block; then a pause and a reset
    Lines lines;
    Lines log;
    bool fetched;  // the list is kept (else the fill reports that it has none)
  } cases[] = {
      {"three names in reply order", blockbytes(ST_OK, 3) + bulkbytes(std::string("c\0a\0b\0", 6)),
       {"c", "a", "b"}, {}, true},
      // A server with no categories of the kind: nothing to choose, and nothing failed.
      {"count 0 is an empty list", blockbytes(ST_OK, 0) + bulkbytes(std::string("solo\0more\0", 10)), {},
       {"The server lists no picture categories."}, true},
      {"count 0 and no data", blockbytes(ST_OK, 0) + bulkbytes(""), {}, {"The server lists no picture categories."},
       true},
      {"one empty name", blockbytes(ST_OK, 1) + bulkbytes(std::string("\0", 1)), {}, {}, true},
      // A reply that came cut is not taken.
      {"fewer names than the count", blockbytes(ST_OK, 5) + bulkbytes(std::string("a\0b\0", 4)), {},
       {CUT, "The server announced 5 categories but sent 2: the list was not taken."}, false},
      {"a count and no data", blockbytes(ST_OK, 2) + bulkbytes(""), {},
       {CUT, "The server announced 2 categories but sent 0: the list was not taken."}, false},
      {"a last name without its zero", blockbytes(ST_OK, 2) + bulkbytes(std::string("a\0bc", 4)), {"a", "bc"}, {},
       true},
      {"control bytes and bytes that are not UTF-8 are kept as they are",
       blockbytes(ST_OK, 2) + bulkbytes(std::string("x\x01\ty\0\xff\xc3(\0", 9)), {"x\x01\ty", "\xff\xc3("}, {},
       true},
      {"a status other than OK", blockbytes(ST_UNABLE, 3), {}, {"Invalid category request"}, false},
      {"no reply", "", {}, {"Can't get category list from server (3)", "@reset"}, false},
      {"no data after the reply", blockbytes(ST_OK, 3), {}, {CUT, "@reset"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    Zorvikblock asked{};
    FaultServer fault([&](int fd, FaultServer &s) {
      s.readblock(fd, &asked);
      s.sendall(fd, c.reply);
      s.pause(300);
      resetOnClose(fd);
    });
    usePort(fault.port());
    getcatlist(dlg, list, KIND_PICTURE);
    fault.finish();
    EXPECT_EQ(asked.request, REQ_CATLIST);
    EXPECT_EQ(asked.category, 2);
    EXPECT_EQ(items(list), c.lines);
    Lines log = plainline::expand(c.log), boxes;
    if (!c.fetched) {
      log.push_back("Unable to get category list");
      boxes.push_back(UNABLE);
      EXPECT_EQ(clPicture, nullptr);
    } else {
      EXPECT_NE(clPicture, nullptr);
      EXPECT_EQ(catlistempty(clPicture), c.lines.empty());
    }
    EXPECT_EQ(lines(), log);
    EXPECT_EQ(notices(), boxes);
    // A kept list, empty or not, fills again without a connection.
    if (c.fetched) {
      clearLog();
      getcatlist(dlg, list, KIND_PICTURE);
      EXPECT_EQ(items(list), c.lines);
      EXPECT_EQ(lines(), Lines{});
    }
    CATDATA cd{0, nullptr};
    setcatdatatype(&cd, KIND_PICTURE);
    killcd(&cd);
  }
}

TEST_F(CatList, NoServerAndBadTypesAreReported) {
  noServer();
  getcatlist(dlg, list, KIND_QUOTE);
  EXPECT_EQ(items(list), Lines{});
  EXPECT_EQ(lines(), (Lines{"Can't resolve address:  1.2.3", plainline::nohost(),
                            "Can't get category list from server (1)", "Unable to get category list"}));
  EXPECT_EQ(notices(), Lines{UNABLE});
  // Refused: the connection attempt fails, and says why.
  clearLog();
  useClosedPort();
  getcatlist(dlg, list, KIND_QUOTE);
  EXPECT_EQ(items(list), Lines{});
  EXPECT_EQ(lines(), plainline::expand({"Error on Connect error: -3", "@refused",
                                        "Can't get category list from server (1)", "Unable to get category list"}));
  EXPECT_EQ(notices(), Lines{UNABLE});

  // Other types touch no list and no server; the fourth head is there but nothing fills it.
  clearLog();
  WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("left over"));
  getcatlist(dlg, list, 7);
  EXPECT_EQ(items(list), Lines{});
  EXPECT_EQ(lines(), Lines{"Internal Error: Bad request type."});
  EXPECT_EQ(notices(), Lines{});
  CATDATA cd{0, &clQuote};
  setcatdatatype(&cd, 9);
  EXPECT_EQ(cd.cl, &clQuote);
  setcatdatatype(&cd, 4);
  EXPECT_EQ(cd.cl, &clSyschange);
}

TEST_F(CatList, CancelTransferEndsTheFetch) {
  FaultServer fault([](int fd, FaultServer &s) {
    Zorvikblock m;
    s.readblock(fd, &m);
    // Half of the announced names, then silence until the client gives up.
    s.sendall(fd, blockbytes(ST_OK, 2) + blockbytes(ST_OK, 8192, 20000) + std::string(10000, 'n'));
    s.hold(fd);
  });
  usePort(fault.port());
  // The user presses "Cancel Transfer" once names have arrived: the progress field (which
  // the fetch itself does not open) shows when that is.
  statwndon();
  actDuringTransfer([] { pm::pmUserClick(WinWindowFromID(WinWindowFromID(msgFrame, FID_CLIENT), IDW_XFERCANCEL)); });
  getcatlist(dlg, list, KIND_QUOTE);
  stopYieldSteps();
  statwndoff();
  EXPECT_EQ(items(list), Lines{});
  EXPECT_EQ(lines(), (Lines{"Transfer cancelled", "Unable to get category list"}));
  EXPECT_EQ(notices(), Lines{UNABLE});
}

// A cancel before the reply block has come: the block read so far is not the server's
// (its status would read as success), so nothing more is read from the connection.
TEST_F(CatList, CancelBeforeTheReplyEndsTheFetchAtOnce) {
  FaultServer fault([](int fd, FaultServer &s) {
    Zorvikblock m;
    if (s.readblock(fd, &m)) s.hold(fd);
  });
  usePort(fault.port());
  FaultServer *f = &fault;
  atEveryYield([f] {
    if (f->received().size() < ZBLOCKSIZE) return true;
    pm::pmUserClick(pm::headless::findByText("Cancel Transfer"));
    return false;
  });
  getcatlist(dlg, list, KIND_QUOTE);
  stopYieldSteps();
  fault.finish();
  EXPECT_EQ(items(list), Lines{});
  EXPECT_EQ(lines(), (Lines{"Transfer cancelled", "Unable to get category list"}));
  EXPECT_EQ(notices(), Lines{UNABLE});
}

}  // namespace
