// The client's dialogs on a real X server, with zorvik-server on loopback: the user's
// clicks and keys open them from the menus, configure an item, trigger it, ping, donate
// a file, add a category and send a comment.
//
// With ZORVIK_E2E_SHOTS set to a folder, a run under the window manager also leaves
// pictures of the four dialogs there (dialog-<id>.ppm), for the README (docs/dialogs.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/gui.h"
#include "tests/support/serverprocess.h"
#include "resources/ids.h"

namespace {

class ClientDialogs : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(driveC + "/Zorvik");  // the data directory, for the log file
    content = hostPath("content");
    writeFile(content + "/quotes/Alpha", "First quote\n%\n");
    writeFile(content + "/quotes/Empty", "%\n\n%\n");
    writeFile(content + "/quotes/Gamma", "Third quote\n%\n");
    for (const char *s : {"Bells", "Quiet", "Tone"}) std::filesystem::create_directories(content + "/sounds/" + s);
    for (const char *p : {"Halves", "None"}) std::filesystem::create_directories(content + "/pictures/" + p);
    server = std::make_unique<ServerProcess>(content, hostPath("server.log"));
    ASSERT_GT(server->port(), 0);
    writeFile(cwd + "/zorvik.cfg", "WindowLeft=80\r\nWindowTop=137\r\nWindowWidth=456\r\nWindowHeight=260\r\n"
                                   "MServerID=127.0.0.1\r\nPort=" +
                                       std::to_string(server->port()) + "\r\nSaveLogToDisk=Yes\r\n");
    launch({ZORVIK_SHELL, "client"},
           {"ZORVIK_HOME=" + root + "/home", "ZORVIK_DRIVE_C=" + driveC, "USER_INI=" + root + "/os2.ini"});
    ASSERT_NE(waitLine("READY"), "") << output();
    mainWin = screen.waitWindow("Zorvik");
    ASSERT_NE(mainWin, 0u);
  }
  void TearDown() override {
    server.reset();
    GuiTest::TearDown();
  }

  // A menu command through the keyboard: Alt and the menu's mnemonic, then the item's.
  void menu(const char *top, const char *item) {
    xh::Rect g = screen.geometry(mainWin);
    // The keyboard goes to the window under the pointer, or to the one the window
    // manager focuses when it is clicked.
    screen.click(g.x + g.w - 30, g.y + g.h - 8);
    if (underWm) {
      ASSERT_TRUE(screen.waitFocus(mainWin));
    }
    ASSERT_TRUE(menuKeys(top, item));
  }
  // Waits for dialog id to appear, learns where its controls are.
  void dialog(int id, const char *title) {
    ASSERT_NE(waitLine("DIALOG " + std::to_string(id)), "") << output();
    rects = parseRects(output());
    win = screen.waitWindow(title);
    ASSERT_NE(win, 0u);
    this->title = title;
    // Drawn (a window not drawn yet is black) and, under a window manager, focused.
    xh::Rect g = screen.geometry(win);
    grabWhen([&](const xh::Shot &s) { return s.at(g.x + 1, g.y + 1) != 0u; });
    if (underWm) {
      ASSERT_TRUE(screen.waitFocus(win));
    }
  }
  // A control's rectangle on the screen, from its place in the dialog (a window manager
  // may have put the dialog elsewhere than the program asked). The clicks and keys below
  // need no pause: the client takes them in the order they come, and every check waits
  // for what they bring.
  xh::Rect at(int id) {
    xh::Rect g = screen.geometry(win), r = rects[id], d = rects[0];
    return {g.x + r.x - (d.x + 3), g.y + r.y - (d.y + 3 + 20), r.w, r.h};
  }
  void click(int id) {
    xh::Rect r = at(id);
    screen.click(r.x + r.w / 2, r.y + r.h / 2);
  }
  // Line k of a list box (13-pixel lines inside a 2-pixel border).
  void clickLine(int id, int k) {
    xh::Rect r = at(id);
    screen.click(r.x + 20, r.y + 2 + 13 * k + 6);
  }
  void spin(int id, bool up, int times) {
    xh::Rect r = at(id);
    for (int i = 0; i < times; i++) {
      screen.click(r.x + r.w - 5, up ? r.y + 3 : r.y + r.h - 3);
    }
  }
  void type(const std::string &text) {
    for (char c : text) {
      if (c == ' ')
        screen.key("space");
      else if (c == '.')
        screen.key("period");
      else
        screen.key(std::string(1, c).c_str(), false, c >= 'A' && c <= 'Z');
    }
  }
  // Waits until list id shows text in its first `lines` lines, with the transfer window
  // that fetched them gone: it stands over the list (its text would pass for the lines),
  // and a click meant for the list would reach it instead.
  bool listFilled(int id, int lines) {
    xh::Rect r = at(id);
    auto filled = [&](const xh::Shot &shot) {
      for (int k = 0; k < lines; k++)
        if (shot.darkIn(r.x + 3, r.y + 2 + 13 * k, r.w / 2, 13) < 5) return false;
      return true;
    };
    return xh::waitUntil([&] { return !transferShown() && filled(screen.grab()); });
  }
  bool transferShown() { return screen.findWindow("Zorvik Transfer Message") != 0; }
  // A notice box ("Zorvik", like the main window) appears; once it is drawn (and, under a
  // window manager, focused) it is closed with its OK button. False when none came.
  bool notice() {
    unsigned long box = 0;
    xh::waitUntil([&] {
      for (unsigned long w : screen.findWindows("Zorvik"))
        if (w != mainWin) box = w;
      return box != 0;
    });
    if (!box) return false;
    xh::Rect b = screen.geometry(box);
    grabWhen([&](const xh::Shot &s) { return s.at(b.x + 3, b.y + 3) != 0u; });
    if (underWm && !screen.waitFocus(box)) return false;
    screen.click(b.x + b.w / 2, b.y + b.h - 25);
    return xh::waitUntil([&] {
      for (unsigned long w : screen.findWindows("Zorvik"))
        if (w == box) return false;
      return true;
    });
  }
  // Escape in the dialog: the cancel command, which each of them ignores. The dialog
  // then takes the click on `button`, which brings a notice: had Escape closed it, the
  // click (coming after the key) would find no dialog and no notice would come.
  void escapeThenNotice(int button) {
    xh::Rect g = screen.geometry(win);
    screen.pointTo(g.x + g.w / 2, g.y + 5);
    screen.key("Escape");
    click(button);
    EXPECT_TRUE(notice()) << "no notice after Escape: Escape closed " << title;
    EXPECT_NE(screen.findWindow(title), 0u) << "Escape closed " << title;
  }
  void closedWith(int button, int id) {
    click(button);
    EXPECT_NE(waitLine("GONE " + std::to_string(id)), "") << output();
  }
  // The dialog with what the window manager puts around it, for the README.
  void picture(int id) {
    const char *dir = std::getenv("ZORVIK_E2E_SHOTS");
    if (!dir || !underWm) return;
    xh::sleepMs(300);
    xh::Shot s = screen.grab();
    xh::Rect o = screen.outerGeometry(win);
    xh::Shot c;
    c.w = o.w;
    c.h = o.h;
    for (int y = 0; y < o.h; y++)
      for (int x = 0; x < o.w; x++) c.px.push_back(s.at(o.x + x, o.y + y));
    c.savePpm(std::string(dir) + "/dialog-" + std::to_string(id) + ".ppm");
  }
  std::string cfgValue(const std::string &key) { return settingValue(readFile(cwd + "/zorvik.cfg"), key); }
  // Waits until the activity log file holds text.
  bool logged(const std::string &text) {
    return xh::waitUntil([&] { return readFile(driveC + "/Zorvik/Zorvik.log").find(text) != std::string::npos; });
  }
  // Files below a folder of the content, once the server has stored them whole.
  std::vector<std::string> arrived(const std::string &rel) { return arrivedBelow(content + "/" + rel, xh::kEventWaitMs); }

  std::string content;
  std::unique_ptr<ServerProcess> server;
  unsigned long mainWin = 0, win = 0;
  std::map<int, xh::Rect> rects;
  std::string title;
};

TEST_F(ClientDialogs, ConfigureAnItemThenTriggerItAndPing) {
  menu("f", "c");
  dialog(IDD_CONFIGURE, "Configure Zorvik");
  escapeThenNotice(IDC_TRIGGERNOW);  // no item chosen yet: "You must select an item first."
  // "Zorvik Quote": its categories come from the server.
  clickLine(IDC_ITEMS, 0);
  ASSERT_TRUE(listFilled(IDC_CATEGORIES, 3));
  clickLine(IDC_CATEGORIES, 0);
  clickLine(IDC_CATEGORIES, 2);
  spin(IDC_DAYS, false, 1);  // 1 day to 0
  spin(IDC_MINUTES, true, 5);   // 0 minutes to 5
  picture(IDD_CONFIGURE);
  closedWith(IDC_CLOSE, IDD_CONFIGURE);  // the focus passes from the spin to "~Close" first
  EXPECT_EQ(cfgValue("SelectQuote"), "0 2");
  EXPECT_EQ(cfgValue("IntervalQuote"), "10");

  menu("f", "c");
  dialog(IDD_CONFIGURE, "Configure Zorvik");
  clickLine(IDC_ITEMS, 0);
  ASSERT_TRUE(listFilled(IDC_CATEGORIES, 3));
  click(IDC_TRIGGERNOW);
  EXPECT_TRUE(logged("New Quote Available.")) << readFile(driveC + "/Zorvik/Zorvik.log");
  // The line comes before the transfer's end: the click is for the dialog, not for the
  // transfer window over it.
  EXPECT_TRUE(xh::waitUntil([&] { return !transferShown(); }));
  click(IDC_PING);
  EXPECT_TRUE(notice()) << "The Zorvik Server responded successfully to your ping.";
  spin(IDC_MINUTES, true, 2);    // 10 minutes to 12: stored only as the click on "~Close" takes the focus
  closedWith(IDC_CLOSE, IDD_CONFIGURE);
  EXPECT_EQ(cfgValue("IntervalQuote"), "12");
  EXPECT_EQ(cfgValue("TimeQuote"), "<missing>");  // a trigger from the dialog keeps the schedule

  // The Background's box "For a dark desktop": ticked, the list edits the dark selection.
  menu("f", "c");
  dialog(IDD_CONFIGURE, "Configure Zorvik");
  clickLine(IDC_ITEMS, 1);
  ASSERT_TRUE(listFilled(IDC_CATEGORIES, 2));
  clickLine(IDC_CATEGORIES, 1);
  click(IDC_DARK);
  clickLine(IDC_CATEGORIES, 0);
  closedWith(IDC_CLOSE, IDD_CONFIGURE);
  EXPECT_EQ(cfgValue("SelectBackground"), "1");
  EXPECT_EQ(cfgValue("SelectDarkBackground"), "0");
}

TEST_F(ClientDialogs, DonateAFileAddACategoryAndSendAComment) {
  writeFile(driveC + "/ding.wav", "RIFF....WAVEfmt ");
  menu("i", "d");
  dialog(IDD_DONATE, "Donate a file to a Zorvik server");
  escapeThenNotice(IDC_OK);  // no category chosen: "You must select a category to donate to."
  click(IDC_TYPE_SOUND);  // Sound
  ASSERT_TRUE(listFilled(IDC_CATEGORIES, 3));
  clickLine(IDC_CATEGORIES, 1);  // Quiet
  picture(IDD_DONATE);
  click(IDC_OK);
  // The file dialog starts on drive C with the type's pattern; the file is chosen by name.
  unsigned long chooser = screen.waitWindow("Select file to donate...");
  ASSERT_NE(chooser, 0u) << output();
  // GTK's chooser, as on a desktop with GTK installed; the menus' keys below still work after it.
  EXPECT_EQ(screen.windowRole(chooser), "GtkFileChooserDialog");
  // The name goes into its location field (Ctrl+L): typed into its list, it would look for
  // a line of a folder the chooser may still be reading.
  ASSERT_TRUE(keyboardIn(chooser));
  screen.key("l", false, false, true);
  type("ding.wav");
  screen.key("Return");
  EXPECT_TRUE(notice()) << "Donate file transfer complete.";
  EXPECT_NE(waitLine("GONE 200"), "") << output();
  EXPECT_EQ(arrived("incoming"), std::vector<std::string>{"sounds/Quiet/ding.wav"});

  menu("i", "a");
  dialog(IDD_ADDCATEGORY, "Add Category");
  escapeThenNotice(IDC_OK);  // no name: "Please enter a category name."
  click(IDC_TYPE_PICTURE);  // Picture
  click(IDC_CATEGORYNAME);
  type("Sunsets");
  picture(IDD_ADDCATEGORY);
  click(IDC_OK);
  EXPECT_TRUE(notice()) << "Add category request was successful.";
  EXPECT_NE(waitLine("GONE 100"), "") << output();
  EXPECT_TRUE(std::filesystem::is_directory(content + "/pictures/Sunsets"));

  menu("i", "s");
  dialog(IDD_COMMENT, "Send comment to Zorvik Server");
  escapeThenNotice(IDC_OK);  // nothing written: "You can not send an empty comment."
  click(IDC_COMMENT);
  type("Nice pictures. Write to me at zorvik.example");
  picture(IDD_COMMENT);
  click(IDC_OK);
  EXPECT_TRUE(notice()) << "Comment sent successfully.";
  EXPECT_NE(waitLine("GONE 300"), "") << output();
  std::vector<std::string> comments = arrived("comments");
  ASSERT_EQ(comments.size(), 1u);
  std::string text = readFile(content + "/comments/" + comments[0]);
  EXPECT_EQ(text.rfind("Comment from id: ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nNice pictures. Write to me at zorvik.example"), std::string::npos) << text;
}

}  // namespace
