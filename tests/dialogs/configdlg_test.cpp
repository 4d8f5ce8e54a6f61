// The configuration dialog on the headless window system, driven with a user's input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/yield.h"
#include "dialogs/configdlg.h"
#include "ops/catlist.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/pickcategory.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"
#include "tests/dialogs/dialogtest.h"
#include "tests/support/faultserver.h"

namespace {

using Lines = std::vector<std::string>;
using Longs = std::vector<LONG>;
const char NOITEM[] = "You must select an item first.";

class ConfigDialog : public DialogTest {
 protected:
  ULONG open(std::vector<Step> steps) { return DialogTest::open(IDD_CONFIGURE, ConfigDlgProc, std::move(steps)); }
  // Makes the quote categories c000, c001, ... instead of the three of the fixture.
  void quoteCategories(int n) {
    std::filesystem::remove_all(content + "/quotes");
    for (int i = 0; i < n; i++) {
      char name[16];
      snprintf(name, sizeof name, "c%03d", i);
      writeFile(content + "/quotes/" + name, "q\n%\n");
    }
  }
  // Drops the kept quote list, so that the next fill asks the server again.
  static void forgetQuoteList() {
    CATDATA cd{0, nullptr};
    setcatdatatype(&cd, KIND_QUOTE);
    killcd(&cd);
  }
  // The names kept beside the quote selection, all parts joined.
  static std::string keptNames() {
    std::string all = config("SelectNamesQuote");
    for (int part = 2;; part++) {
      std::string key = "SelectNames" + std::to_string(part) + "Quote";
      std::string more = config(key);
      if (more == "<missing>" || more.empty()) break;
      EXPECT_LE(more.size(), configvalueroom(key.c_str()));
      all += "/" + more;
    }
    return all;
  }
  // The lines that hold text.
  static Lines having(const Lines &all, const std::string &text) {
    Lines out;
    for (const std::string &l : all)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_F(ConfigDialog, OpensWithTheItemsAndServerAndNothingSelected) {
  strcopy(MSERVERID, sizeof MSERVERID, "zorvik.example.org");
  strcopy(PORT, sizeof PORT, "1123");
  EXPECT_EQ(open({[&](HWND d) {
              EXPECT_EQ(items(ctl(d, IDC_ITEMS)),
                        (Lines{"Zorvik Quote", "Background Picture", "Random Sound", "Alarm Clock", "System shutdown",
                               "Lockup", "Warning", "Information", "Error", "Printer error",
                               "Opening window (Animated)", "Closing window (Animated)", "Begin drag", "End drag",
                               "Shred"}));
              EXPECT_EQ(selected(ctl(d, IDC_ITEMS)), Longs{});
              EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), Lines{});
              EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_ENABLESTART), 0);
              for (ULONG id : {421u, 425u, 430u, 431u}) EXPECT_FALSE(WinIsWindowEnabled(ctl(d, id))) << id;
              pm::WindowInfo i;
              pm::pmQueryWindow(ctl(d, IDC_SERVER), &i);
              EXPECT_EQ(i.text, "zorvik.example.org");
              EXPECT_EQ(i.textLimit, 99);
              pm::pmQueryWindow(ctl(d, IDC_PORT), &i);
              EXPECT_EQ(i.text, "1123");
              EXPECT_EQ(i.textLimit, 9);
              struct {
                ULONG id;
                LONG upper;
              } limits[] = {{IDC_DAYS, 365},       {IDC_HOURS, 23},   {IDC_MINUTES, 59},  {IDC_STARTHOUR, 23},
                            {IDC_STARTMINUTE, 59}, {IDC_ENDHOUR, 23}, {IDC_ENDMINUTE, 59}};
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
              click(d, IDC_CLOSE);
            }}),
            1u);
  EXPECT_EQ(notices(), Lines{});
}

TEST_F(ConfigDialog, ChoosingAnItemFetchesItsCategoriesAndLeavingControlsStoresThem) {
  startServer();
  EXPECT_EQ(open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
                  [&](HWND d) {
                    // An item without settings: 1 day, window 0:00 to 0:00, box clear.
                    EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Alpha", "Empty", "Gamma"}));
                    EXPECT_EQ((Longs{spin(d, IDC_DAYS), spin(d, IDC_HOURS), spin(d, IDC_MINUTES)}), (Longs{1, 0, 0}));
                    EXPECT_EQ((Longs{spin(d, IDC_STARTHOUR), spin(d, IDC_STARTMINUTE), spin(d, IDC_ENDHOUR), spin(d, IDC_ENDMINUTE)}), (Longs{0, 0, 0, 0}));
                    EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_ENABLESTART), 0);
                    EXPECT_EQ(config("IntervalQuote"), "<missing>");
                    pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 0, true);
                    pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 2, true);
                    pm::pmUserSpin(ctl(d, IDC_DAYS), 0);
                  },
                  [&](HWND d) {
                    // Leaving the list stored the selection and the interval shown then.
                    EXPECT_EQ(config("SelectQuote"), "0 2");
                    EXPECT_EQ(config("IntervalQuote"), "1440");
                    pm::pmUserSpin(ctl(d, IDC_MINUTES), 5);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(config("IntervalQuote"), "10");  // days 0, hours 0, minutes 0 at least 10
                    EXPECT_EQ(spin(d, IDC_MINUTES), 5);
                    pm::pmUserSpin(ctl(d, IDC_MINUTES), 4);
                    pm::pmUserSpin(ctl(d, IDC_DAYS), 2);
                    pm::pmUserSpin(ctl(d, IDC_HOURS), 3);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(config("IntervalQuote"), "2884");  // the days left with 2 days, 0 hours, 4 minutes
                    click(d, IDC_CLOSE);  // the focus passes from the hours to the button first
                  }}),
            1u);
  EXPECT_EQ(config("IntervalQuote"), "3064");
  EXPECT_EQ(config("SelectQuote"), "0 2");
  EXPECT_EQ(config("SelectNamesQuote"), "0:Alpha/2:Gamma");  // the names beside the positions
  EXPECT_EQ(notices(), Lines{});

  // Opened again: the kept list, no connection, and the stored values shown.
  server.reset();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Alpha", "Empty", "Gamma"}));
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), (Longs{0, 2}));
          EXPECT_EQ((Longs{spin(d, IDC_DAYS), spin(d, IDC_HOURS), spin(d, IDC_MINUTES)}), (Longs{2, 3, 4}));
          // Deselecting all and leaving stores the empty text.
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 0, false);
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 2, false);
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(config("SelectQuote"), "");
  EXPECT_EQ(notices(), Lines{});
}

// The server's list changed under a stored selection (an operator compacted it or
// reordered it): the positions follow the kept names, a name no longer listed leaves
// the selection, and the activity list says so. A position without a kept name (a hand
// edit) stays as it is.
TEST_F(ConfigDialog, TheSelectionFollowsItsCategoriesByName) {
  writeFile(content + "/quotes/.categories", "Gamma\nAlpha\nEmpty\n");
  startServer();
  set("SelectQuote", "0 2 3");
  set("SelectNamesQuote", "0:Alpha/2:Gamma/3:Beta");
  clearLog();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Gamma", "Alpha", "Empty"}));
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), (Longs{0, 1}));
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(config("SelectQuote"), "0 1");
  EXPECT_EQ(config("SelectNamesQuote"), "0:Gamma/1:Alpha");
  Lines said;
  for (const std::string &l : lines())
    if (l.find("Category \"") != std::string::npos) said.push_back(l.substr(l.find("Category \"")));
  EXPECT_EQ(said, (Lines{"Category \"Alpha\" of Zorvik Quote has moved in the server's list: selected at its new place.",
                         "Category \"Gamma\" of Zorvik Quote has moved in the server's list: selected at its new place.",
                         "Category \"Beta\" of Zorvik Quote is no longer on the server: taken out of the selection."}));
  EXPECT_EQ(notices(), Lines{});
  // By hand: position 2 has no kept name and stays; the kept ones still match.
  set("SelectQuote", "1 2");
  clearLog();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), (Longs{1, 2}));
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(config("SelectQuote"), "1 2");
  for (const std::string &l : lines()) EXPECT_EQ(l.find("Category \""), std::string::npos) << l;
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
    open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
          [&](HWND d) {
            EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), c.shown);
            click(d, IDC_CLOSE);
          }});
    // Nothing was left, so nothing was stored.
    EXPECT_EQ(config("SelectQuote"), c.stored[0] == ' ' ? "21   1" : c.stored);
  }
}

TEST_F(ConfigDialog, SelectionsThatDoNotFitAreReportedAndNoNumberIsCut) {
  quoteCategories(200);
  startServer();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          for (LONG p = 0; p < 200; p++) pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), p, true);
          click(d, IDC_CLOSE);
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
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)).size(), size_t(kept));
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)).back(), kept - 1);
          click(d, IDC_CLOSE);
        }});
}

TEST_F(ConfigDialog, TheDailyWindowFollowsItsBoxAndIsStoredWhenLeft) {
  startServer();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 1, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Halves", "None"}));
          click(d, IDC_ENABLESTART);
        },
        [&](HWND d) {
          for (ULONG id : {421u, 425u, 430u, 431u}) EXPECT_TRUE(WinIsWindowEnabled(ctl(d, id))) << id;
          pm::pmUserSpin(ctl(d, IDC_STARTHOUR), 8);
        },
        [&](HWND d) {
          EXPECT_EQ(config("EnablestBackground"), "1");
          pm::pmUserSpin(ctl(d, IDC_STARTMINUTE), 30);
          pm::pmUserSpin(ctl(d, IDC_ENDHOUR), 17);
          pm::pmUserSpin(ctl(d, IDC_ENDMINUTE), 45);
          pm::pmUserSpin(ctl(d, IDC_ENDHOUR), 99);  // beyond the limit
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(config("StarthBackground"), "8");
  EXPECT_EQ(config("StartmBackground"), "30");
  EXPECT_EQ(config("EndhBackground"), "23");
  EXPECT_EQ(config("EndmBackground"), "45");
  EXPECT_EQ(config("EnablestBackground"), "1");
  // Shown again, then switched off: the spins are disabled and their values kept.
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 1, true); },
        [&](HWND d) {
          EXPECT_EQ((Longs{spin(d, IDC_STARTHOUR), spin(d, IDC_STARTMINUTE), spin(d, IDC_ENDHOUR), spin(d, IDC_ENDMINUTE)}), (Longs{8, 30, 23, 45}));
          EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_ENABLESTART), 1);
          click(d, IDC_ENABLESTART);
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(config("EnablestBackground"), "0");
  EXPECT_EQ(config("StarthBackground"), "8");
}

// The Background item's box "For a dark desktop": there for that item only; ticked, the
// category list shows and stores the dark desktop's selection, whose positions follow
// their kept names as the light one's do.
TEST_F(ConfigDialog, TheBackgroundHasASecondSelectionForADarkDesktop) {
  startServer();  // the pictures: Halves, None
  set("SelectDarkBackground", "0");
  set("SelectNamesDarkBackground", "0:None");  // the list changed since: None is now at 1
  clearLog();
  auto shown = [](HWND d) { return WinIsWindowVisible(ctl(d, IDC_DARK)) == TRUE; };
  open({[&](HWND d) {
          EXPECT_FALSE(shown(d));  // no item yet
          pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true);
        },
        [&](HWND d) {
          EXPECT_FALSE(shown(d));  // quotes have one selection
          pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 1, true);
        },
        [&](HWND d) {
          ASSERT_TRUE(shown(d));
          EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_DARK), 0);
          EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Halves", "None"}));
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), Longs{});
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 0, true);
          click(d, IDC_DARK);  // the list is left first: the light selection is stored
        },
        [&](HWND d) {
          EXPECT_EQ(config("SelectBackground"), "0");
          EXPECT_EQ(config("SelectNamesBackground"), "0:Halves");
          EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_DARK), 1);
          // The dark selection, followed to its name's new place and stored so.
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), Longs{1});
          EXPECT_EQ(config("SelectDarkBackground"), "1");
          EXPECT_EQ(config("SelectNamesDarkBackground"), "1:None");
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 0, true);
          click(d, IDC_DARK);
        },
        [&](HWND d) {
          EXPECT_EQ(config("SelectDarkBackground"), "0 1");
          EXPECT_EQ(config("SelectNamesDarkBackground"), "0:Halves/1:None");
          EXPECT_EQ(config("SelectBackground"), "0");  // untouched
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), Longs{0});  // the light one again
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 1, true);
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 0, false);
          click(d, IDC_DARK);
        },
        [&](HWND d) {
          EXPECT_EQ(config("SelectBackground"), "1");
          EXPECT_EQ(config("SelectNamesBackground"), "1:None");
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), (Longs{0, 1}));
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 0, false);
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 1, false);
          // Another item: the box goes, and the selection left is the dark one, now empty.
          pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 2, true);
        },
        [&](HWND d) {
          EXPECT_FALSE(shown(d));
          EXPECT_EQ(config("SelectDarkBackground"), "");
          EXPECT_EQ(config("SelectRandomsound"), "<missing>");
          pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 1, true);
        },
        [&](HWND d) {
          // Back at the Background: its light selection, the box clear.
          EXPECT_TRUE(shown(d));
          EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_DARK), 0);
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), Longs{1});
          click(d, IDC_CLOSE);
        }});
  Lines said;
  for (const std::string &l : lines())
    if (l.find("Category \"") != std::string::npos) said.push_back(l.substr(l.find("Category \"")));
  EXPECT_EQ(said, (Lines{"Category \"None\" of Background Picture (for a dark desktop) has moved in the server's "
                         "list: selected at its new place."}));
  EXPECT_EQ(notices(), Lines{});
}

TEST_F(ConfigDialog, ServerAndPortAreUpdatedInPlaceAndTheServerCutToItsStorage) {
  strcopy(MSERVERID, sizeof MSERVERID, "old.example.org");
  strcopy(PORT, sizeof PORT, "1123");
  open({[&](HWND d) {
          pm::pmUserSetText(ctl(d, IDC_SERVER), " new.example.org ");
          pm::pmUserSetText(ctl(d, IDC_PORT), "2000");
        },
        [&](HWND d) {
          // The server field was left for the port field.
          EXPECT_STREQ(MSERVERID, "new.example.org");
          EXPECT_EQ(config("MServerID"), "new.example.org");
          EXPECT_STREQ(PORT, "1123");
          pm::pmUserSetText(ctl(d, IDC_SERVER), std::string(150, 'h'));
        },
        [&](HWND d) {
          EXPECT_STREQ(PORT, "2000");
          EXPECT_EQ(config("Port"), "2000");
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(std::string(MSERVERID), std::string(99, 'h'));
  EXPECT_EQ(config("MSERVERID"), std::string(99, 'h'));
}

// Leaving the port field with a text that is no port stores nothing and says why; the
// next port that is one is stored.
TEST_F(ConfigDialog, APortFieldThatIsNoPortStoresNothingAndSaysSo) {
  const struct {
    const char *typed, *line;
  } cases[] = {
      {"99999999", "The setting Port is \"99999999\", which is no port: enter a number from 1 to 65535 (File, "
                   "Configure Zorvik)."},
      {"44171abc", "The setting Port is \"44171abc\", which is no port: enter a number from 1 to 65535 (File, "
                   "Configure Zorvik)."},
      {"abc", "The setting Port is \"abc\", which is no port: enter a number from 1 to 65535 (File, Configure "
              "Zorvik)."},
      {"12345678901234", "The setting Port is \"123456789\", which is no port: enter a number from 1 to 65535 "
                         "(File, Configure Zorvik)."},  // the field takes 9 characters
      {"  ", "The setting Port is empty: enter the server's port, a number from 1 to 65535 (File, Configure "
             "Zorvik)."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    strcopy(PORT, sizeof PORT, "1123");
    Write_Config("Port", "1123", "zorvik.cfg");
    const std::string before = readFile(cwd + "/zorvik.cfg");
    mark();
    open({[&](HWND d) {
            pm::pmUserSetText(ctl(d, IDC_PORT), c.typed);
            click(d, IDC_CLOSE);
          }});
    EXPECT_STREQ(PORT, "1123");
    EXPECT_EQ(readFile(cwd + "/zorvik.cfg"), before);
    EXPECT_EQ(lines(), Lines{c.line});
  }
  open({[&](HWND d) {
          pm::pmUserSetText(ctl(d, IDC_PORT), " 65535 ");
          click(d, IDC_CLOSE);
        }});
  EXPECT_STREQ(PORT, "65535");
  EXPECT_EQ(config("Port"), "65535");
}

TEST_F(ConfigDialog, ActionsWithoutAnItemSayToChooseOneFirst) {
  open({[&](HWND d) {
          click(d, IDC_REFRESH);
          click(d, IDC_RESETTIMER);
          click(d, IDC_TRIGGERNOW);
          pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 0, true);  // an empty list: focus only
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(notices(), (Lines{NOITEM, NOITEM, NOITEM, NOITEM}));
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(config("TimeQuote"), "<missing>");
}

TEST_F(ConfigDialog, ResetTriggerAndRefresh) {
  startServer();
  set("SelectQuote", "0");
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Alpha", "Empty", "Gamma"}));
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), Longs{0});
          click(d, IDC_RESETTIMER);
          click(d, IDC_TRIGGERNOW);
        },
        [&](HWND d) {
          EXPECT_EQ(config("TimeQuote"), std::to_string(timenow()));
          // A quote of the selected category, Alpha, in the main window.
          EXPECT_TRUE(pane() == kQuotes[0] || pane() == std::string(kQuotes[1])) << pane();
          EXPECT_EQ(forcetrigger, 0);
          // A new category on the server shows (at the end) after a refresh, the selection
          // applied again.
          writeFile(content + "/quotes/Aardvark", "A\n%\n");
          click(d, IDC_REFRESH);
        },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Alpha", "Empty", "Gamma", "Aardvark"}));
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)), Longs{0});
          // The trigger of an item without a selection says so.
          pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 2, true);
        },
        [&](HWND d) { click(d, IDC_TRIGGERNOW); },
        [&](HWND d) { click(d, IDC_CLOSE); }});
  EXPECT_EQ(notices(), Lines{"You must select at least one category from the list in the right hand list box in "
                             "order to get a resource."});
  EXPECT_EQ(config("TimeRandomsound"), "<missing>");  // a trigger from here keeps the schedule
}

TEST_F(ConfigDialog, EnterOnCloseStoresTheFocusedControl) {
  startServer();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) { pm::pmUserSpin(ctl(d, IDC_HOURS), 6); },
        [&](HWND d) { pm::pmUserEnterKey(d); }});
  EXPECT_EQ(config("IntervalQuote"), "1800");
}

TEST_F(ConfigDialog, AFailedFetchLeavesTheStoredSelectionAlone) {
  noServer();
  Write_Config("SelectQuote", "1 2", "zorvik.cfg");
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), Lines{});
          pm::pmUserSetFocus(ctl(d, IDC_CATEGORIES));
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(config("SelectQuote"), "1 2");
  EXPECT_EQ(notices(),
            Lines{"Unable to get category list from server. Check the address and port and try again later."});
}

// A list that holds nothing to compare with (the server has none of the kind, or its
// reply failed or came cut) leaves the stored selection and its names as they are.
TEST_F(ConfigDialog, AnEmptyOrCutListLeavesTheStoredSelectionAlone) {
  struct Case {
    const char *what;
    std::string reply;  // from a fault server; empty: zorvik-server without quotes/
  } cases[] = {
      {"zorvik-server without the kind's folder", ""},
      {"no names", blockbytes(ST_OK, 0) + bulkbytes("")},
      {"fewer names than announced", blockbytes(ST_OK, 3) + bulkbytes(std::string("Gamma\0", 6))},
      {"a failed reply", blockbytes(ST_UNABLE)},
  };
  std::filesystem::remove_all(content + "/quotes");
  startServer();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FaultServer> fault;
    if (!c.reply.empty()) {
      fault = std::make_unique<FaultServer>([&](int fd, FaultServer &s) {
        Zorvikblock m;
        s.readblock(fd, &m);
        s.sendall(fd, c.reply);
      });
      usePort(fault->port());
    }
    set("SelectQuote", "0 2");
    set("SelectNamesQuote", "0:Alpha/2:Gamma");
    forgetQuoteList();
    clearLog();
    open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
          [&](HWND d) {
            EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), Lines{});
            pm::pmUserSetFocus(ctl(d, IDC_CATEGORIES));
            click(d, IDC_CLOSE);
          }});
    if (fault) fault->finish();
    EXPECT_EQ(config("SelectQuote"), "0 2");
    EXPECT_EQ(config("SelectNamesQuote"), "0:Alpha/2:Gamma");
    EXPECT_EQ(having(lines(), "Category \""), Lines{});
  }
}

// Every selected position keeps its name, however many there are (what one line of the
// settings file does not hold goes on in the next part), so a compacted list moves each
// one to its new place and drops only the removed one.
TEST_F(ConfigDialog, EveryPositionKeepsItsNameAndACompactedListMovesThemAll) {
  const int n = 131;
  quoteCategories(n);
  startServer();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          for (LONG p = 0; p < n; p++) pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), p, true);
          click(d, IDC_CLOSE);
        }});
  std::string positions, names;
  for (int p = 0; p < n; p++) {
    char name[16];
    snprintf(name, sizeof name, "c%03d", p);
    positions += (p ? " " : "") + std::to_string(p);
    names += (p ? "/" : "") + std::to_string(p) + ":" + name;
  }
  EXPECT_EQ(config("SelectQuote"), positions);
  EXPECT_EQ(keptNames(), names);
  EXPECT_EQ(notices(), Lines{});

  // The operator removes c005 and compacts the list: c006 and after move up by one.
  server.reset();
  std::filesystem::remove(content + "/quotes/c005");
  std::string order;
  for (int p = 0; p < n; p++) {
    char name[16];
    snprintf(name, sizeof name, "c%03d", p);
    if (p != 5) order += std::string(name) + "\n";
  }
  writeFile(content + "/quotes/.categories", order);
  startServer();
  forgetQuoteList();
  clearLog();
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          EXPECT_EQ(selected(ctl(d, IDC_CATEGORIES)).size(), size_t(n - 1));
          click(d, IDC_CLOSE);
        }});
  positions.clear();
  names.clear();
  for (int p = 0; p < n - 1; p++) {
    char name[16];
    snprintf(name, sizeof name, "c%03d", p < 5 ? p : p + 1);
    positions += (p ? " " : "") + std::to_string(p);
    names += (p ? "/" : "") + std::to_string(p) + ":" + name;
  }
  EXPECT_EQ(config("SelectQuote"), positions);
  EXPECT_EQ(keptNames(), names);
  Lines said = lines();
  EXPECT_EQ(having(said, "is no longer on the server"),
            Lines{"Category \"c005\" of Zorvik Quote is no longer on the server: taken out of the selection."});
  EXPECT_EQ(having(said, "has moved").size(), size_t(n - 6));
  // Fewer names now: the parts left over are emptied.
  open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
        [&](HWND d) {
          for (LONG p = 2; p < n - 1; p++) pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), p, false);
          click(d, IDC_CLOSE);
        }});
  EXPECT_EQ(config("SelectQuote"), "0 1");
  EXPECT_EQ(keptNames(), "0:c000/1:c001");
}

// Names are kept as the program shows them (a server's code page 850 in UTF-8); a name
// holding a control character or the separator is not kept at all, and the user is told
// once that its position has none.
TEST_F(ConfigDialog, NamesAreKeptInUtf8AndNamesThatCannotBeKeptAreSaidOnce) {
  const char raw[] = "Alpha\0x\nIntervalShred=10\0Caf\x82\0a/b\0";
  const std::string names(raw, sizeof raw - 1);
  FaultServer fault(
      [&](int fd, FaultServer &s) {
        Zorvikblock m;
        s.readblock(fd, &m);
        s.sendall(fd, blockbytes(ST_OK, 4) + bulkbytes(names));
      },
      1);
  usePort(fault.port());
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    clearLog();
    open({[&](HWND d) { pm::pmUserSelectItem(ctl(d, IDC_ITEMS), 0, true); },
          [&](HWND d) {
            for (LONG p = 0; p < 4; p++) pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), p, true);
            click(d, IDC_CLOSE);
          }});
    EXPECT_EQ(config("SelectQuote"), "0 1 2 3");
    EXPECT_EQ(config("SelectNamesQuote"), "0:Alpha/2:Caf\u00e9");
    EXPECT_EQ(config("IntervalShred"), "<missing>");
    const char *tail = " of Zorvik Quote is stored without its name, which holds \"/\" or a control character: "
                       "should the server's list change, it stays at its position.";
    EXPECT_EQ(having(lines(), "without its name"),
              round == 0 ? (Lines{std::string("Category \"x IntervalShred=10\"") + tail,
                                  std::string("Category \"a/b\"") + tail})
                         : Lines{});
  }
  fault.finish();
}

}  // namespace
