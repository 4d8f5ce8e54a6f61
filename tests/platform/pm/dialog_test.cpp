// Modal dialogs from templates, message boxes and the file dialog.
#include "pmtest.h"
#include "resources/ids.h"

namespace {

// Runs modal dialogs, message boxes and file dialogs to their end without a user. WinDlgBox
// returns only when the dialog is over, so each test first queues its steps with whenUp, which run
// while the modal loop waits. The dialog procedure records what it sees in the global dlog, and
// the test compares that record and the returned result afterwards. Message boxes and file dialogs
// take answers prepared before the call.
const DLGCONTROLDEF controls[] = {
    {WC_BUTTON, "OK", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, DID_OK, 5, 5, 40, 14},
    {WC_BUTTON, "Do", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IDC_OK, 50, 5, 40, 14},
    {WC_ENTRYFIELD, "", WS_VISIBLE | WS_TABSTOP, IDC_CATEGORYNAME, 5, 30, 80, 8},
};
// The final 3 is the length of the control table and must change with it.
const DLGTEMPLATEDEF tmpl = {150, "Test", FS_DLGBORDER, FCF_TITLEBAR, "8.Helv", 10, 10, 120, 60, controls, 3};

// Global because dlgProc is a plain function that cannot reach the fixture. ownerEnabledInside
// starts true, so the check for a disabled owner fails if no command ever arrives.
struct DlgLog {
  int inits = 0;
  std::vector<USHORT> commands;
  bool ownerEnabledInside = true;
  HWND owner = 0;
} dlog;

MRESULT dlgProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      dlog.inits++;
      WinSendDlgItemMsg(h, IDC_CATEGORYNAME, EM_SETTEXTLIMIT, MPFROMSHORT(5), MPVOID);
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      dlog.commands.push_back(SHORT1FROMMP(mp1));
      dlog.ownerEnabledInside = WinIsWindowEnabled(dlog.owner);
      // IDC_OK ends the dialog with 7 and returns at once. Other commands go on to WinDefDlgProc,
      // which ends it with the command's own id, such as DID_OK or DID_CANCEL.
      if (SHORT1FROMMP(mp1) == IDC_OK) {
        WinDismissDlg(h, 7);
        return MRVOID;
      }
      break;
    default:
      break;
  }
  return WinDefDlgProc(h, msg, mp1, mp2);
}

class DialogTest : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // The log outlives a single test, so it is reset before each one.
    dlog = DlgLog{};
    WinAddDlgTemplate(&tmpl);
    frame = makeFrame(&client);
    dlog.owner = frame;
  }
  // Runs a step once the dialog is up: finds it and hands it to f.
  void whenUp(std::function<void(HWND)> f) {
    // The dialog is looked up when the step runs, since it does not exist yet when the step is
    // queued.
    pm::headless::script([f] { f(pm::headless::findTopLevel(150)); });
  }
  HWND frame = 0, client = 0;
};

TEST_F(DialogTest, ButtonEndsTheModalLoopWithItsResult) {
  whenUp([](HWND d) {
    ASSERT_NE(d, 0u);
    pm::WindowInfo info;
    pm::pmQueryWindow(d, &info);
    EXPECT_TRUE(info.modal);
    EXPECT_EQ(info.text, "Test");
    // Units of the default font (10 points: 8 pixels a character, 16 a line), whatever
    // the dialog's font; the title bar on top of the template's 60 units.
    EXPECT_EQ(info.cx, 240);
    // A dialog unit is a quarter of a character's width and an eighth of its height: 120 * 8 / 4 =
    // 240 across and 60 * 16 / 8 = 120 up, plus 20 for the title bar.
    EXPECT_EQ(info.cy, 120 + 20);
    pm::pmUserSetText(WinWindowFromID(d, IDC_CATEGORYNAME), "abcdefgh");
    pm::pmUserClick(WinWindowFromID(d, IDC_OK));
  });
  HWND entry = 0;
  // Read the field before the dialog goes: the procedure sees it on the command.
  ULONG r = WinDlgBox(HWND_DESKTOP, frame, dlgProc, 0, 150, nullptr);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(dlog.inits, 1);
  ASSERT_EQ(dlog.commands.size(), 1u);
  EXPECT_FALSE(dlog.ownerEnabledInside);  // the owner is disabled while the dialog runs
  EXPECT_TRUE(WinIsWindowEnabled(frame));
  EXPECT_EQ(pm::headless::findTopLevel(150), 0u);  // WinDlgBox destroys it
  (void)entry;
}

TEST_F(DialogTest, EscapeCancelsByDefaultEnterPressesTheDefaultButton) {
  // The template has no cancel button, so DID_CANCEL comes from the key alone.
  whenUp([](HWND d) { pm::pmUserEscapeKey(d); });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, frame, dlgProc, 0, 150, nullptr), (ULONG)DID_CANCEL);
  whenUp([](HWND d) { pm::pmUserEnterKey(d); });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, frame, dlgProc, 0, 150, nullptr), (ULONG)DID_OK);
}

TEST_F(DialogTest, AQuitForTheOwnerEndsTheDialogAndReachesTheOuterLoop) {
  whenUp([this](HWND) { WinPostMsg(frame, WM_QUIT, MPVOID, MPVOID); });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, frame, dlgProc, 0, 150, nullptr), (ULONG)DID_ERROR);
  QMSG q;
  // WinGetMsg returns FALSE for WM_QUIT: the modal loop stopped on the message but left it for the
  // outer loop.
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.hwnd, frame);
}

TEST_F(DialogTest, AQuitForAnotherWindowDoesNotEndTheDialog) {
  HWND other, otherClient;
  ULONG fcf = FCF_TITLEBAR;
  other = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Rec", "other", 0, 0, 0, &otherClient);
  whenUp([other](HWND) { WinPostMsg(other, WM_QUIT, MPVOID, MPVOID); });
  // Runs after the quit is posted, so a result of 7 rather than DID_ERROR shows the dialog was
  // still alive for the click.
  whenUp([](HWND d) { pm::pmUserClick(WinWindowFromID(d, IDC_OK)); });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, frame, dlgProc, 0, 150, nullptr), 7u);
}

TEST_F(DialogTest, MissingTemplate) { EXPECT_EQ(WinDlgBox(HWND_DESKTOP, frame, dlgProc, 0, 999, nullptr), (ULONG)DID_ERROR); }

TEST_F(DialogTest, MessageBoxesAreLoggedAndAnswered) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, frame, "Text", "Title", 263, MB_OK), (ULONG)MBID_OK);
  // The prepared answer must be set before the box opens.
  pm::headless::answerNextBox(MBID_NO);
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "Sure?", "Q", 1, MB_YESNO), (ULONG)MBID_NO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Title: Text"), std::string::npos);
  auto &b = pm::headless::boxes();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].request.id, 263u);
  EXPECT_EQ(b[0].request.owner, frame);
  EXPECT_TRUE(WinIsWindowEnabled(frame));
}

TEST_F(DialogTest, FileDialogGivesAProgramName) {
  FILEDLG fd{};
  fd.cbSize = sizeof fd;
  fd.fl = FDS_OPEN_DIALOG | FDS_CENTER;
  snprintf(fd.szFullFile, sizeof fd.szFullFile, "*.wav");
  pm::headless::chooseNextFile("/home/user/a b.wav");
  ASSERT_NE(WinFileDlg(HWND_DESKTOP, frame, &fd), 0u);
  EXPECT_EQ(fd.lReturn, DID_OK);
  EXPECT_STREQ(fd.szFullFile, "Z:\\home\\user\\a b.wav");
  ASSERT_EQ(pm::headless::fileDialogs().size(), 1u);
  EXPECT_EQ(pm::headless::fileDialogs()[0].initial.substr(pm::headless::fileDialogs()[0].initial.size() - 6), "/*.wav");

  // A cancelled dialog still returns nonzero; the user's decision is only in lReturn.
  ASSERT_NE(WinFileDlg(HWND_DESKTOP, frame, &fd), 0u);  // nothing chosen: cancelled
  EXPECT_EQ(fd.lReturn, DID_CANCEL);
}

}  // namespace
