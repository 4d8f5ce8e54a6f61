// The scheduler pass on the fake clock: which rows are due (interval, stored time,
// daily window), the order of a pass with two due rows, the stored times, and the
// random choice among the selected categories.
#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <set>

#include "app/startup.h"
#include "platform/dos/dos.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "scheduler/pass.h"
#include "scheduler/pickcategory.h"
#include "scheduler/trailer.h"
#include "tests/ops/opstest.h"
#include "tests/support/plainlines.h"

namespace {

class PassTest : public OpsTest {
 protected:
  // Clock at the given second count (UTC, which is the test's local time); the trailer
  // cycle starts afresh there, so it asks for nothing.
  void clockAt(int64_t t) {
    DosFakeClockSet(t);
    trailertime = unixtime();
    gottrailer = 0;
  }
};

const std::vector<std::string> kQuoteRan = {"Event triggered: Quote", "Event ended: Quote"};

TEST_F(PassTest, DueRowsTable) {
  noServer();
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> keys;
    int64_t now;
    bool runs;
  };
  const int64_t day = utcTime(2025, 12, 16, 0, 0, 0);
  auto at = [day](int h, int m) { return day + h * 3600 + m * 60; };
  const std::vector<std::pair<const char *, const char *>> late = {
      {"IntervalQuote", "10"}, {"EnablestQuote", "1"}, {"StarthQuote", "22"},
      {"StartmQuote", "0"},    {"EndhQuote", "6"},     {"EndmQuote", "0"}};
  const std::vector<std::pair<const char *, const char *>> office = {
      {"IntervalQuote", "10"}, {"EnablestQuote", "1"}, {"StarthQuote", "8"},
      {"StartmQuote", "0"},    {"EndhQuote", "17"},    {"EndmQuote", "30"}};
  const std::vector<std::pair<const char *, const char *>> noon = {
      {"IntervalQuote", "10"}, {"EnablestQuote", "1"}, {"StarthQuote", "12"},
      {"StartmQuote", "0"},    {"EndhQuote", "12"},    {"EndmQuote", "0"}};
  auto with = [](std::vector<std::pair<const char *, const char *>> k, const char *key, const char *value) {
    for (auto &p : k)
      if (std::string(p.first) == key) p.second = value;
    k.push_back({key, value});
    return k;
  };
  const Case cases[] = {
      {"no interval", {{"TimeQuote", "0"}}, at(12, 0), false},
      {"interval 0", {{"IntervalQuote", "0"}}, at(12, 0), false},
      {"interval -5", {{"IntervalQuote", "-5"}}, at(12, 0), false},
      {"interval abc", {{"IntervalQuote", "abc"}, {"TimeQuote", "0"}}, at(12, 0), false},
      {"interval 60, no time", {{"IntervalQuote", "60"}}, at(12, 0), true},
      {"time 1000 + 60 at 1059", {{"IntervalQuote", "60"}, {"TimeQuote", "1000"}}, 1059 * 60, false},
      {"time 1000 + 60 at 1060", {{"IntervalQuote", "60"}, {"TimeQuote", "1000"}}, 1060 * 60, true},
      {"across midnight at 23:00", late, at(23, 0), false},
      {"across midnight at 03:00", late, at(3, 0), false},
      {"across midnight at 12:00", late, at(12, 0), false},
      {"08:00-17:30 at 17:30", office, at(17, 30), true},
      {"08:00-17:30 at 17:31", office, at(17, 31), false},
      {"08:00-17:30 at 07:59", office, at(7, 59), false},
      {"08:00-17:30 at 08:00", office, at(8, 0), true},
      {"window off", with(office, "EnablestQuote", "0"), at(20, 0), true},
      {"window switch missing", {{"IntervalQuote", "10"}, {"StarthQuote", "8"}, {"EndhQuote", "9"}}, at(20, 0), true},
      {"12:00-12:00 at 12:00", noon, at(12, 0), true},
      {"12:00-12:00 at 12:01", noon, at(12, 1), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(cwd + "/zorvik.cfg", "");
    for (const auto &k : c.keys) set(k.first, k.second);
    std::string before = cfg("TimeQuote");
    clockAt(c.now);
    handletimer();
    if (c.runs) {
      EXPECT_EQ(lines(), kQuoteRan);  // nothing selected: the fetch gives up without a line
      EXPECT_EQ(cfg("TimeQuote"), std::to_string(timenow()));
    } else {
      EXPECT_TRUE(lines().empty());
      EXPECT_EQ(cfg("TimeQuote"), before);
    }
  }
}

// A stored trigger time later than now (the clock was set back, or the file came from a
// machine whose clock ran ahead) is taken as now and stored so, with a line: the item is
// next due one interval from now, not when the clock catches up.
TEST_F(PassTest, AStoredTimeAheadOfTheClockIsTakenAsNow) {
  noServer();
  const int64_t now = utcTime(2025, 12, 16, 12, 0, 0);
  for (const char *ahead : {"a day", "the top of the range"}) {
    SCOPED_TRACE(ahead);
    writeFile(cwd + "/zorvik.cfg", "");
    clockAt(now);
    set("IntervalQuote", "30");
    set("TimeQuote", std::string(ahead) == "a day" ? std::to_string(timenow() + 24 * 60) : "2147483647");
    handletimer();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "The clock is behind the last trigger of Quote: it is next due in 30 minutes."}));
    EXPECT_EQ(cfg("TimeQuote"), std::to_string(timenow()));
    clockAt(now + 29 * 60);
    handletimer();
    EXPECT_EQ(lines(), std::vector<std::string>{});
    clockAt(now + 30 * 60);
    handletimer();
    EXPECT_EQ(lines(), kQuoteRan);
  }
}

TEST_F(PassTest, TwoDueRowsRunInTableOrderOnTheTick) {
  setenv("ZORVIK_DESKTOP", "none", 1);
  startServer();
  set("IntervalQuote", "10");
  set("SelectQuote", "0");
  set("IntervalBackground", "60");
  set("SelectBackground", "0");
  EXPECT_EQ(zorvikpass(), 0);  // a timer tick
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Event triggered: Quote", "New Quote Available.", "Event ended: Quote",
                         "Event triggered: Background",
                         "New background picture available, you may have to change the desktop background settings "
                         "yourself.",
                         "Event ended: Background"}));
  EXPECT_EQ(cfg("TimeQuote"), std::to_string(timenow()));
  EXPECT_EQ(cfg("TimeBackground"), std::to_string(timenow()));
  EXPECT_EQ(handlingtimer(3), 0);
  // Nothing again until an interval has passed since the end of the last trigger.
  zorvikpass();
  EXPECT_TRUE(lines().empty());
  DosFakeClockAdvanceMs(9 * 60000);
  zorvikpass();
  EXPECT_TRUE(lines().empty());
  DosFakeClockAdvanceMs(60000);
  zorvikpass();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Event triggered: Quote", "New Quote Available.", "Event ended: Quote"}));
}

TEST_F(PassTest, AFailedTriggerStillStoresItsTime) {
  noServer();
  set("IntervalRandomsound", "10");
  set("SelectRandomsound", "0");
  handletimer();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Event triggered: Randomsound", "Can't resolve address:  1.2.3",
                                               plainline::nohost(), "Event ended: Randomsound"}));
  EXPECT_EQ(cfg("TimeRandomsound"), std::to_string(timenow()));
}

TEST_F(PassTest, TriggerNowLeavesTheScheduleAlone) {
  startServer();
  set("SelectQuote", "0");
  set("TimeQuote", "12345");
  EXPECT_EQ(zorviktrigger(0), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New Quote Available."});
  EXPECT_EQ(cfg("TimeQuote"), "12345");
  EXPECT_EQ(handlingtimer(3), 0);
  EXPECT_EQ(msgFrame, NULLHANDLE);
}

// One reading of the stored selection for the pass and the dialog: whole numbers
// counted from 0; any other word is ignored and said once in the activity list, and a
// selection without a position selects nothing.
TEST_F(PassTest, RandomCategoryAmongTheSelected) {
  struct Case {
    const char *selection;  // null: key missing
    std::vector<LONG> possible;
    std::vector<std::string> ignored;  // words told once
  } cases[] = {
      {"5", {6}, {}},
      {"0 3", {1, 4}, {}},
      {"  2  ", {3}, {}},
      {"0 1 2 3 4 5 6 7", {1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {"0  3", {1, 4}, {}},
      {"", {-1}, {}},
      {"   ", {-1}, {}},
      {nullptr, {-1}, {}},
      {"x", {-1}, {"x"}},
      {"y 2", {3}, {"y"}},
      {"2x -1 4 +5 1234567890", {5}, {"2x", "-1", "+5", "1234567890"}},
      {"007", {8}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selection ? c.selection : "<missing>");
    writeFile(cwd + "/zorvik.cfg", "");
    if (c.selection) set("SelectBackground", c.selection);
    mark();
    std::set<LONG> seen;
    for (int second = 0; second < 200; second++) {
      DosFakeClockAdvanceMs(1000);  // the choice is seeded from the clock's seconds
      LONG got = pickrandomcategory(1);
      ASSERT_NE(std::find(c.possible.begin(), c.possible.end(), got), c.possible.end()) << got;
      seen.insert(got);
    }
    EXPECT_EQ(seen.size(), c.possible.size());  // every selected one comes up
    std::vector<std::string> said;
    for (const std::string &w : c.ignored)
      said.push_back("The selection of Background Picture (SelectBackground in zorvik.cfg) holds \"" + w +
                     "\", which is not a category position: it is ignored.");
    EXPECT_EQ(lines(), said);
    // The pictures for several monitors read the same positions.
    std::vector<LONG> two = pickcategories(1, 2);
    for (LONG got : two) EXPECT_NE(std::find(c.possible.begin(), c.possible.end(), got), c.possible.end()) << got;
    EXPECT_EQ(two.size(), c.possible[0] == -1 ? 0u : 2u);
  }
  EXPECT_TRUE(pm::headless::boxes().empty());
  // Asked for by the user, a selection without a position says so.
  set("SelectBackground", "x");
  forcetrigger = 1;
  EXPECT_EQ(pickrandomcategory(1), -1);
  forcetrigger = 0;
  EXPECT_EQ(pm::headless::boxes().size(), 1u);
}

}  // namespace

namespace {

bool logged(const std::vector<std::string> &lines, const std::string &part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

// The user's favourites stand in for fetches: for FavouritesShare of them, and, while the
// share is above 0, whenever the server cannot be reached.
TEST_F(PassTest, FavouritesStandInForFetches) {
  noServer();
  clockAt(utcTime(2026, 12, 16, 12, 0, 0));
  std::string favourites = driveC + "/Zorvik/favourites/Quote";
  std::filesystem::create_directories(favourites);
  writeFile(favourites + "/20261201-080000.txt", "A favourite quote");
  set("IntervalQuote", "10");
  set("SelectQuote", "0");

  // No share: the pass tries the server, and that is all.
  mark();
  handletimer();
  std::vector<std::string> got = lines();
  EXPECT_TRUE(logged(got, "Can't resolve address"));
  EXPECT_FALSE(logged(got, "favourite"));
  EXPECT_NE(pane(), "A favourite quote");

  // A share: the server out of reach gives a favourite.
  set("FavouritesShare", "1");
  set("TimeQuote", "0");
  mark();
  handletimer();
  got = lines();
  EXPECT_TRUE(logged(got, "Can't resolve address"));
  EXPECT_TRUE(logged(got, "The server could not be reached: a favourite Quote is shown."));
  EXPECT_EQ(pane(), "A favourite quote");

  // All of them: no server is asked at all.
  WinSetDlgItemText(hwndMain, IDW_QUOTE, "");
  set("FavouritesShare", "100");
  set("TimeQuote", "0");
  mark();
  handletimer();
  got = lines();
  EXPECT_FALSE(logged(got, "Can't resolve address"));
  EXPECT_TRUE(logged(got, "FavouritesShare: a favourite Quote is shown."));
  EXPECT_EQ(pane(), "A favourite quote");
  EXPECT_EQ(cfg("TimeQuote"), std::to_string(timenow()));
}

}  // namespace
