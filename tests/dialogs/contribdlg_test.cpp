// The donate, add category and comment dialogs on the headless window system, driven
// with a user's input against zorvik-server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/yield.h"
#include "dialogs/configdlg.h"
#include "dialogs/contribdlg.h"
#include "ops/catlist.h"
#include "tests/dialogs/dialogtest.h"

namespace {

using Lines = std::vector<std::string>;
using Longs = std::vector<LONG>;

class ContribDialog : public DialogTest {};

TEST_F(ContribDialog, DonateOpensOnQuoteAndFetchesAListOnlyWhenATypeIsClicked) {
  startServer();
  std::string file = hostPath("docs/ding.wav");
  writeFile(file, "RIFF....WAVE");
  pm::headless::chooseNextFile(file);
  initting = 1;  // as the menu command does before it opens the dialog
  ULONG r = open(200, DonateDlgProc,
                 {[&](HWND d) {
                    EXPECT_EQ(initting, 0);
                    EXPECT_EQ(WinQueryButtonCheckstate(d, 101), 1);
                    EXPECT_EQ(items(ctl(d, 405)), Lines{});
                    EXPECT_EQ(clQuote, nullptr);  // no server contacted
                    click(d, 102);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(WinQueryButtonCheckstate(d, 101), 0);
                    EXPECT_EQ(items(ctl(d, 405)), (Lines{"Bells", "Quiet", "Tone"}));
                    // Escape and the system menu's Close do nothing.
                    pm::pmUserEscapeKey(d);
                    pm::pmUserClose(d);
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    pm::pmUserSelectItem(ctl(d, 405), 1, true);
                    click(d, 420);
                  }});
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(arrived("incoming"), Lines{"sounds/Quiet/ding.wav"});
  EXPECT_EQ(notices(), Lines{"Donate file transfer complete."});
}

TEST_F(ContribDialog, DonateRefreshFetchesTheTickedTypeAgainAndRefusalsKeepTheDialogOpen) {
  startServer();
  ULONG r = open(200, DonateDlgProc,
                 {[&](HWND d) { click(d, 103); },
                  [&](HWND d) {
                    EXPECT_EQ(items(ctl(d, 405)), (Lines{"Halves", "None"}));
                    std::filesystem::create_directories(content + "/pictures/Dogs");
                    click(d, 101);  // the quote list
                  },
                  [&](HWND d) {
                    EXPECT_EQ(items(ctl(d, 405)), (Lines{"Alpha", "Empty", "Gamma"}));
                    click(d, 103);  // kept: no new category
                  },
                  [&](HWND d) {
                    EXPECT_EQ(items(ctl(d, 405)), (Lines{"Halves", "None"}));
                    click(d, 417);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(items(ctl(d, 405)), (Lines{"Dogs", "Halves", "None"}));
                    click(d, 420);  // no category chosen
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    click(d, 419);
                  }});
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(notices(), Lines{"You must select a category to donate to."});
}

TEST_F(ContribDialog, DonateRefreshWithoutATypeAsksForOne) {
  open(200, DonateDlgProc,
       {[&](HWND d) {
          WinCheckButton(d, 101, 0);
          click(d, 417);
          click(d, 419);
        }});
  EXPECT_EQ(notices(), Lines{"Select a category type."});
}

TEST_F(ContribDialog, AddCategoryChecksTheNameThenAddsIt) {
  startServer();
  ULONG r = open(100, AddCatDlgProc,
                 {[&](HWND d) {
                    EXPECT_EQ(WinQueryButtonCheckstate(d, 101), 1);
                    pm::WindowInfo i;
                    pm::pmQueryWindow(ctl(d, 104), &i);
                    EXPECT_EQ(i.textLimit, 45);
                    click(d, 420);  // no name
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    pm::pmUserEscapeKey(d);
                    pm::pmUserClose(d);
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    click(d, 103);
                    pm::pmUserSetText(ctl(d, 104), "sunsets");
                    click(d, 420);
                  }});
  EXPECT_EQ(r, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(content + "/pictures/sunsets"));
  EXPECT_EQ(notices(), (Lines{"Please enter a category name.", "Add category request was successful."}));
}

TEST_F(ContribDialog, CommentSendsWithItsHeaderAndItsPopupMenuCutsCopiesAndPastes) {
  startServer();
  ULONG r = open(300, SendCommentDlgProc,
                 {[&](HWND d) {
                    pm::WindowInfo i;
                    pm::pmQueryWindow(ctl(d, 301), &i);
                    EXPECT_EQ(i.textLimit, 5000);
                    click(d, 420);  // empty
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    pm::pmUserEscapeKey(d);
                    pm::pmUserSetText(ctl(d, 301), "Nice pictures. me@example.org");
                    pm::pmUserSetSelection(ctl(d, 301), 0, 14);
                    pm::pmUserContextMenu(ctl(d, 301), 20, 20);
                  },
                  [&](HWND) {
                    HWND menu = pm::headless::poppedMenu();
                    ASSERT_NE(menu, 0u);
                    pm::WindowInfo i;
                    pm::pmQueryWindow(menu, &i);
                    ASSERT_EQ(i.menuItems.size(), 3u);
                    EXPECT_EQ(i.menuItems[1].text, "Cu~t to clipboard");
                    pm::pmUserMenuSelect(menu, 511);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(pm::headless::clipboard(), "Nice pictures.");
                    char buf[100];
                    WinQueryDlgItemText(d, 301, sizeof buf, buf);
                    EXPECT_STREQ(buf, " me@example.org");
                    pm::pmUserSetSelection(ctl(d, 301), 15, 15);
                    pm::pmUserContextMenu(ctl(d, 301), 20, 20);
                  },
                  [&](HWND) { pm::pmUserMenuSelect(pm::headless::poppedMenu(), 512); },
                  [&](HWND d) {
                    char buf[100];
                    WinQueryDlgItemText(d, 301, sizeof buf, buf);
                    EXPECT_STREQ(buf, " me@example.orgNice pictures.");
                    click(d, 420);
                  }});
  EXPECT_EQ(r, 1u);
  Lines comments = arrived("comments");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(readFile(content + "/comments/" + comments[0]),
            "Comment from id: 123456\r\nme@example.orgNice pictures.");
  EXPECT_EQ(notices(), (Lines{"You can not send an empty comment.", "Comment sent successfully."}));
}

TEST_F(ContribDialog, ACommentTheServerIsTooBusyForStaysInItsDialog) {
  FaultServer fault([](int fd, FaultServer &s) {
    Zorvikblock m;
    s.readblock(fd, &m);
    s.sendall(fd, blockbytes(ST_BUSY));
  });
  usePort(fault.port());
  ULONG r = open(300, SendCommentDlgProc,
                 {[&](HWND d) {
                    pm::pmUserSetText(ctl(d, 301), "hello");
                    click(d, 420);
                  },
                  [&](HWND d) {
                    char buf[100];
                    WinQueryDlgItemText(d, 301, sizeof buf, buf);
                    EXPECT_STREQ(buf, "hello");
                    click(d, 419);
                  }});
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(notices(), Lines{"The Zorvik server you're attached to is busy."});
}

TEST_F(ContribDialog, MenuCommandsOpenEachDialogModalOwnedByTheMainFrameUnderTheTimerHold) {
  // An item that is due: a tick while a dialog is open must not run it.
  set("IntervalQuote", "10");
  struct Case {
    USHORT command;
    USHORT dialog;
    ULONG close;
  } cases[] = {{503, 400, 420}, {505, 200, 419}, {506, 100, 419}, {507, 300, 419}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    bool seen = false;
    pm::headless::script([&] {
      HWND d = pm::headless::findTopLevel(c.dialog);
      ASSERT_NE(d, 0u);
      pm::WindowInfo i;
      pm::pmQueryWindow(d, &i);
      EXPECT_TRUE(i.modal);
      EXPECT_EQ(i.owner, hwndMainFrame);
      EXPECT_EQ(i.parent, HWND_DESKTOP);
      EXPECT_FALSE(WinIsWindowEnabled(hwndMainFrame));
      EXPECT_EQ(handlingtimer(3), 1);
      WinPostMsg(hwndMain, WM_TIMER, MPFROMSHORT(1), MPVOID);
      pm::pmUserEscapeKey(d);
    });
    pm::headless::script([&] {
      HWND d = pm::headless::findTopLevel(c.dialog);
      ASSERT_NE(d, 0u);  // Escape left it open
      seen = true;
      click(d, c.close);
    });
    WinSendMsg(hwndMain, WM_COMMAND, MPFROMSHORT(c.command), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    EXPECT_TRUE(seen);
    EXPECT_EQ(pm::headless::findTopLevel(c.dialog), 0u);
    EXPECT_EQ(handlingtimer(3), 0);
    EXPECT_TRUE(WinIsWindowEnabled(hwndMainFrame));
  }
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(notices(), Lines{});
}

}  // namespace
