// Contributions against zorvik-server (what arrives in its folders) and against the
// scriptable fault server (every reply status and failed step, with the block sent).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/yield.h"
#include "net/zorvikblock.h"
#include "ops/catlist.h"
#include "ops/contrib.h"
#include "platform/pm/headless.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/faultserver.h"
#include "tests/ops/useropstest.h"
#include "tests/support/plainlines.h"

namespace {

using Lines = std::vector<std::string>;
// The expected texts are spelled out here rather than taken from the program, so a change of
// wording there shows up as a failed test.
const char CONNECTFAILED[] = "Unable to make connection to server. Check the address and port and try again later.";
const char SENDFAILED[] = "Unable to send request to server. Please try again later.";
const char NORECEIPT[] = "Unable to receive confirmation from server. Please try again later.";
const char BUSY[] = "The Zorvik server you're attached to is busy.";
const char UNABLE[] = "The server was unable to handle your request.";
const char RESOLVE[] = "Can't resolve address:  1.2.3";

// Failure traces print these as numbers counted from 0, so "operation 2" is a Comment case.
enum Op { Donate, AddCategory, Comment, Ping };

// Fixture that pairs each operation with its dialog. A test calls prepare for input that passes
// the checks, changes what it wants to examine, and then calls run. The members file and chooses
// carry the donation's file from prepare to run, so changes to them must come after prepare, which
// sets both again.
class Contrib : public UserOpsTest {
 protected:
  // The operation's dialog with valid input: a quote file chosen for the second category,
  // a category name, a comment.
  HWND prepare(Op op) {
    // Ping reads no input of its own here and borrows the configuration dialog as its owner
    // window.
    HWND dlg = loadDialog(op == Donate ? IDD_DONATE : op == AddCategory ? IDD_ADDCATEGORY : op == Comment ? IDD_COMMENT : IDD_CONFIGURE);
    EXPECT_NE(dlg, 0u);
    if (op == Donate) {
      WinCheckButton(dlg, IDC_TYPE_QUOTE, 1);
      HWND list = WinWindowFromID(dlg, IDC_CATEGORIES);
      for (const char *n : {"Alpha", "Empty", "Gamma"}) WinInsertLboxItem(list, LIT_END, n);
      // List positions count from 0, so this selects "Empty". The request then carries category 1,
      // and the real server files the donation under quotes/Empty; the three names inserted above
      // must therefore stay in the server's order.
      WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
      file = hostPath("docs/FUNNY.TXT");
      writeFile(file, "A funny quote.\n");
      chooses = true;
    } else if (op == AddCategory) {
      WinCheckButton(dlg, IDC_TYPE_QUOTE, 1);
      WinSetDlgItemText(dlg, IDC_CATEGORYNAME, "news");
    } else if (op == Comment) {
      WinSetDlgItemText(dlg, IDC_COMMENT, "hello");
    }
    return dlg;
  }
  // Returns the operation's own result. goping's result is not used, so its cases expect the fixed
  // -1; the -2 at the end matches no expected result and would expose an operation that the switch
  // does not handle.
  LONG run(Op op, HWND dlg) {
    switch (op) {
      case Donate:
        // The user's choice in the file dialog ("" leaves it without a file).
        if (chooses) pm::headless::chooseNextFile(file);
        return godonatefile(dlg);
      case AddCategory: return goaddcategory(dlg);
      case Comment: return gosendcomment(dlg);
      case Ping: goping(dlg); return -1;
    }
    return -2;
  }
  // The file's name as the program knows it.
  std::string programName(const std::string &host) {
    // The host's root appears to the program as drive Z, so /tmp/a.txt becomes Z:\tmp\a.txt.
    std::string n = "Z:" + host;
    for (char &c : n)
      if (c == '/') c = '\\';
    return n;
  }
  std::string file;     // the file chosen in the file dialog
  bool chooses = false;  // the donation gets as far as the file dialog
};

// The steps share one server and build on each other: the second donation is refused because the
// first has left its file there, and the second "whales" because the first made the folder.
// Reordering them changes the expected notices.
TEST_F(Contrib, EachContributionArrivesAtTheServer) {
  startServer();
  // A donated quote file, to the second quote category.
  HWND dlg = prepare(Donate);
  EXPECT_EQ(run(Donate, dlg), 1);
  EXPECT_EQ(arrived("incoming"), Lines{"quotes/Empty/FUNNY.TXT"});
  EXPECT_EQ(readFile(content + "/incoming/quotes/Empty/FUNNY.TXT"), "A funny quote.\n");
  ASSERT_EQ(pm::headless::fileDialogs().size(), 1u);
  EXPECT_EQ(pm::headless::fileDialogs()[0].title, "Select file to donate...");
  EXPECT_EQ(pm::headless::fileDialogs()[0].initial, driveC + "/*.TXT");
  EXPECT_EQ(pm::headless::fileDialogs()[0].owner, dlg);
  EXPECT_EQ(notices(), Lines{"Donate file transfer complete."});
  // The success line gives the full local path, while the line for a duplicate below gives only
  // the bare name.
  EXPECT_EQ(lines(), Lines{"File " + programName(file) + " was added successfully to the server."});
  // The same name again: the server has it already.
  clearLog();
  EXPECT_EQ(run(Donate, dlg), 1);
  EXPECT_EQ(notices(),
            Lines{"There is already a file by this name on the zorvik server. Please donate a unique file."});
  EXPECT_EQ(lines(), Lines{"File FUNNY.TXT on server already exists"});

  // A sound category, its name trimmed; the kept quote list is left alone.
  clearLog();
  CATLIST kept = clQuote;
  dlg = prepare(AddCategory);
  // prepare has ticked the quote button, so it has to be cleared before sound is chosen.
  WinCheckButton(dlg, IDC_TYPE_QUOTE, 0);
  WinCheckButton(dlg, IDC_TYPE_SOUND, 1);
  WinSetDlgItemText(dlg, IDC_CATEGORYNAME, "  whales  ");
  EXPECT_EQ(goaddcategory(dlg), 1);
  EXPECT_TRUE(std::filesystem::is_directory(content + "/sounds/whales"));
  EXPECT_EQ(notices(), Lines{"Add category request was successful."});
  EXPECT_EQ(lines(), Lines{"Category whales was added successfully to the server."});
  EXPECT_EQ(clQuote, kept);
  // A name the server will not make a folder of.
  clearLog();
  WinSetDlgItemText(dlg, IDC_CATEGORYNAME, "../up");
  // The result is 1 although the server refused the name: for a new category it tells that an
  // answer came, not that the answer was good. The notice is what separates the two.
  EXPECT_EQ(goaddcategory(dlg), 1);
  EXPECT_EQ(notices(), Lines{UNABLE});
  // One the server has already: the activity list says so too.
  clearLog();
  WinSetDlgItemText(dlg, IDC_CATEGORYNAME, "whales");
  EXPECT_EQ(goaddcategory(dlg), 1);
  EXPECT_EQ(notices(), Lines{UNABLE});
  EXPECT_EQ(lines(),
            Lines{"Category whales was not added: the server refused it (a category of that name may exist already)."});

  // A comment with its header line: six digits of id and "hi" make 27 bytes.
  clearLog();
  dlg = prepare(Comment);
  WinSetDlgItemText(dlg, IDC_COMMENT, "   hi   ");
  EXPECT_EQ(gosendcomment(dlg), 1);
  // The test does not know the name under which the server stores a comment, so it lists the
  // folder and reads the single entry found there.
  Lines comments = arrived("comments");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(readFile(content + "/comments/" + comments[0]), "Comment from id: 123456\r\nhi");
  EXPECT_EQ(notices(), Lines{"Comment sent successfully."});
  EXPECT_EQ(lines(), Lines{"Your comment was sent to the Zorvik server"});

  clearLog();
  goping(prepare(Ping));
  EXPECT_EQ(notices(), Lines{"The Zorvik Server responded successfully to your ping."});
  EXPECT_EQ(lines(), Lines{});
}

// Each case spoils or stretches one part of valid input. A rejected input must show its notice
// without a connection being made; an accepted one must reach the server, whose fixed ST_UNABLE
// answer then supplies the notice. The pairs of 50 and 49 characters, and of one and two, pin both
// sides of a limit.
TEST_F(Contrib, InputIsCheckedBeforeAnyConnection) {
  struct Case {
    const char *name;
    Op op;
    // Runs after prepare, so it can undo what prepare entered or replace the chosen file.
    std::function<void(HWND)> change;
    const char *notice;  // null: accepted and sent
    LONG result;
  } cases[] = {
      {"donation without a type", Donate,
       [this](HWND d) {
         // The donation stops before its file dialog here, so chooses is cleared to keep run from
         // queueing a choice that no dialog would take up.
         WinCheckButton(d, IDC_TYPE_QUOTE, 0);
         chooses = false;
       },
       "You must select an item type.", 0},
      {"donation without a category", Donate,
       [this](HWND d) {
         WinSendDlgItemMsg(d, IDC_CATEGORIES, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMSHORT(FALSE));
         chooses = false;
       },
       "You must select a category to donate to.", 0},
      {"file dialog left without a file", Donate, [this](HWND) { file.clear(); },
       "No file will be sent to the Zorvik server.", 1},
      {"file name of 50 characters", Donate,
       [this](HWND) {
         // 46 letters and the four characters of ".TXT" make 50, one more than the limit.
         file = hostPath("docs/" + std::string(46, 'n') + ".TXT");
         writeFile(file, "x");
       },
       "The name of this file is too long for the Zorvik server: a donated file's name may have at most 49 "
       "characters. Rename the file or choose another one.",
       0},
      {"file name of 49 characters", Donate,
       [this](HWND) {
         // 45 letters and ".TXT" make 49, the longest name that is accepted.
         file = hostPath("docs/" + std::string(45, 'n') + ".TXT");
         writeFile(file, "x");
       },
       nullptr, 1},
      {"category without a type", AddCategory, [](HWND d) { WinCheckButton(d, IDC_TYPE_QUOTE, 0); },
       "You must select an item type.", 0},
      {"category name of one character after trimming", AddCategory,
       [](HWND d) { WinSetDlgItemText(d, IDC_CATEGORYNAME, "  x  "); }, "Please enter a category name.", 0},
      {"category name of two characters", AddCategory, [](HWND d) { WinSetDlgItemText(d, IDC_CATEGORYNAME, "xy"); },
       nullptr, 1},
      {"comment of blanks", Comment, [](HWND d) { WinSetDlgItemText(d, IDC_COMMENT, "      "); },
       "You can not send an empty comment.", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    FaultServer fault([](int fd, FaultServer &s) {
      Zorvikblock m;
      s.readblock(fd, &m);
      s.sendall(fd, blockbytes(ST_UNABLE));
    });
    usePort(fault.port());
    HWND dlg = prepare(c.op);
    c.change(dlg);
    EXPECT_EQ(run(c.op, dlg), c.result);
    if (c.notice) {
      EXPECT_EQ(notices(), Lines{c.notice});
      // The connection count is the real proof that the check came first; the notice alone could
      // also appear after a connection had been made.
      EXPECT_EQ(fault.accepted(), 0);
    } else {
      EXPECT_EQ(notices(), Lines{UNABLE});
      EXPECT_EQ(fault.accepted(), 1);
    }
    // Only the refused category has a line (the server's answer to every request is "unable").
    EXPECT_EQ(lines(),
              c.op == AddCategory && !c.notice
                  ? Lines{"Category xy was not added: the server refused it (a category of that name may exist already)."}
                  : Lines{});
    WinDestroyWindow(dlg);
  }
}

// The item type travels in a different field for each operation. A donation puts the list position
// in category and the type in misc, so a sound for the second entry is category 1, misc 3. A new
// category has no position yet and puts the type in category itself. The types are 1 for quotes, 2
// for pictures and 3 for sounds.
TEST_F(Contrib, RequestBlocksCarryTypeCategoryAndName) {
  struct Case {
    Op op;
    // Zero for the operations whose dialogs have no type to choose; the buttons are then left
    // alone.
    ULONG button;  // type button ticked
    LONG request, category, misc;
    const char *text;
  } cases[] = {
      {Donate, IDC_TYPE_QUOTE, REQ_DONATE, 1, 1, "FUNNY.TXT"},
      {Donate, IDC_TYPE_SOUND, REQ_DONATE, 1, 3, "FUNNY.TXT"},
      {Donate, IDC_TYPE_PICTURE, REQ_DONATE, 1, 2, "FUNNY.TXT"},
      {AddCategory, IDC_TYPE_QUOTE, REQ_ADDCATEGORY, 1, 0, "news"},
      {AddCategory, IDC_TYPE_SOUND, REQ_ADDCATEGORY, 3, 0, "news"},
      {AddCategory, IDC_TYPE_PICTURE, REQ_ADDCATEGORY, 2, 0, "news"},
      {Comment, 0, REQ_COMMENT, 0, 0, ""},
      {Ping, 0, REQ_PING, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << " " << c.button);
    Zorvikblock asked{};
    FaultServer fault([&](int fd, FaultServer &s) {
      s.readblock(fd, &asked);
      // A busy answer ends each operation after its first block, so no file or comment text
      // follows and the request is all there is to compare.
      s.sendall(fd, blockbytes(ST_BUSY));
    });
    usePort(fault.port());
    HWND dlg = prepare(c.op);
    if (c.button) {
      // Sets all three buttons, not just the wanted one, because prepare has already ticked the
      // quote button.
      for (ULONG b : {101u, 102u, 103u}) WinCheckButton(dlg, b, b == c.button);
    }
    run(c.op, dlg);
    // The handler fills asked on the server's side, so the server has to be finished before the
    // fields are compared.
    fault.finish();
    EXPECT_EQ(asked.request, c.request);
    EXPECT_EQ(asked.category, c.category);
    EXPECT_EQ(asked.misc, c.misc);
    EXPECT_STREQ(asked.datablock, c.text);
    EXPECT_STREQ(asked.id, "123456");
    WinDestroyWindow(dlg);
  }
  // The file dialog starts on drive C with the type's pattern.
  ASSERT_EQ(pm::headless::fileDialogs().size(), 3u);
  // Only the three donations open a file dialog, in the order of the table: quote, sound, picture.
  // The quote pattern at index 0 is checked in the first test.
  EXPECT_EQ(pm::headless::fileDialogs()[1].initial, driveC + "/*.WAV");
  EXPECT_EQ(pm::headless::fileDialogs()[2].initial, driveC + "/*.BMP");
}

TEST_F(Contrib, EveryReplyAndFailedStepHasItsNoticeLogLineAndResult) {
  // How the fault server answers a request.
  enum Reply { Unresolved, Quit, Reset, Status, Cancel };
  struct Case {
    Op op;
    Reply reply;
    int status, category;
    const char *text;
    Lines notices, log;
    // The rows fix when a result is 1. A donation or new category gives 1 for every status the
    // server sends, even a refusal, and 0 when the send or the reply fails or the user cancels.
    // They differ when no connection can be made: 1 for the donation, 0 for the category. A
    // comment gives 0 in all of its rows here, since it reports 1 only after it has been sent.
    LONG result;
  } cases[] = {
      {Donate, Unresolved, 0, 0, "", {CONNECTFAILED}, {RESOLVE, "@nohost", "Donate file request Cancelled"}, 1},
      {Donate, Quit, 0, 0, "", {SENDFAILED}, {"Donate file request Cancelled"}, 0},
      {Donate, Reset, 0, 0, "", {"Server not responding to donate request. Please try again later."},
       {"Donate file request Cancelled", "@reset"}, 0},
      {Donate, Status, ST_UNABLE, 0, "", {UNABLE}, {}, 1},
      {Donate, Status, ST_BUSY, 0, "", {BUSY}, {}, 1},
      {Donate, Status, ST_FILEERROR, 32, "", {"There was a problem creating the file on the Zorvik server."},
       {"File error on server. Errorcode: 32"}, 1},
      {Donate, Status, ST_EXISTS, 0, "NAME.WAV",
       {"There is already a file by this name on the zorvik server. Please donate a unique file."},
       {"File NAME.WAV on server already exists"}, 1},
      // A server's name in code page 850 is logged in UTF-8.
      {Donate, Status, ST_EXISTS, 0, "Caf\x82.WAV",
       {"There is already a file by this name on the zorvik server. Please donate a unique file."},
       {"File Caf\u00e9.WAV on server already exists"}, 1},
      {Donate, Status, ST_NOTAVAILABLE, 0, "", {}, {"Error from server  error: 4"}, 1},
      {Donate, Status, ST_OK, 0, "", {"Error during file transfer."}, {"<file gone>"}, 1},
      {AddCategory, Unresolved, 0, 0, "", {CONNECTFAILED}, {RESOLVE, "@nohost", "Add category request Cancelled"}, 0},
      {AddCategory, Quit, 0, 0, "", {SENDFAILED}, {"Add category request Cancelled"}, 0},
      {AddCategory, Reset, 0, 0, "", {NORECEIPT}, {"Add category request Cancelled", "@reset"}, 0},
      {AddCategory, Status, ST_BUSY, 0, "", {BUSY}, {}, 1},
      {AddCategory, Status, ST_UNABLE, 0, "", {UNABLE},
       {"Category news was not added: the server refused it (a category of that name may exist already)."}, 1},
      {AddCategory, Status, ST_OK, 0, "", {"Add category request was successful."},
       {"Category news was added successfully to the server."}, 1},
      {AddCategory, Status, ST_EXISTS, 0, "", {}, {"Error from server  error: 10"}, 1},
      {Comment, Unresolved, 0, 0, "", {CONNECTFAILED}, {RESOLVE, "@nohost", "Send comment request Cancelled"}, 0},
      {Comment, Quit, 0, 0, "", {SENDFAILED}, {"Send comment request Cancelled"}, 0},
      {Comment, Reset, 0, 0, "", {NORECEIPT}, {"Send comment request Cancelled", "@reset"}, 0},
      {Comment, Status, ST_BUSY, 0, "", {BUSY}, {}, 0},
      {Comment, Status, ST_UNABLE, 0, "", {UNABLE}, {}, 0},
      {Comment, Status, ST_NOTAVAILABLE, 0, "", {}, {"Error from server  error: 4"}, 0},
      {Ping, Unresolved, 0, 0, "",
       {"Ping failed. Unable to make connection to server. Check the address and port and try again later."},
       {RESOLVE, "@nohost", "Ping failed."}, -1},
      {Ping, Quit, 0, 0, "", {"Ping failed. Unable to send request to server. Please try again later."},
       {"Ping failed"}, -1},
      {Ping, Reset, 0, 0, "", {"Ping receive failed. Please try again later."}, {"Ping failed", "@reset"}, -1},
      {Ping, Status, ST_OK, 0, "", {"The Zorvik Server responded successfully to your ping."}, {}, -1},
      {Ping, Status, ST_BUSY, 0, "",
       {BUSY, "But since you were trying to ping, it was aware enough to say it was busy, so I guess the ping "
              "worked."},
       {}, -1},
      {Ping, Status, ST_UNABLE, 0, "",
       {"Ping failed. The reply (status 1) was not one the client knows: check that the address and port are those "
        "of a Zorvik server."},
       {"Error from server  error: 1"}, -1},
      // Not a Zorvik server: the first bytes of an HTTP answer read as a status.
      {Ping, Status, 1667591790, 0, "",
       {"Ping failed. The reply (status 1667591790) was not one the client knows: check that the address and port "
        "are those of a Zorvik server."},
       {"Error from server  error: 1667591790", "@status 1667591790"}, -1},
      // "Cancel Transfer" while the reply is awaited: never told as a success.
      {Donate, Cancel, 0, 0, "", {}, {"Donate file request Cancelled"}, 0},
      {AddCategory, Cancel, 0, 0, "", {}, {"Add category request Cancelled"}, 0},
      {Comment, Cancel, 0, 0, "", {}, {"Send comment request Cancelled"}, 0},
      {Ping, Cancel, 0, 0, "", {}, {"Ping failed"}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << c.op << ", reply " << c.reply << ", status " << c.status);
    clearLog();
    std::unique_ptr<FaultServer> fault;
    if (c.reply == Unresolved) {
      noServer();
    } else {
      fault = std::make_unique<FaultServer>([&](int fd, FaultServer &s) {
        Zorvikblock m;
        s.readblock(fd, &m);
        // The request is read before the reset, so the client's send succeeds and the failure
        // falls on the receive step.
        if (c.reply == Reset) {
          resetOnClose(fd);
          return;
        }
        // Holding the connection open without a reply leaves the client waiting, so that the
        // cancel is the only thing that can end the wait soon.
        if (c.reply == Cancel) {
          s.hold(fd);
          return;
        }
        // Two statuses use more than the code: with ST_FILEERROR the category is the server's
        // error number, so 32 shows up as "Errorcode: 32", and with ST_EXISTS the text is the file
        // name that gets logged.
        s.sendall(fd, blockbytes(c.status, c.category, 0, c.text));
        // After an OK the client may go on sending, so the handler reads on instead of closing the
        // connection under it.
        if (c.status == ST_OK) s.readall(fd);
      });
      usePort(fault->port());
    }
    HWND dlg = prepare(c.op);
    // A file that is gone when its upload starts.
    if (c.log.size() == 1 && c.log[0] == "<file gone>") file = hostPath("docs/GONE.TXT");
    // A quit asked for while the request goes out.
    quitnow = c.reply == Quit ? 1 : 0;
    // The user's cancel once the request has reached the server.
    if (c.reply == Cancel) {
      // The step keeps a plain pointer to this case's server, so stopYieldSteps must run before
      // the server goes away at the end of the case.
      FaultServer *f = fault.get();
      atEveryYield([f] {
        // Returning true asks to be called again at the next yield. Waiting for a whole block
        // places the cancel in the wait for the reply instead of in the send. That is the delicate
        // moment: a stopped mrecv returns 0 and leaves the status at 0, which must not be taken
        // for a server's OK.
        if (f->received().size() < ZBLOCKSIZE) return true;
        pm::pmUserClick(pm::headless::findByText("Cancel Transfer"));
        return false;
      });
    }
    EXPECT_EQ(run(c.op, dlg), c.result);
    stopYieldSteps();
    // quitnow is a global that the network code checks, so it must not stay set beyond this case.
    quitnow = 0;
    // The Unresolved cases have no server to finish.
    if (fault) fault->finish();
    EXPECT_EQ(notices(), c.notices);
    Lines log = lines();
    // The path depends on the test's directory and is not known when the table is built, so the
    // marker stands for it and the line is put together here. Error 2 is the code for a file that
    // was not found.
    if (c.log.size() == 1 && c.log[0] == "<file gone>") {
      EXPECT_EQ(log, Lines{"File transfer of file " + programName(file) + " failed. Error: 2"});
    } else {
      EXPECT_EQ(log, plainline::expand(c.log));
    }
    WinDestroyWindow(dlg);
  }
}

TEST_F(Contrib, TheDialogIsLockedWhileTheServerIsContactedAndNoCommentIsCut) {
  std::string uploaded;
  FaultServer fault([&](int fd, FaultServer &s) {
    Zorvikblock m;
    s.readblock(fd, &m);
    // The delay keeps the client waiting through a number of yields, which gives the step below a
    // chance to look at the dialog during the contact.
    s.pause(200);
    s.sendall(fd, blockbytes(ST_OK));
    Zorvikblock header;
    s.readblock(fd, &header);
    // The comment itself follows the OK as a second block and then its bytes; misc in that block
    // gives their number. Here that is 25 for the header line plus 4999, so 5024.
    uploaded.resize(size_t(header.misc));
    s.readn(fd, uploaded.data(), uploaded.size());
  });
  usePort(fault.port());
  HWND dlg = prepare(Comment);
  WinSetDlgItemText(dlg, IDC_COMMENT, std::string(6000, 'c').c_str());
  std::string shown;
  bool locked = false;
  atEveryYield([&] {
    // Keeps the first message that appears; later ones must not replace it, since the test expects
    // the connecting message to come first.
    if (shown.empty()) shown = statusText();
    // Latches once a single yield has seen a status message together with a disabled dialog. A
    // check after the call would come too late, because the dialog is enabled again by then.
    locked = locked || (statusText() != "" && !WinIsWindowEnabled(dlg));
    return true;
  });
  EXPECT_EQ(gosendcomment(dlg), 1);
  stopYieldSteps();
  fault.finish();
  EXPECT_EQ(shown, "Connecting to server.");
  EXPECT_TRUE(locked);
  EXPECT_TRUE(WinIsWindowEnabled(dlg));
  // At most 4999 characters of the field are read.
  EXPECT_EQ(uploaded, "Comment from id: 123456\r\n" + std::string(4999, 'c'));
}

// What the user typed goes out as UTF-8: a name or comment longer than its room is cut
// before the first character that would not fit whole.
TEST_F(Contrib, TypedTextIsCutBeforeACharacterThatDoesNotFitWhole) {
  const std::string u = "\xc3\xbc", smile = "\xe2\x98\xba";  // two and three bytes
  struct Case {
    Op op;
    // A category name has room for 49 bytes and a comment for 4999. After 48 letters the two-byte
    // character would end at 50 and is dropped whole; after 47 it ends at 49 and stays. Likewise
    // 4998 and three bytes make 5001 and are cut, while 4996 and three make 4999 and fit. The
    // literals are split after \x9f because the "e" that follows would otherwise be read as
    // another hex digit.
    std::string typed, sent;
  } cases[] = {
      {AddCategory, std::string(48, 'a') + u, std::string(48, 'a')},
      {AddCategory, std::string(47, 'a') + u, std::string(47, 'a') + u},
      {AddCategory, "Gr" + u + "\xc3\x9f" "e aus K\xc3\xb6ln", "Gr" + u + "\xc3\x9f" "e aus K\xc3\xb6ln"},
      {Comment, std::string(4998, 'c') + smile, std::string(4998, 'c')},
      {Comment, std::string(4996, 'c') + smile, std::string(4996, 'c') + smile},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.typed.size());
    Zorvikblock asked{};
    std::string uploaded;
    FaultServer fault([&](int fd, FaultServer &s) {
      s.readblock(fd, &asked);
      // A comment's text is sent only after an OK, so that case needs one. A category name is
      // already in the request block, and the busy answer simply ends the operation.
      s.sendall(fd, blockbytes(c.op == Comment ? ST_OK : ST_BUSY));
      if (c.op != Comment) return;
      Zorvikblock header;
      s.readblock(fd, &header);
      // Sizing the buffer from the announced length means that a comment cut at the wrong place
      // shows up as a different string in the comparison below.
      uploaded.resize(size_t(header.misc));
      s.readn(fd, uploaded.data(), uploaded.size());
    });
    usePort(fault.port());
    HWND dlg = prepare(c.op);
    // Room in the field beyond what is read from it.
    WinSendDlgItemMsg(dlg, IDC_CATEGORYNAME, EM_SETTEXTLIMIT, MPFROMSHORT(200), MPVOID);
    WinSetDlgItemText(dlg, c.op == Comment ? IDC_COMMENT : IDC_CATEGORYNAME, c.typed.c_str());
    run(c.op, dlg);
    fault.finish();
    // The cut text is looked for where each operation carries it: after the header line of the
    // upload for a comment, in the request's datablock for a category name.
    if (c.op == Comment)
      EXPECT_EQ(uploaded, "Comment from id: 123456\r\n" + c.sent);
    else
      EXPECT_EQ(std::string(asked.datablock), c.sent);
    WinDestroyWindow(dlg);
  }
}

}  // namespace
