// The client in the desktop session, on private session and system buses with
// stand-ins for the notification service, the tray's watcher, logind, NetworkManager
// and power-profiles-daemon: the Notify calls, the tray item and its menu, the pass
// after a wake, the metered connection, power saver, the pass after the network comes
// back, and the client without any bus.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktopsession.h"
#include "app/mainwnd.h"
#include "history/history.h"
#include "log/actlog.h"
#include "platform/session/session.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/pass.h"
#include "tests/ops/opstest.h"
#include "tests/support/bus.h"
#include "tests/support/jpegtools.h"
#include "tests/support/procinfo.h"

namespace {

class SessionTest : public OpsTest {
 protected:
  void TearDown() override {
    sessionstop();
    OpsTest::TearDown();
  }
  // Starts the buses and the stand-ins, then the client's session.
  void startSession(std::initializer_list<const char *> roles) {
    ASSERT_TRUE(buses.start(root));
    for (const char *r : roles) ASSERT_TRUE(buses.standin(r)) << r;
    sessionstart();
  }
  // One turn of the client's loop: a short wait (its buses included), then what came.
  static void pump() {
    WinWaitMsgFds(hab, nullptr, 0, DosQuerySysMsec() + 10);
    pm::headless::dispatchPending();
  }
  // Pumps until done() holds; false after 10 seconds.
  static bool pumpUntil(const std::function<bool()> &done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pump();
    }
    return true;
  }
  void pumpFor(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) pump();
  }
  std::vector<std::string> logOf(const char *role) { return buses.log(role); }
  bool command(const char *role, const std::string &cmd) { return buses.command(role, cmd, pump); }
  static bool has(const std::vector<std::string> &lines, const std::string &part) {
    for (const auto &l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  TestBuses buses;
};

// JSON string as the stand-in writes it (no characters outside ASCII in these tests).
std::string json(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

TEST_F(SessionTest, NotificationsForQuotesPicturesAndTheFirstFailure) {
  startSession({"notifications"});
  startServer();
  set("IntervalQuote", "10");
  set("SelectQuote", "0");
  // Headless: there is no window to see the quote in.
  zorvikpass();
  ASSERT_TRUE(pumpUntil([&] { return logOf("notifications").size() == 1; }));
  std::string n = logOf("notifications")[0];
  EXPECT_NE(n.find("\"summary\": \"Zorvik\""), std::string::npos) << n;
  EXPECT_NE(n.find("\"app\": \"Zorvik\""), std::string::npos) << n;
  EXPECT_NE(n.find("\"body\": " + json(pane())), std::string::npos) << n;

  // A picture shown by a desktop command: its file is the notification's image.
  setenv("ZORVIK_BACKGROUND_COMMAND", "true %f", 1);
  set("IntervalBackground", "10");
  set("SelectBackground", "0");
  set("BackgroundPerMonitor", "0");
  DosFakeClockAdvanceMs(10 * 60000);
  zorvikpass();
  ASSERT_TRUE(pumpUntil([&] { return logOf("notifications").size() == 3; }));
  std::string pic = logOf("notifications")[2];
  EXPECT_NE(pic.find("New background picture has been loaded."), std::string::npos) << pic;
  EXPECT_NE(pic.find("\"image-path\": \"" + driveC + "/Zorvik/"), std::string::npos) << pic;
  set("IntervalBackground", "0");

  // A failing server: told once, not at every pass, until a fetch succeeds again.
  noServer();
  for (int pass = 0; pass < 3; pass++) {
    DosFakeClockAdvanceMs(10 * 60000);
    zorvikpass();
  }
  pumpFor(300);
  ASSERT_EQ(logOf("notifications").size(), 4u);
  EXPECT_NE(logOf("notifications")[3].find("Zorvik Quote could not be fetched: "), std::string::npos)
      << logOf("notifications")[3];
  startServer();
  DosFakeClockAdvanceMs(10 * 60000);
  zorvikpass();
  noServer();
  DosFakeClockAdvanceMs(10 * 60000);
  zorvikpass();
  ASSERT_TRUE(pumpUntil([&] { return logOf("notifications").size() == 6; }));
  EXPECT_NE(logOf("notifications")[5].find("could not be fetched"), std::string::npos);
}

// Quotes that the bus would refuse as they are: one whose cut at 300 bytes falls inside
// a character, one in code page 850. Each notification is whole UTF-8 (the stand-in
// writes JSON, non-ASCII characters as \u escapes).
TEST_F(SessionTest, NotificationsAreUtf8AndCutOnACharacter) {
  std::string euros, euroEscapes;
  for (int i = 0; i < 150; i++) euros += "\xE2\x82\xAC";  // €, 3 bytes
  for (int i = 0; i < 99; i++) euroEscapes += "\\u20ac";
  writeFile(content + "/quotes/Alpha", "a" + euros + "\n%\n");
  writeFile(content + "/quotes/Beta", "Gr\x81\xE1" "e aus K\x94ln\n%\n");  // code page 850
  startSession({"notifications"});
  startServer();  // the categories in name order: Alpha, Beta, Empty
  set("IntervalQuote", "10");
  // 1 + 99 × 3 bytes, and "…"; the code page's characters in UTF-8.
  const std::string bodies[] = {"a" + euroEscapes + "\\u2026", "Gr\\u00fc\\u00dfe aus K\\u00f6ln"};
  for (int category = 0; category < 2; category++) {
    SCOPED_TRACE(category);
    set("SelectQuote", std::to_string(category));
    set("TimeQuote", "0");
    zorvikpass();
    ASSERT_TRUE(pumpUntil([&] { return logOf("notifications").size() == static_cast<size_t>(category + 1); }));
    EXPECT_NE(logOf("notifications").back().find("\"body\": \"" + bodies[category] + "\""), std::string::npos)
        << logOf("notifications").back();
  }
}

// Without a notification service the bus refuses the call: a line in the diagnostic log.
TEST_F(SessionTest, ARefusedNotificationLeavesADiagnosticLine) {
  startSession({});
  startServer();
  set("IntervalQuote", "10");
  set("SelectQuote", "0");
  zorvikpass();
  ASSERT_TRUE(pumpUntil([&] {
    return readFile(driveC + "/Zorvik/Zorvik.log").find("Notify refused: org.freedesktop.DBus.Error.ServiceUnknown") !=
           std::string::npos;
  })) << readFile(driveC + "/Zorvik/Zorvik.log");
}

TEST_F(SessionTest, NotifyZeroAndAWindowInViewShowNothing) {
  startSession({"notifications"});
  startServer();
  set("IntervalQuote", "10");
  set("SelectQuote", "0");
  mclogecho = 0;  // as with a window: it is on the screen
  zorvikpass();
  mclogecho = 1;
  sessionstop();
  set("Notify", "0");
  sessionstart();
  DosFakeClockAdvanceMs(10 * 60000);
  zorvikpass();
  pumpFor(300);
  EXPECT_TRUE(logOf("notifications").empty());
}

TEST_F(SessionTest, TheTrayItemItsMenuAndItsClick) {
  startSession({"watcher"});
  startServer();
  set("SelectQuote", "0");
  ASSERT_TRUE(pumpUntil([&] { return !logOf("watcher").empty(); }));
  ASSERT_TRUE(pumpUntil([] { return SesTrayPresent() == TRUE; }));
  std::string reg = logOf("watcher")[0];
  for (const char *part : {"\"registered\": \"org.kde.StatusNotifierItem-", "\"Title\": \"Zorvik\"",
                           "\"Id\": \"zorvik\"", "\"Category\": \"ApplicationStatus\"", "\"Status\": \"Active\"",
                           "\"Menu\": \"/MenuBar\"", "\"IconName\": \"zorvik\"", "\"ItemIsMenu\": false",
                           "\"children-display\": \"submenu\""})
    EXPECT_NE(reg.find(part), std::string::npos) << part << " in " << reg;
  // The icon's pixels: a square of 4 bytes a pixel.
  size_t at = reg.find("\"IconPixmap\": [[");
  ASSERT_NE(at, std::string::npos) << reg;
  int w = 0, h = 0, bytes = 0;
  ASSERT_EQ(sscanf(reg.c_str() + at, "\"IconPixmap\": [[%d, %d, %d]]", &w, &h, &bytes), 3);
  EXPECT_GT(w, 0);
  EXPECT_EQ(bytes, w * h * 4);
  EXPECT_NE(reg.find("\"menu\": [[" + std::to_string(IDM_GETNEWQUOTE) +
                     ", \"Get New Quote\"], [3, \"Previous Quote\"], [2, \"Previous Picture\"], [" +
                     std::to_string(IDM_FILE_CONFIGURE) + ", \"Configure Zorvik\\u2026\"], [1, \"Show/Hide\"], [" +
                     std::to_string(IDM_FILE_EXIT) + ", \"Exit\"]]"),
            std::string::npos)
      << reg;

  // Get New Quote does what the window's command does: a quote from the server.
  mark();
  ASSERT_TRUE(command("watcher", "click " + std::to_string(IDM_GETNEWQUOTE)));
  ASSERT_TRUE(pumpUntil([&] { return has(lines(), "New Quote Available."); }));
  // The tooltip is the last activity line.
  ASSERT_TRUE(command("watcher", "tooltip"));
  EXPECT_EQ(logOf("watcher").back(), "{\"tooltip\": \"New Quote Available.\"}");
  // Configure Zorvik… opens the configuration dialog, as the window's command does.
  HWND configure = 0;
  pm::headless::script([&] {
    configure = pm::headless::findTopLevel(IDD_CONFIGURE);
    if (configure) WinDismissDlg(configure, DID_CANCEL);
  });
  ASSERT_TRUE(command("watcher", "click " + std::to_string(IDM_FILE_CONFIGURE)));
  ASSERT_TRUE(pumpUntil([&] { return configure != 0; }));

  // A click on the icon hides the window and the next one shows it.
  ASSERT_TRUE(WinIsWindowVisible(hwndMainFrame));
  ASSERT_TRUE(command("watcher", "activate"));
  ASSERT_TRUE(pumpUntil([] { return !WinIsWindowVisible(hwndMainFrame); }));
  ASSERT_TRUE(command("watcher", "click 1"));
  ASSERT_TRUE(pumpUntil([] { return WinIsWindowVisible(hwndMainFrame) == TRUE; }));

  // With CloseToTray the window's close hides it; Exit still ends the program.
  set("CloseToTray", "1");
  WinSendMsg(hwndMain, WM_CLOSE, MPVOID, MPVOID);
  EXPECT_FALSE(WinIsWindowVisible(hwndMainFrame));
  QMSG q;
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) EXPECT_NE(q.msg, static_cast<ULONG>(WM_QUIT));
  ASSERT_TRUE(command("watcher", "click " + std::to_string(IDM_FILE_EXIT)));
  bool quit = false;
  ASSERT_TRUE(pumpUntil([&] {
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
      if (q.msg == WM_QUIT) quit = true;
      else WinDispatchMsg(hab, &q);
    }
    return quit;
  }));
}

// Previous Quote and Previous Picture go back through the history, as --previous does.
TEST_F(SessionTest, TheTraysStepsBackThroughTheHistory) {
  startSession({"watcher"});
  ASSERT_TRUE(pumpUntil([] { return SesTrayPresent() == TRUE; }));
  historyrecord(0, nullptr, "An earlier quote", "Wisdom");
  historyrecord(0, nullptr, "The quote now", "Wisdom");
  mark();
  ASSERT_TRUE(command("watcher", "click 3"));
  ASSERT_TRUE(pumpUntil([&] { return has(lines(), " is back (Wisdom)."); }));
  EXPECT_EQ(pane(), "An earlier quote");
  ASSERT_TRUE(command("watcher", "click 3"));
  ASSERT_TRUE(pumpUntil([&] { return has(lines(), "There is no earlier Quote to go back to."); }));
  ASSERT_TRUE(command("watcher", "click 2"));
  ASSERT_TRUE(pumpUntil([&] { return has(lines(), "There is no earlier Background to go back to."); }));
  // Not while a fetch is under way.
  handlingtimer(1);
  ASSERT_TRUE(command("watcher", "click 3"));
  ASSERT_TRUE(pumpUntil([&] { return has(lines(), "A fetch is under way: try the step back again when it has ended."); }));
  handlingtimer(0);
}

TEST_F(SessionTest, WithoutCloseToTrayOrWithoutATrayTheCloseEndsTheProgram) {
  startSession({});  // no watcher: no tray
  set("CloseToTray", "1");
  EXPECT_FALSE(sessionclosetotray());
}

// A panel started after the client, one started again, and a watcher that refuses the
// first registration while it comes up: the item is registered with each, and a close
// hides the window only while the item is taken.
TEST_F(SessionTest, TheTrayItemFindsAWatcherThatComesLateRestartsOrRefusesAtFirst) {
  startSession({});
  set("CloseToTray", "1");
  ASSERT_TRUE(buses.standin("watcher"));
  ASSERT_TRUE(pumpUntil([] { return SesTrayPresent() == TRUE; }));
  ASSERT_TRUE(pumpUntil([&] { return has(logOf("watcher"), "\"registered\""); }));
  EXPECT_TRUE(sessionclosetotray());

  buses.stopStandin("watcher");
  ASSERT_TRUE(pumpUntil([] { return SesTrayPresent() == FALSE; }));
  EXPECT_FALSE(sessionclosetotray());

  ASSERT_TRUE(buses.standin("refusingwatcher"));
  ASSERT_TRUE(pumpUntil([&] { return has(logOf("refusingwatcher"), "\"refused\""); }));
  pumpFor(200);
  EXPECT_FALSE(SesTrayPresent());
  EXPECT_FALSE(sessionclosetotray()) << "no tray item: a close ends the program";
  // Registered again after a short delay.
  DosFakeClockAdvanceMs(1000);
  ASSERT_TRUE(pumpUntil([] { return SesTrayPresent() == TRUE; }));
  ASSERT_TRUE(pumpUntil([&] { return has(logOf("refusingwatcher"), "\"registered\""); }));
  EXPECT_TRUE(sessionclosetotray());
}

TEST_F(SessionTest, APassWithinSecondsOfWakingFromSleep) {
  startSession({"logind", "forger"});
  startServer();
  set("IntervalQuote", "10");
  set("SelectQuote", "0");
  // Due, but the minute's tick has not come (the fake clock stands still).
  set("TimeQuote", std::to_string(timenow() - 11));
  pumpFor(200);  // the client has learned who logind is
  mark();
  // Another connection sending logind's signal is not believed.
  ASSERT_TRUE(command("forger", "wake"));
  pumpFor(500);
  EXPECT_TRUE(lines().empty());
  ASSERT_TRUE(command("logind", "wake"));
  auto woke = std::chrono::steady_clock::now();
  std::vector<std::string> seen;
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto &l : lines()) seen.push_back(l);
    return has(seen, "Event ended: Quote");
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - woke, std::chrono::seconds(10));
  EXPECT_TRUE(has(seen, "New Quote Available."));
}

TEST_F(SessionTest, AMeteredConnectionLeavesPicturesAndSoundsForLater) {
  startSession({"nm", "forger"});
  startServer();
  setenv("ZORVIK_BACKGROUND_COMMAND", "true %f", 1);
  set("BackgroundPerMonitor", "0");
  for (const char *item : {"Quote", "Background", "Randomsound"}) {
    set(std::string("Interval") + item, "10");
    set(std::string("Select") + item, "0");
  }
  struct Case {
    const char *what;
    int metered;             // NetworkManager's Metered
    const char *onMetered;   // the key, "" for missing
    bool held;
  } cases[] = {
      // The hold is said once until the connection is no longer metered (or the item
      // fetched): between two holds, a pass that fetches.
      {"yes", 1, "", true},         {"no", 2, "", false},      {"guessed yes", 3, "", true},
      {"guessed no", 4, "", false}, {"unknown", 0, "", false}, {"yes, OnMetered=fetch", 1, "fetch", false},
      {"yes, OnMetered=skip", 1, "skip", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(command("nm", "metered " + std::to_string(c.metered)));
    pumpFor(100);
    set("OnMetered", c.onMetered);
    for (const char *item : {"Quote", "Background", "Randomsound"}) set(std::string("Time") + item, "0");
    mark();
    zorvikpass();
    std::vector<std::string> got = lines();
    EXPECT_TRUE(has(got, "New Quote Available.")) << "quotes are small: always fetched";
    EXPECT_EQ(has(got, "Metered connection: Background not fetched."), c.held);
    EXPECT_EQ(has(got, "Metered connection: Randomsound not fetched."), c.held);
    EXPECT_EQ(has(got, "Event triggered: Background"), !c.held);
    // A held item stays due.
    EXPECT_EQ(cfg("TimeBackground") == "0", c.held);
  }
  // With FavouritesShare above 0 a held picture is a favourite instead, which counts as
  // the item's trigger; a held item without favourites stays due, and nothing more is said.
  std::filesystem::create_directories(driveC + "/Zorvik/favourites/Background");
  writeFile(driveC + "/Zorvik/favourites/Background/20261201-080000.bmp", "BM kept");
  set("FavouritesShare", "1");
  set("OnMetered", "");
  ASSERT_TRUE(command("nm", "metered 1"));
  ASSERT_TRUE(pumpUntil([] { return SesMetered() == TRUE; }));
  for (const char *item : {"Quote", "Background", "Randomsound"}) set(std::string("Time") + item, "0");
  mark();
  zorvikpass();
  std::vector<std::string> held = lines();
  EXPECT_TRUE(has(held, "Pictures and sounds wait (Metered connection): a favourite Background is shown."));
  EXPECT_FALSE(has(held, "Randomsound"));  // its hold was said before, and it has no favourite
  EXPECT_NE(cfg("TimeBackground"), "0");
  EXPECT_EQ(cfg("TimeRandomsound"), "0");
  set("FavouritesShare", "0");
  // Only NetworkManager is believed.
  ASSERT_TRUE(command("nm", "metered 2"));
  ASSERT_TRUE(command("forger", "metered 1"));
  pumpFor(300);
  EXPECT_FALSE(SesMetered());
  // A command of the user's always fetches.
  ASSERT_TRUE(command("nm", "metered 1"));
  ASSERT_TRUE(pumpUntil([] { return SesMetered() == TRUE; }));
  mark();
  EXPECT_EQ(zorviktrigger(1), 0);
  EXPECT_TRUE(has(lines(), "New background picture has been loaded."));
}

// A held item stays due, and every minute's pass finds it so: the hold is said once for
// each item, and again only after the item was fetched.
TEST_F(SessionTest, AMeteredConnectionIsSaidOnceForEachItem) {
  startSession({"nm"});
  startServer();
  setenv("ZORVIK_BACKGROUND_COMMAND", "true %f", 1);
  set("BackgroundPerMonitor", "0");
  for (const char *item : {"Background", "Randomsound"}) {
    set(std::string("Interval") + item, "10");
    set(std::string("Select") + item, "0");
  }
  auto count = [](const std::vector<std::string> &lines, const std::string &line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  auto passes = [&](int n) {
    mark();
    std::vector<std::string> seen;
    for (int i = 0; i < n; i++) {
      DosFakeClockAdvanceMs(60000);
      zorvikpass();
      for (const auto &l : lines()) seen.push_back(l);
    }
    return seen;
  };
  ASSERT_TRUE(command("nm", "metered 1"));
  ASSERT_TRUE(pumpUntil([] { return SesMetered() == TRUE; }));
  std::vector<std::string> seen = passes(3);
  EXPECT_EQ(count(seen, "Metered connection: Background not fetched."), 1);
  EXPECT_EQ(count(seen, "Metered connection: Randomsound not fetched."), 1);
  // No longer metered: both are fetched; metered again, the hold is said again, once.
  ASSERT_TRUE(command("nm", "metered 2"));
  ASSERT_TRUE(pumpUntil([] { return SesMetered() == FALSE; }));
  seen = passes(1);
  EXPECT_EQ(count(seen, "Event triggered: Background"), 1);
  ASSERT_TRUE(command("nm", "metered 1"));
  ASSERT_TRUE(pumpUntil([] { return SesMetered() == TRUE; }));
  DosFakeClockAdvanceMs(10 * 60000);
  seen = passes(3);
  EXPECT_EQ(count(seen, "Metered connection: Background not fetched."), 1);
  EXPECT_EQ(count(seen, "Metered connection: Randomsound not fetched."), 1);
}

// The built client's one pass, as cron runs it: on a metered connection it leaves the
// picture for later and notifies the quote; --trigger fetches the picture all the same
// and notifies nothing; a NetworkManager that does not answer holds the pass no longer
// than its bound (it would answer "metered" when it wakes).
TEST_F(SessionTest, APassFromCronHonoursTheMeteredConnectionAndNotifies) {
  startSession({"notifications", "nm"});
  sessionstop();  // the client under test is the built program
  startServer();
  setenv("ZORVIK_BACKGROUND_COMMAND", "true %f", 1);
  set("BackgroundPerMonitor", "0");
  for (const char *item : {"Quote", "Background"}) {
    set(std::string("Interval") + item, "10");
    set(std::string("Select") + item, "0");
  }
  auto run = [&](const char *arg1, const char *arg2) {
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(hostPath("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      execl(ZORVIK_BIN, ZORVIK_BIN, arg1, arg2, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return readFile(hostPath("run.out"));
  };
  set("MServerID", "127.0.0.1");
  set("Port", std::to_string(server->port()));
  ASSERT_TRUE(command("nm", "metered 1"));
  std::string out = run("--trigger", "Background");
  EXPECT_NE(out.find("New background picture has been loaded."), std::string::npos) << out;
  out = run("--pass", nullptr);
  EXPECT_NE(out.find("Metered connection: Background not fetched."), std::string::npos) << out;
  EXPECT_EQ(out.find("Event triggered: Background"), std::string::npos) << out;
  EXPECT_NE(out.find("New Quote Available."), std::string::npos) << out;
  // The pass's quote is the first notification: the trigger gave none.
  ASSERT_TRUE(pumpUntil([&] { return !logOf("notifications").empty(); }));
  EXPECT_NE(logOf("notifications")[0].find("\"summary\": \"Zorvik\""), std::string::npos);
  EXPECT_EQ(logOf("notifications")[0].find("background picture"), std::string::npos) << logOf("notifications")[0];

  ASSERT_TRUE(command("nm", "freeze 20"));
  out = run("--pass", nullptr);
  EXPECT_NE(out.find("Event triggered: Background"), std::string::npos) << out;
}

// Power saver holds pictures and sounds as a metered connection does: said once for each
// item until the profile changes (or the item is fetched), OnPowerSaver=fetch lets them
// come, quotes always come, and only the daemon is believed.
TEST_F(SessionTest, PowerSaverLeavesPicturesAndSoundsForLater) {
  startSession({"power", "forger"});
  startServer();
  setenv("ZORVIK_BACKGROUND_COMMAND", "true %f", 1);
  set("BackgroundPerMonitor", "0");
  for (const char *item : {"Quote", "Background", "Randomsound"}) {
    set(std::string("Interval") + item, "10");
    set(std::string("Select") + item, "0");
  }
  auto count = [](const std::vector<std::string> &lines, const std::string &line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  struct Case {
    const char *profile;       // ActiveProfile
    const char *onPowerSaver;  // the key, "" for missing
    bool held;
  } cases[] = {
      {"power-saver", "", true},       {"balanced", "", false},          {"performance", "", false},
      {"power-saver", "fetch", false}, {"power-saver", "FETCH", false},  {"power-saver", "skip", true},
      {"balanced", "skip", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " OnPowerSaver=" + c.onPowerSaver);
    ASSERT_TRUE(command("power", std::string("profile ") + c.profile));
    bool saver = std::string(c.profile) == "power-saver";
    ASSERT_TRUE(pumpUntil([&] { return (SesPowerSaver() == TRUE) == saver; }));
    set("OnPowerSaver", c.onPowerSaver);
    for (const char *item : {"Quote", "Background", "Randomsound"}) set(std::string("Time") + item, "0");
    // Three passes: the hold is said once.
    mark();
    std::vector<std::string> seen;
    for (int pass = 0; pass < 3; pass++) {
      DosFakeClockAdvanceMs(60000);
      zorvikpass();
      for (const auto &l : lines()) seen.push_back(l);
    }
    EXPECT_EQ(count(seen, "New Quote Available."), 1) << "quotes are small: always fetched";
    EXPECT_EQ(count(seen, "Power saver: Background not fetched."), c.held ? 1 : 0);
    EXPECT_EQ(count(seen, "Power saver: Randomsound not fetched."), c.held ? 1 : 0);
    EXPECT_EQ(count(seen, "Event triggered: Background"), c.held ? 0 : 1);
    EXPECT_FALSE(has(seen, "Metered connection"));
    // A held item stays due.
    EXPECT_EQ(cfg("TimeBackground") == "0", c.held);
  }
  // With FavouritesShare above 0 a held picture is a favourite instead, with a line that
  // says why.
  std::filesystem::create_directories(driveC + "/Zorvik/favourites/Background");
  writeFile(driveC + "/Zorvik/favourites/Background/20261201-080000.bmp", "BM kept");
  set("FavouritesShare", "1");
  set("OnPowerSaver", "");
  ASSERT_TRUE(command("power", "profile power-saver"));
  ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == TRUE; }));
  set("TimeBackground", "0");
  mark();
  zorvikpass();
  EXPECT_TRUE(has(lines(), "Pictures and sounds wait (Power saver): a favourite Background is shown."));
  EXPECT_NE(cfg("TimeBackground"), "0");
  set("FavouritesShare", "0");
  // Only the daemon is believed.
  ASSERT_TRUE(command("power", "profile balanced"));
  ASSERT_TRUE(command("forger", "profile power-saver"));
  pumpFor(300);
  EXPECT_FALSE(SesPowerSaver());
  // A command of the user's always fetches.
  ASSERT_TRUE(command("power", "profile power-saver"));
  ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == TRUE; }));
  mark();
  EXPECT_EQ(zorviktrigger(1), 0);
  EXPECT_TRUE(has(lines(), "New background picture has been loaded."));
  // The daemon gone: no longer power saver.
  buses.stopStandin("power");
  ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == FALSE; }));
}

// Daemons of other kinds: an older one (only net.hadess.PowerProfiles), one whose
// profile is a number, one that owns the name and serves no object, and none; each
// comes after the client, and the older one is followed when it goes.
TEST_F(SessionTest, ThePowerProfileOfAnOlderDaemonAndOfDaemonsThatAnswerGarbage) {
  startSession({"nm"});
  struct Case {
    const char *role;
    const char *profile;  // the profile command's argument; "" for none
    bool saver;
  } cases[] = {
      {"powerold", "power-saver", true}, {"powergarbage", "1", false}, {"powerempty", "", false},
      {"power", "turbo", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.role);
    ASSERT_TRUE(buses.standin(c.role));
    if (*c.profile) {
      ASSERT_TRUE(command(c.role, std::string("profile ") + c.profile));
    }
    if (c.saver) {
      ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == TRUE; }));
    } else {
      pumpFor(300);
      EXPECT_FALSE(SesPowerSaver());
    }
    buses.stopStandin(c.role);
    ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == FALSE; }));
  }
  // The newer name is asked while it has an owner: one that serves no object leaves an
  // older daemon unasked, and when it goes the older is asked.
  ASSERT_TRUE(buses.standin("powerold"));
  ASSERT_TRUE(command("powerold", "profile power-saver"));
  ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == TRUE; }));
  ASSERT_TRUE(buses.standin("powerempty"));
  ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == FALSE; }));
  buses.stopStandin("powerempty");
  ASSERT_TRUE(pumpUntil([] { return SesPowerSaver() == TRUE; }));
}

// The built client's one pass under power saver: pictures wait, --trigger fetches; an
// older daemon is asked when the newer name has no owner; a daemon that answers garbage
// or not at all (NetworkManager neither) holds nothing and the pass no longer than its
// bound.
TEST_F(SessionTest, APassFromCronHonoursThePowerSaver) {
  startSession({"nm", "power"});
  sessionstop();  // the client under test is the built program
  startServer();
  setenv("ZORVIK_BACKGROUND_COMMAND", "true %f", 1);
  set("BackgroundPerMonitor", "0");
  set("IntervalBackground", "10");
  set("SelectBackground", "0");
  set("MServerID", "127.0.0.1");
  set("Port", std::to_string(server->port()));
  auto run = [&](const char *arg1, const char *arg2) {
    set("TimeBackground", "0");
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(hostPath("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      execl(ZORVIK_BIN, ZORVIK_BIN, arg1, arg2, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return readFile(hostPath("run.out"));
  };
  ASSERT_TRUE(command("power", "profile power-saver"));
  std::string out = run("--pass", nullptr);
  EXPECT_NE(out.find("Power saver: Background not fetched."), std::string::npos) << out;
  EXPECT_EQ(out.find("Event triggered: Background"), std::string::npos) << out;
  out = run("--trigger", "Background");
  EXPECT_NE(out.find("New background picture has been loaded."), std::string::npos) << out;
  set("OnPowerSaver", "fetch");
  out = run("--pass", nullptr);
  EXPECT_NE(out.find("Event triggered: Background"), std::string::npos) << out;
  set("OnPowerSaver", "");

  buses.stopStandin("power");
  ASSERT_TRUE(buses.standin("powerold"));
  ASSERT_TRUE(command("powerold", "profile power-saver"));
  out = run("--pass", nullptr);
  EXPECT_NE(out.find("Power saver: Background not fetched."), std::string::npos) << out;
  buses.stopStandin("powerold");

  ASSERT_TRUE(buses.standin("powergarbage"));
  out = run("--pass", nullptr);
  EXPECT_NE(out.find("Event triggered: Background"), std::string::npos) << out;
  buses.stopStandin("powergarbage");

  // Both services asleep: one bound for both (a second each would be two).
  ASSERT_TRUE(buses.standin("power"));
  ASSERT_TRUE(command("power", "profile power-saver"));
  ASSERT_TRUE(command("power", "freeze 20"));
  ASSERT_TRUE(command("nm", "freeze 20"));
  auto start = std::chrono::steady_clock::now();
  out = run("--pass", nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(out.find("Event triggered: Background"), std::string::npos) << out;
}

// A few seconds after NetworkManager's State becomes 70 (connected globally) after a
// lower one, a pass runs in which the items whose last fetch failed are due; at most one
// such pass a minute (a return within the minute brings its pass when the minute is
// over), none for the first State or a State that stays 70, none when the network went
// again before the pass, and a forger's State is not believed.
TEST_F(SessionTest, APassSecondsAfterTheNetworkComesBack) {
  startSession({"nm", "forger"});  // NetworkManager's State is 70 from the start
  setenv("ZORVIK_BACKGROUND_COMMAND", "true %f", 1);
  set("BackgroundPerMonitor", "0");
  for (const char *item : {"Quote", "Background"}) {
    set(std::string("Interval") + item, "10");
    set(std::string("Select") + item, "0");
  }
  // Both come; then the picture fails (no server). Neither is due for ten minutes.
  startServer();
  zorvikpass();
  noServer();
  set("TimeBackground", "0");
  mark();
  zorvikpass();
  std::vector<std::string> seen = lines();
  ASSERT_TRUE(has(seen, "Event ended: Background"));
  ASSERT_FALSE(has(seen, "New background picture has been loaded."));
  ASSERT_FALSE(has(seen, "Event triggered: Quote"));
  startServer();
  // Seconds of the fake clock, pumping; what was logged meanwhile.
  auto after = [&](int seconds) {
    mark();
    DosFakeClockAdvanceMs(seconds * 1000);
    std::vector<std::string> seen;
    pumpUntil([&] {
      for (const auto &l : lines()) seen.push_back(l);
      return has(seen, "Event ended: Background");
    });
    return seen;
  };
  auto quietly = [&](int seconds) {
    mark();
    DosFakeClockAdvanceMs(seconds * 1000);
    pumpFor(300);
    return lines();
  };
  // NetworkManager's State, once the client has it.
  auto state = [&](int n) {
    ASSERT_TRUE(command("nm", "state " + std::to_string(n)));
    ASSERT_TRUE(pumpUntil([&] { return (SesNetworkDown() == TRUE) == (n < 70); }));
  };
  // A State that stays 70, a forger's, and a return that is gone again before the pass.
  state(70);
  ASSERT_TRUE(command("forger", "state 20"));
  ASSERT_TRUE(command("forger", "state 70"));
  pumpFor(100);
  state(20);
  state(70);
  state(40);
  EXPECT_TRUE(quietly(10).empty());
  // Back: the failed picture comes, the quote that came is not due.
  state(70);
  seen = quietly(1);
  EXPECT_TRUE(seen.empty()) << "a few seconds later, not at once";
  seen = after(9);
  EXPECT_TRUE(has(seen, "The network is back: what could not be fetched is fetched now."));
  EXPECT_TRUE(has(seen, "New background picture has been loaded."));
  EXPECT_FALSE(has(seen, "Event triggered: Quote"));
  // A second return within the minute: no pass now, one when the minute is over.
  noServer();
  set("TimeBackground", "0");
  mark();
  zorvikpass();  // fails again
  ASSERT_TRUE(has(lines(), "Event ended: Background"));
  startServer();
  state(20);
  state(70);
  EXPECT_TRUE(quietly(10).empty());
  seen = after(55);
  EXPECT_TRUE(has(seen, "New background picture has been loaded."));
}

TEST_F(SessionTest, WithoutAnyBusNothingIsShownAndNothingWaits) {
  // The fixture points both buses at sockets that are not there.
  auto start = std::chrono::steady_clock::now();
  sessionstart();
  EXPECT_FALSE(SesNotify("Zorvik", "text", ""));
  EXPECT_FALSE(SesMetered());
  EXPECT_FALSE(SesTrayPresent());
  startServer();
  set("IntervalQuote", "10");
  set("SelectQuote", "0");
  zorvikpass();
  EXPECT_TRUE(has(lines(), "New Quote Available."));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The built client, headless, with both buses and their services there: no processor
// time at all over 20 seconds of idling.
TEST_F(SessionTest, TheIdleClientUsesNoProcessorWithTheBusesConnected) {
  startSession({"notifications", "watcher", "logind", "nm", "power"});
  sessionstop();  // the client under test is the built program
  startServer();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(ZORVIK_BIN, ZORVIK_BIN, "--headless", "/Q", static_cast<char *>(nullptr));
    _exit(127);
  }
  // Started: the watcher has the tray item.
  for (int i = 0; i < 100 && logOf("watcher").empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(logOf("watcher").empty()) << "the client never registered its tray item";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long before = procCpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  long after = procCpuTicks(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(after - before, 0) << "clock ticks of processor time while idle";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// The desktop's scheme from the Settings portal. A desktop that shows one picture at a
// time (here a command that records what it is given) gets, after a trigger with a
// selection for a dark desktop, the picture for the scheme now; a change of scheme shows
// the other kept picture without fetching, with one line; only the portal is believed,
// an answer that is no scheme counts as light with a diagnostic line, and a portal that
// goes leaves the desktop light.
class SchemeTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A second picture category, "Dark" (the list is Dark, Halves, None).
    std::string ppm = "P6\n64 48\n255\n";
    for (int i = 0; i < 64 * 48; i++) ppm += std::string("\x20\x20\x30", 3);
    writeFile(hostPath("dark.ppm"), ppm);
    std::filesystem::create_directories(content + "/pictures/Dark");
    ASSERT_EQ(runProgram({"cjpeg", hostPath("dark.ppm")}, content + "/pictures/Dark/d.jpg"), 0);
    std::string setter = hostPath("setter");
    writeFile(setter, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$SETTER_LOG\"\n");
    chmod(setter.c_str(), 0755);
    setenv("SETTER_LOG", hostPath("setter.log").c_str(), 1);
    setenv("ZORVIK_BACKGROUND_COMMAND", (setter + " %f").c_str(), 1);
    set("BackgroundPerMonitor", "0");
    set("SelectBackground", "1");      // Halves
    set("SelectDarkBackground", "0");  // Dark
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    std::istringstream in(readFile(hostPath("setter.log")));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Which category the picture shown last came from.
  std::string lastShown() {
    std::vector<std::string> s = shown();
    if (s.empty()) return "nothing";
    std::string file = readFile(s.back());
    if (file == readFile(content + "/pictures/Halves/h.jpg")) return "Halves";
    if (file == readFile(content + "/pictures/Dark/d.jpg")) return "Dark";
    return "something else";
  }
  size_t count(const std::string &line) {
    std::vector<std::string> l = lines();
    return static_cast<size_t>(std::count(l.begin(), l.end(), line));
  }
  std::string diagnostics() { return readFile(driveC + "/Zorvik/Zorvik.log"); }
  static constexpr const char *kDark = "The desktop turned dark: the background picture kept for a dark desktop is shown.";
  static constexpr const char *kLight =
      "The desktop turned light: the background picture kept for a light desktop is shown.";
};

TEST_F(SchemeTest, AChangeOfSchemeShowsTheKeptPictureForIt) {
  startSession({"portal", "sessionforger"});
  startServer();
  ASSERT_TRUE(pumpUntil([&] { return has(logOf("portal"), "ReadOne"); }));
  EXPECT_FALSE(SesPrefersDark());
  EXPECT_EQ(zorviktrigger(1), 0);
  EXPECT_EQ(lastShown(), "Halves");  // light: no preference
  EXPECT_TRUE(fileExists(driveC + "/Zorvik/Backgrou.jpg"));
  EXPECT_TRUE(fileExists(driveC + "/Zorvik/Dark-Backgrou.jpg"));
  server.reset();  // nothing more is fetched
  mark();
  struct Step {
    const char *role, *cmd;
    const char *picture;  // shown afterwards
    const char *line;     // the one activity line, nullptr for none
  } steps[] = {
      {"portal", "scheme 1", "Dark", kDark},
      {"portal", "scheme 1", "Dark", nullptr},           // no change
      {"sessionforger", "scheme 2", "Dark", nullptr},    // not the portal
      {"portal", "scheme 2", "Halves", kLight},
      {"portal", "scheme 1", "Dark", kDark},
      {"portal", "scheme 0", "Halves", kLight},          // no preference is light
      {"portal", "scheme 1", "Dark", kDark},
      {"portal", "scheme 7", "Halves", kLight},          // garbage
      {"portal", "scheme 1", "Dark", kDark},
      {"portal", "scheme s:dark", "Halves", kLight},     // garbage
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(std::string(s.role) + " " + s.cmd);
    size_t before = shown().size();
    mark();
    ASSERT_TRUE(command(s.role, s.cmd));
    if (s.line) {
      ASSERT_TRUE(pumpUntil([&] { return shown().size() == before + 1; }));
    } else {
      pumpFor(300);
      EXPECT_EQ(shown().size(), before);
    }
    EXPECT_EQ(lastShown(), s.picture);
    std::vector<std::string> l = lines();
    EXPECT_EQ(l, s.line ? std::vector<std::string>{s.line} : std::vector<std::string>{});
  }
  EXPECT_NE(diagnostics().find("The Settings portal's SettingChanged of org.freedesktop.appearance color-scheme gave "
                               "the number 7: the desktop counts as light."),
            std::string::npos)
      << diagnostics();
  EXPECT_NE(diagnostics().find("color-scheme gave a value of type s: the desktop counts as light."), std::string::npos);
  // The portal goes while dark: light.
  ASSERT_TRUE(command("portal", "scheme 1"));
  ASSERT_TRUE(pumpUntil([&] { return lastShown() == "Dark"; }));
  buses.stopStandin("portal");
  ASSERT_TRUE(pumpUntil([&] { return lastShown() == "Halves"; }));
  EXPECT_FALSE(SesPrefersDark());
}

// Older portals have Read only (its answer a variant in a variant); a portal that answers
// garbage from the start leaves the desktop light with a diagnostic line; without a
// portal the desktop is light and nothing is said.
TEST_F(SchemeTest, OlderPortalsGarbageAndNoPortal) {
  ASSERT_TRUE(buses.start(root));
  ASSERT_TRUE(buses.standin("oldportal"));
  ASSERT_TRUE(command("oldportal", "scheme 1"));
  sessionstart();
  ASSERT_TRUE(pumpUntil([] { return SesPrefersDark() == TRUE; }));
  // Its ReadOne is refused by the bus library (UnknownMethod) before the stand-in sees it.
  EXPECT_EQ(logOf("oldportal"), (std::vector<std::string>{"{\"read\": \"Read\"}"}));
  ASSERT_TRUE(command("oldportal", "scheme 2"));
  ASSERT_TRUE(pumpUntil([] { return SesPrefersDark() == FALSE; }));
  sessionstop();
  buses.stopStandin("oldportal");

  ASSERT_TRUE(buses.standin("garbageportal"));
  sessionstart();
  ASSERT_TRUE(pumpUntil([&] { return has(logOf("garbageportal"), "ReadOne"); }));
  ASSERT_TRUE(pumpUntil([&] {
    return diagnostics().find("The Settings portal's ReadOne of org.freedesktop.appearance color-scheme gave a value "
                              "of type s: the desktop counts as light.") != std::string::npos;
  })) << diagnostics();
  EXPECT_FALSE(SesPrefersDark());
  ASSERT_TRUE(command("garbageportal", "scheme 1"));  // well-formed now
  ASSERT_TRUE(pumpUntil([] { return SesPrefersDark() == TRUE; }));
  sessionstop();
  buses.stopStandin("garbageportal");

  std::string before = diagnostics();
  sessionstart();
  pumpFor(300);
  EXPECT_FALSE(SesPrefersDark());
  EXPECT_EQ(diagnostics(), before);
}

// A pass run from cron, and a trigger run without a client to hand it to, ask the portal
// once: the picture for the scheme now is shown, and a portal's answer that is no scheme
// is told in the diagnostic log (the picture is the light one).
TEST_F(SchemeTest, APassAndATriggerShowThePictureForTheSchemeNow) {
  startSession({"portal"});
  sessionstop();  // the client under test is the built program
  startServer();
  set("IntervalBackground", "10");
  set("MServerID", "127.0.0.1");
  set("Port", std::to_string(server->port()));
  ASSERT_TRUE(command("portal", "scheme 1"));
  const std::string garbled = "The Settings portal's ReadOne of org.freedesktop.appearance color-scheme gave a value "
                              "of type s: the desktop counts as light.";
  auto told = [&] {
    std::string d = diagnostics();
    size_t n = 0;
    for (size_t at = d.find(garbled); at != std::string::npos; at = d.find(garbled, at + 1)) n++;
    return n;
  };
  bool garbage = false;
  struct Run {
    std::vector<const char *> args;
    const char *portal;  // the stand-in that owns the portal's name
    const char *shown;
    bool told;
  };
  const Run runs[] = {
      {{"--trigger", "Background"}, "portal", "Dark", false},
      {{"--pass"}, "portal", "Dark", false},
      {{"--trigger", "Background"}, "garbageportal", "Halves", true},
      {{"--pass"}, "garbageportal", "Halves", true},
  };
  for (const Run &r : runs) {
    SCOPED_TRACE(std::string(r.args[0]) + " with " + r.portal);
    if (std::string(r.portal) == "garbageportal" && !garbage) {
      buses.stopStandin("portal");
      ASSERT_TRUE(buses.standin("garbageportal"));
      garbage = true;
    }
    set("TimeBackground", "0");  // due for the pass
    writeFile(hostPath("setter.log"), "");
    size_t toldBefore = told();
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(hostPath("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      execl(ZORVIK_BIN, ZORVIK_BIN, r.args[0], r.args.size() > 1 ? r.args[1] : nullptr, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(lastShown(), r.shown) << readFile(hostPath("run.out"));
    EXPECT_EQ(told() - toldBefore, r.told ? 1u : 0u) << diagnostics();
  }
}

}  // namespace

