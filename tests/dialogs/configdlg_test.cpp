// The configuration dialog on the headless window system, driven with a user's input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/yield.h"
#include "dialogs/configdlg.h"
#include "ops/catlist.h"
#include "scheduler/calendar.h"
#include "scheduler/pickcategory.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"
#include "tests/dialogs/dialogtest.h"

namespace {

using Lines = std::vector<std::string>;
using Longs = std::vector<LONG>;
const char NOITEM[] = "You must select an item first.";

class ConfigDialog : public DialogTest {
 protected:
  ULONG open(std::vector<Step> steps) { return DialogTest::open(400, ConfigDlgProc, std::move(steps)); }
  // Makes the quote categories c000, c001, ... instead of the three of the fixture.
  void quoteCategories(int n) {
    std::filesystem::remove_all(content + "/quotes");
    for (int i = 0; i < n; i++) {
      char name[16];
      snprintf(name, sizeof name, "c%03d", i);
      writeFile(content + "/quotes/" + name, "q\n%\n");
    }
  }
};

TEST_F(ConfigDialog, OpensWithTheItemsAndServerAndNothingSelected) {
  strcopy(MSERVERID, sizeof MSERVERID, "zorvik.example.org");
  strcopy(PORT, sizeof PORT, "1123");
  EXPECT_EQ(open({[&](HWND d) {
              EXPECT_EQ(items(ctl(d, 404)),
                        (Lines{"Zorvik Quote", "Background Picture", "Random Sound", "Alarm Clock", "System shutdown",
                               "Lockup", "Warning", "Information", "Error", "Printer error",
                               "Opening window (Animated)", "Closing window (Animated)", "Begin drag", "End drag",
                               "Shred"}));
              EXPECT_EQ(selected(ctl(d, 404)), Longs{});
              EXPECT_EQ(items(ctl(d, 405)), Lines{});
              EXPECT_EQ(WinQueryButtonCheckstate(d, 427), 0);
              for (ULONG id : {421u, 425u, 430u, 431u}) EXPECT_FALSE(WinIsWindowEnabled(ctl(d, id))) << id;
              pm::WindowInfo i;
              pm::pmQueryWindow(ctl(d, 411), &i);
              EXPECT_EQ(i.text, "zorvik.example.org");
              EXPECT_EQ(i.textLimit, 99);
              pm::pmQueryWindow(ctl(d, 424), &i);
              EXPECT_EQ(i.text, "1123");
              EXPECT_EQ(i.textLimit, 9);
              struct {
                ULONG id;
                LONG upper;
              } limits[] = {{412, 365}, {413, 23}, {414, 59}, {421, 23}, {425, 59}, {430, 23}, {431, 59}};
              for (auto l : limits) {
                pm::pmQueryWindow(ctl(d, l.id), &i);
                EXPECT_EQ(i.upper, l.upper) << l.id;
                EXPECT_EQ(i.lower, 0) << l.id;
              }
              // Escape does nothing; only "~Close" ends the dialog.
              pm::pmUserEscapeKey(d);
            },
            [&](HWND d) {
              ASSERT_NE(d, 0u);
              click(d, 420);
            }}),
            1u);
  EXPECT_EQ(notices(), Lines{});
}

TEST_F(ConfigDialog, ChoosingAnItemFetchesItsCategoriesAndLeavingControlsStoresThem) {
  startServer();
  EXPECT_EQ(open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
                  [&](HWND d) {
                    // An item without settings: 1 day, window 0:00 to 0:00, box clear.
                    EXPECT_EQ(items(ctl(d, 405)), (Lines{"Alpha", "Empty", "Gamma"}));
                    EXPECT_EQ((Longs{spin(d, 412), spin(d, 413), spin(d, 414)}), (Longs{1, 0, 0}));
                    EXPECT_EQ((Longs{spin(d, 421), spin(d, 425), spin(d, 430), spin(d, 431)}), (Longs{0, 0, 0, 0}));
                    EXPECT_EQ(WinQueryButtonCheckstate(d, 427), 0);
                    EXPECT_EQ(config("IntervalQuote"), "<missing>");
                    pm::pmUserSelectItem(ctl(d, 405), 0, true);
                    pm::pmUserSelectItem(ctl(d, 405), 2, true);
                    pm::pmUserSpin(ctl(d, 412), 0);
                  },
                  [&](HWND d) {
                    // Leaving the list stored the selection and the interval shown then.
                    EXPECT_EQ(config("SelectQuote"), "0 2");
                    EXPECT_EQ(config("IntervalQuote"), "1440");
                    pm::pmUserSpin(ctl(d, 414), 5);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(config("IntervalQuote"), "10");  // days 0, hours 0, minutes 0 at least 10
                    EXPECT_EQ(spin(d, 414), 5);
                    pm::pmUserSpin(ctl(d, 414), 4);
                    pm::pmUserSpin(ctl(d, 412), 2);
                    pm::pmUserSpin(ctl(d, 413), 3);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(config("IntervalQuote"), "2884");  // 412 left with 2 days, 0 hours, 4 minutes
                    click(d, 420);  // the focus passes from 413 to the button first
                  }}),
            1u);
  EXPECT_EQ(config("IntervalQuote"), "3064");
  EXPECT_EQ(config("SelectQuote"), "0 2");
  EXPECT_EQ(notices(), Lines{});

  // Opened again: the kept list, no connection, and the stored values shown.
  server.reset();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, 405)), (Lines{"Alpha", "Empty", "Gamma"}));
          EXPECT_EQ(selected(ctl(d, 405)), (Longs{0, 2}));
          EXPECT_EQ((Longs{spin(d, 412), spin(d, 413), spin(d, 414)}), (Longs{2, 3, 4}));
          // Deselecting all and leaving stores the empty text.
          pm::pmUserSelectItem(ctl(d, 405), 0, false);
          pm::pmUserSelectItem(ctl(d, 405), 2, false);
          click(d, 420);
        }});
  EXPECT_EQ(config("SelectQuote"), "");
  EXPECT_EQ(notices(), Lines{});
}

TEST_F(ConfigDialog, StoredSelectionsAreWholeNumbers) {
  quoteCategories(25);
  startServer();
  struct Case {
    const char *stored;
    Longs shown;
  } cases[] = {{"11", {11}}, {"0 3 7", {0, 3, 7}}, {"  21   1 ", {1, 21}}, {"", {}}, {"x 2 99 -1 2x", {2}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    Write_Config("SelectQuote", c.stored, "zorvik.cfg");
    open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
          [&](HWND d) {
            EXPECT_EQ(selected(ctl(d, 405)), c.shown);
            click(d, 420);
          }});
    // Nothing was left, so nothing was stored.
    EXPECT_EQ(config("SelectQuote"), c.stored[0] == ' ' ? "21   1" : c.stored);
  }
}

TEST_F(ConfigDialog, SelectionsThatDoNotFitAreReportedAndNoNumberIsCut) {
  quoteCategories(200);
  startServer();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
        [&](HWND d) {
          for (LONG p = 0; p < 200; p++) pm::pmUserSelectItem(ctl(d, 405), p, true);
          click(d, 420);
        }});
  std::string stored = config("SelectQuote");
  EXPECT_LE(stored.size(), configvalueroom("SelectQuote"));
  // Whole numbers from 0 on, each once, in order.
  std::string want;
  LONG kept = 0;
  for (LONG p = 0; p < 200; p++) {
    std::string next = want + (want.empty() ? "" : " ") + std::to_string(p);
    if (next.size() > configvalueroom("SelectQuote")) break;
    want = next;
    kept = p + 1;
  }
  EXPECT_EQ(stored, want);
  ASSERT_EQ(notices().size(), 1u);
  char first[16];
  snprintf(first, sizeof first, "c%03ld", long(kept));
  EXPECT_EQ(notices()[0].rfind("Too many categories are selected for Zorvik Quote: " + std::to_string(200 - kept) +
                                   " of them could not be stored and will not be used. Not stored: \"" + first +
                                   "\", ",
                               0),
            0u)
      << notices()[0];
  // What is stored is read back whole.
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(selected(ctl(d, 405)).size(), size_t(kept));
          EXPECT_EQ(selected(ctl(d, 405)).back(), kept - 1);
          click(d, 420);
        }});
}

TEST_F(ConfigDialog, TheDailyWindowFollowsItsBoxAndIsStoredWhenLeft) {
  startServer();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 1, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, 405)), (Lines{"Halves", "None"}));
          click(d, 427);
        },
        [&](HWND d) {
          for (ULONG id : {421u, 425u, 430u, 431u}) EXPECT_TRUE(WinIsWindowEnabled(ctl(d, id))) << id;
          pm::pmUserSpin(ctl(d, 421), 8);
        },
        [&](HWND d) {
          EXPECT_EQ(config("EnablestBackground"), "1");
          pm::pmUserSpin(ctl(d, 425), 30);
          pm::pmUserSpin(ctl(d, 430), 17);
          pm::pmUserSpin(ctl(d, 431), 45);
          pm::pmUserSpin(ctl(d, 430), 99);  // beyond the limit
          click(d, 420);
        }});
  EXPECT_EQ(config("StarthBackground"), "8");
  EXPECT_EQ(config("StartmBackground"), "30");
  EXPECT_EQ(config("EndhBackground"), "23");
  EXPECT_EQ(config("EndmBackground"), "45");
  EXPECT_EQ(config("EnablestBackground"), "1");
  // Shown again, then switched off: the spins are disabled and their values kept.
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 1, true); },
        [&](HWND d) {
          EXPECT_EQ((Longs{spin(d, 421), spin(d, 425), spin(d, 430), spin(d, 431)}), (Longs{8, 30, 23, 45}));
          EXPECT_EQ(WinQueryButtonCheckstate(d, 427), 1);
          click(d, 427);
          click(d, 420);
        }});
  EXPECT_EQ(config("EnablestBackground"), "0");
  EXPECT_EQ(config("StarthBackground"), "8");
}

TEST_F(ConfigDialog, ServerAndPortAreUpdatedInPlaceAndCutToTheirStorage) {
  strcopy(MSERVERID, sizeof MSERVERID, "old.example.org");
  strcopy(PORT, sizeof PORT, "1123");
  open({[&](HWND d) {
          pm::pmUserSetText(ctl(d, 411), " new.example.org ");
          pm::pmUserSetText(ctl(d, 424), "2000");
        },
        [&](HWND d) {
          // The server field was left for the port field.
          EXPECT_STREQ(MSERVERID, "new.example.org");
          EXPECT_EQ(config("MServerID"), "new.example.org");
          EXPECT_STREQ(PORT, "1123");
          pm::pmUserSetText(ctl(d, 411), std::string(150, 'h'));
        },
        [&](HWND d) {
          EXPECT_STREQ(PORT, "2000");
          EXPECT_EQ(config("Port"), "2000");
          pm::pmUserSetText(ctl(d, 424), "12345678901234");
          click(d, 420);
        }});
  EXPECT_EQ(std::string(MSERVERID), std::string(99, 'h'));
  EXPECT_EQ(config("MSERVERID"), std::string(99, 'h'));
  EXPECT_STREQ(PORT, "123456789");
  EXPECT_EQ(config("PORT"), "123456789");
}

TEST_F(ConfigDialog, ActionsWithoutAnItemSayToChooseOneFirst) {
  open({[&](HWND d) {
          click(d, 417);
          click(d, 418);
          click(d, 422);
          pm::pmUserSelectItem(ctl(d, 405), 0, true);  // an empty list: focus only
          click(d, 420);
        }});
  EXPECT_EQ(notices(), (Lines{NOITEM, NOITEM, NOITEM, NOITEM}));
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(config("TimeQuote"), "<missing>");
}

TEST_F(ConfigDialog, ResetTriggerAndRefresh) {
  startServer();
  set("SelectQuote", "0");
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, 405)), (Lines{"Alpha", "Empty", "Gamma"}));
          EXPECT_EQ(selected(ctl(d, 405)), Longs{0});
          click(d, 418);
          click(d, 422);
        },
        [&](HWND d) {
          EXPECT_EQ(config("TimeQuote"), std::to_string(timenow()));
          // A quote of the selected category, Alpha, in the main window.
          EXPECT_TRUE(pane() == kQuotes[0] || pane() == std::string(kQuotes[1])) << pane();
          EXPECT_EQ(forcetrigger, 0);
          // A new category on the server shows after a refresh, the selection applied again.
          writeFile(content + "/quotes/Aardvark", "A\n%\n");
          click(d, 417);
        },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, 405)), (Lines{"Aardvark", "Alpha", "Empty", "Gamma"}));
          EXPECT_EQ(selected(ctl(d, 405)), Longs{0});
          // The trigger of an item without a selection says so.
          pm::pmUserSelectItem(ctl(d, 404), 2, true);
        },
        [&](HWND d) { click(d, 422); },
        [&](HWND d) { click(d, 420); }});
  EXPECT_EQ(notices(), Lines{"You must select at least one category from the list in the right hand list box in "
                             "order to get a resource."});
  EXPECT_EQ(config("TimeRandomsound"), "<missing>");  // a trigger from here keeps the schedule
}

TEST_F(ConfigDialog, EnterOnCloseStoresTheFocusedControl) {
  startServer();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
        [&](HWND d) { pm::pmUserSpin(ctl(d, 413), 6); },
        [&](HWND d) { pm::pmUserEnterKey(d); }});
  EXPECT_EQ(config("IntervalQuote"), "1800");
}

TEST_F(ConfigDialog, AFailedFetchLeavesTheStoredSelectionAlone) {
  noServer();
  Write_Config("SelectQuote", "1 2", "zorvik.cfg");
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, 404), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, 405)), Lines{});
          pm::pmUserSetFocus(ctl(d, 405));
          click(d, 420);
        }});
  EXPECT_EQ(config("SelectQuote"), "1 2");
  EXPECT_EQ(notices(),
            Lines{"Unable to get category list from server. Check the address and port and try again later."});
}

}  // namespace
