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
#include "resources/ids.h"

namespace {

using Lines = std::vector<std::string>;
using Longs = std::vector<LONG>;

// Adds nothing to DialogTest; it only gives these tests a suite name of their own.
class ContribDialog : public DialogTest {};

TEST_F(ContribDialog, DonateOpensOnQuoteAndFetchesAListOnlyWhenATypeIsClicked) {
  startServer();
  std::string file = hostPath("docs/ding.wav");
  // Twelve bytes laid out as a WAVE file begins: RIFF, four bytes where the size goes, then WAVE.
  writeFile(file, "RIFF....WAVE");
  // Chosen before the dialog opens, because open() does not return until the dialog has ended.
  pm::headless::chooseNextFile(file);
  initting = 1;  // as the menu command does before it opens the dialog
  ULONG r = open(200, DonateDlgProc,
                 {[&](HWND d) {
                    EXPECT_EQ(initting, 0);
                    EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_TYPE_QUOTE), 1);
                    EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), Lines{});
                    EXPECT_EQ(clQuote, nullptr);  // no server contacted
                    // What a click leads to is checked in the next step, which runs once the
                    // dialog waits for input again.
                    click(d, IDC_TYPE_SOUND);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_TYPE_QUOTE), 0);
                    EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Bells", "Quiet", "Tone"}));
                    // Escape and the system menu's Close do nothing.
                    pm::pmUserEscapeKey(d);
                    pm::pmUserClose(d);
                  },
                  [&](HWND d) {
                    // The handle is looked up afresh for each step and is 0 once the dialog has
                    // gone, so this shows that Escape and Close left it open. A failed ASSERT
                    // leaves only this step, not the whole test.
                    ASSERT_NE(d, 0u);
                    // Indexes count from 0, so 1 picks Quiet out of Bells, Quiet, Tone, and the
                    // file must arrive under sounds/Quiet.
                    pm::pmUserSelectItem(ctl(d, IDC_CATEGORIES), 1, true);
                    click(d, IDC_OK);
                  }});
  // The dialog's result is 1 when OK has done its work; the tests that leave through Cancel get 0.
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(arrived("incoming"), Lines{"sounds/Quiet/ding.wav"});
  EXPECT_EQ(notices(), Lines{"Donate file transfer complete."});
}

TEST_F(ContribDialog, DonateRefreshFetchesTheTickedTypeAgainAndRefusalsKeepTheDialogOpen) {
  startServer();
  ULONG r = open(200, DonateDlgProc,
                 {[&](HWND d) { click(d, IDC_TYPE_PICTURE); },
                  [&](HWND d) {
                    EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Halves", "None"}));
                    // Made behind the client's back after it has fetched the picture list. From
                    // here the server has three picture categories and the client knows two, so
                    // the list box tells a kept list from one fetched again.
                    std::filesystem::create_directories(content + "/pictures/Dogs");
                    click(d, IDC_TYPE_QUOTE);  // the quote list
                  },
                  [&](HWND d) {
                    EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Alpha", "Empty", "Gamma"}));
                    click(d, IDC_TYPE_PICTURE);  // kept: no new category
                  },
                  [&](HWND d) {
                    EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Halves", "None"}));
                    // Picture is the ticked type again by now, so its list is the one fetched, and
                    // Dogs turns up in the next step.
                    click(d, IDC_REFRESH);
                  },
                  [&](HWND d) {
                    // Dogs would sort before Halves; its place at the end shows that a refresh
                    // adds to the kept list without reordering it.
                    EXPECT_EQ(items(ctl(d, IDC_CATEGORIES)), (Lines{"Halves", "None", "Dogs"}));  // new ones last
                    click(d, IDC_OK);  // no category chosen
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    click(d, IDC_CANCEL);
                  }});
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(notices(), Lines{"You must select a category to donate to."});
}

TEST_F(ContribDialog, DonateRefreshWithoutATypeAsksForOne) {
  open(200, DonateDlgProc,
       {[&](HWND d) {
          // The dialog opens with Quote ticked, so the tick must be taken away to reach the state
          // where no type is chosen.
          WinCheckButton(d, IDC_TYPE_QUOTE, 0);
          click(d, IDC_REFRESH);
          click(d, IDC_CANCEL);
        }});
  EXPECT_EQ(notices(), Lines{"Select a category type."});
}

TEST_F(ContribDialog, AddCategoryChecksTheNameThenAddsIt) {
  startServer();
  ULONG r = open(100, AddCatDlgProc,
                 {[&](HWND d) {
                    EXPECT_EQ(WinQueryButtonCheckstate(d, IDC_TYPE_QUOTE), 1);
                    pm::WindowInfo i;
                    pm::pmQueryWindow(ctl(d, IDC_CATEGORYNAME), &i);
                    EXPECT_EQ(i.textLimit, 45);
                    click(d, IDC_OK);  // no name
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    pm::pmUserEscapeKey(d);
                    pm::pmUserClose(d);
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    // A type other than the ticked Quote, so that the folder checked below shows
                    // the user's choice was used and not the default.
                    click(d, IDC_TYPE_PICTURE);
                    pm::pmUserSetText(ctl(d, IDC_CATEGORYNAME), "sunsets");
                    click(d, IDC_OK);
                  }});
  EXPECT_EQ(r, 1u);
  // Looks at the server's own folder, so the success notice alone is not enough to pass.
  EXPECT_TRUE(std::filesystem::is_directory(content + "/pictures/sunsets"));
  EXPECT_EQ(notices(), (Lines{"Please enter a category name.", "Add category request was successful."}));
}

TEST_F(ContribDialog, CommentSendsWithItsHeaderAndItsPopupMenuCutsCopiesAndPastes) {
  startServer();
  ULONG r = open(300, SendCommentDlgProc,
                 {[&](HWND d) {
                    pm::WindowInfo i;
                    pm::pmQueryWindow(ctl(d, IDC_COMMENT), &i);
                    EXPECT_EQ(i.textLimit, 5000);
                    click(d, IDC_OK);  // empty
                  },
                  [&](HWND d) {
                    ASSERT_NE(d, 0u);
                    pm::pmUserEscapeKey(d);
                    pm::pmUserSetText(ctl(d, IDC_COMMENT), "Nice pictures. me@example.org");
                    // The selection runs from 0 up to, but not including, 14, and "Nice pictures."
                    // is 14 characters long. The space after it stays in the field.
                    pm::pmUserSetSelection(ctl(d, IDC_COMMENT), 0, 14);
                    pm::pmUserContextMenu(ctl(d, IDC_COMMENT), 20, 20);
                  },
                  [&](HWND) {
                    // The popup menu is a window of its own, so it comes from the backend and the
                    // step's dialog handle goes unused.
                    HWND menu = pm::headless::poppedMenu();
                    ASSERT_NE(menu, 0u);
                    pm::WindowInfo i;
                    pm::pmQueryWindow(menu, &i);
                    // Must stop the step on a wrong count, as the next check reads item 1.
                    ASSERT_EQ(i.menuItems.size(), 3u);
                    // The tilde marks the letter after it, here t, as the item's mnemonic.
                    EXPECT_EQ(i.menuItems[1].text, "Cu~t to clipboard");
                    pm::pmUserMenuSelect(menu, IDM_CUT);
                  },
                  [&](HWND d) {
                    EXPECT_EQ(pm::headless::clipboard(), "Nice pictures.");
                    char buf[100];
                    WinQueryDlgItemText(d, IDC_COMMENT, sizeof buf, buf);
                    EXPECT_STREQ(buf, " me@example.org");
                    // The text left is 15 characters, the leading space included, so 15 to 15 is
                    // an empty selection at its end and the paste appends there.
                    pm::pmUserSetSelection(ctl(d, IDC_COMMENT), 15, 15);
                    pm::pmUserContextMenu(ctl(d, IDC_COMMENT), 20, 20);
                  },
                  [&](HWND) { pm::pmUserMenuSelect(pm::headless::poppedMenu(), IDM_PASTE); },
                  [&](HWND d) {
                    char buf[100];
                    WinQueryDlgItemText(d, IDC_COMMENT, sizeof buf, buf);
                    EXPECT_STREQ(buf, " me@example.orgNice pictures.");
                    click(d, IDC_OK);
                  }});
  EXPECT_EQ(r, 1u);
  Lines comments = arrived("comments");
  // Must stop the test when nothing arrived, because comments[0] is read next.
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(readFile(content + "/comments/" + comments[0]),
            "Comment from id: 123456\r\nme@example.orgNice pictures.");
  EXPECT_EQ(notices(), (Lines{"You can not send an empty comment.", "Comment sent successfully."}));
}

TEST_F(ContribDialog, ACommentTheServerIsTooBusyForStaysInItsDialog) {
  // Reads one request block and answers ST_BUSY whatever was asked, so the comment is refused.
  FaultServer fault([](int fd, FaultServer &s) {
    Zorvikblock m;
    s.readblock(fd, &m);
    s.sendall(fd, blockbytes(ST_BUSY));
  });
  usePort(fault.port());
  ULONG r = open(300, SendCommentDlgProc,
                 {[&](HWND d) {
                    pm::pmUserSetText(ctl(d, IDC_COMMENT), "hello");
                    click(d, IDC_OK);
                  },
                  [&](HWND d) {
                    char buf[100];
                    WinQueryDlgItemText(d, IDC_COMMENT, sizeof buf, buf);
                    EXPECT_STREQ(buf, "hello");
                    click(d, IDC_CANCEL);
                  }});
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(notices(), Lines{"The Zorvik server you're attached to is busy."});
}

TEST_F(ContribDialog, MenuCommandsOpenEachDialogModalOwnedByTheMainFrameUnderTheTimerHold) {
  // An item that is due: a tick while a dialog is open must not run it.
  set("IntervalQuote", "10");
  // The menu command, the dialog it must open and the button that ends it. Configure is closed
  // with IDC_CLOSE, the other three with IDC_CANCEL.
  struct Case {
    USHORT command;
    USHORT dialog;
    ULONG close;
  } cases[] = {{IDM_FILE_CONFIGURE, IDD_CONFIGURE, IDC_CLOSE},
                {IDM_INTERACTION_DONATE, IDD_DONATE, IDC_CANCEL},
                {IDM_INTERACTION_ADDCATEGORY, IDD_ADDCATEGORY, IDC_CANCEL},
                {IDM_INTERACTION_COMMENT, IDD_COMMENT, IDC_CANCEL}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    bool seen = false;
    // Scripted directly and not through open(), because here the menu command must create the
    // dialog. Both steps are queued before the command is sent.
    pm::headless::script([&] {
      HWND d = pm::headless::findTopLevel(c.dialog);
      ASSERT_NE(d, 0u);
      pm::WindowInfo i;
      pm::pmQueryWindow(d, &i);
      EXPECT_TRUE(i.modal);
      EXPECT_EQ(i.owner, hwndMainFrame);
      EXPECT_EQ(i.parent, HWND_DESKTOP);
      EXPECT_FALSE(WinIsWindowEnabled(hwndMainFrame));
      // Reads 1 while the dialog is up and 0 again after it has closed, as checked below.
      EXPECT_EQ(handlingtimer(3), 1);
      // Posted, not sent, so that the tick waits in the queue and is handed out by the dialog's
      // modal loop, as a real timer message would be.
      WinPostMsg(hwndMain, WM_TIMER, MPFROMSHORT(IDT_SCHEDULER), MPVOID);
      pm::pmUserEscapeKey(d);
    });
    pm::headless::script([&] {
      HWND d = pm::headless::findTopLevel(c.dialog);
      ASSERT_NE(d, 0u);  // Escape left it open
      // If a command opened no dialog, neither step would run in its round and the checks after it
      // could still pass; this flag catches that.
      seen = true;
      click(d, c.close);
    });
    // Sent, not posted: the call returns after the dialog has ended, so the steps' references to
    // seen and c are still valid when they run.
    WinSendMsg(hwndMain, WM_COMMAND, MPFROMSHORT(c.command), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    EXPECT_TRUE(seen);
    EXPECT_EQ(pm::headless::findTopLevel(c.dialog), 0u);
    EXPECT_EQ(handlingtimer(3), 0);
    EXPECT_TRUE(WinIsWindowEnabled(hwndMainFrame));
  }
  // Checked once after all four rounds: none of the posted ticks ran the due quote item.
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(notices(), Lines{});
}

}  // namespace
