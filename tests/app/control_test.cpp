// The commands on one item and the running client: zorvik --trigger, --previous, --keep
// and --never-again run by the built program while a client serves org.zorvik.Client on a private
// session bus (the client of the test process, or the built client), and without one;
// the bus interface's usage answers, the timer hold, a caller of another user, a client
// that does not answer, a second client, and the signal Changed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/control.h"
#include "app/desktopsession.h"
#include "app/yield.h"
#include "history/history.h"
#include "platform/session/session.h"
#include "tests/ops/opstest.h"
#include "tests/support/bus.h"

extern char **environ;

namespace {

class ControlTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(buses.start(root));
    ASSERT_TRUE(buses.standin("clientwatch"));
  }
  void TearDown() override {
    sessionstop();
    OpsTest::TearDown();
  }
  // The test's own client serves the commands, once it owns the name.
  void serve() {
    sessionstart();
    ASSERT_TRUE(ownerBecomes(getpid()));
  }
  static void pump() {
    WinWaitMsgFds(hab, nullptr, 0, DosQuerySysMsec() + 10);
    pm::headless::dispatchPending();
  }
  void pumpFor(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) pump();
  }
  bool pumpUntil(const std::function<bool()> &done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pump();
    }
    return true;
  }
  // The stand-in's last line after cmd.
  std::string watch(const std::string &cmd) {
    if (!buses.command("clientwatch", cmd, pump)) return "<no answer>";
    std::vector<std::string> l = buses.log("clientwatch");
    return l.empty() ? "" : l.back();
  }
  bool ownerBecomes(long pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (watch("owner") != "{\"owner\": " + std::to_string(pid) + "}") {
      if (std::chrono::steady_clock::now() > until) return false;
      pumpFor(20);
    }
    return true;
  }
  std::vector<std::string> changes() {
    std::vector<std::string> c;
    for (const auto &l : buses.log("clientwatch"))
      if (l.rfind("{\"changed\"", 0) == 0) c.push_back(l);
    return c;
  }
  struct Run {
    bool elsewhere = false;  // in an empty folder and drive C of its own: no work of its own could succeed
    bool nobody = false;     // as the user nobody
    bool pumping = true;     // the test's client is served meanwhile
    std::string output = "";  // where its standard output and error go: FILE.out, FILE.err ("": out, err)
    std::string program = ZORVIK_BIN;
  };
  pid_t spawn(std::vector<std::string> args, const Run &how) {
    args.insert(args.begin(), how.program);
    if (how.nobody) args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) env.push_back(*e);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string other = hostPath("elsewhere");
    if (how.elsewhere) {
      std::filesystem::create_directories(other + "/cwd");
      std::filesystem::create_directories(other + "/drive_c");
      posix_spawn_file_actions_addchdir_np(&fa, (other + "/cwd").c_str());
      env.push_back("ZORVIK_DRIVE_C=" + other + "/drive_c");
    }
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string outFile = hostPath(how.output.empty() ? "out" : how.output + ".out"),
                errFile = hostPath(how.output.empty() ? "err" : how.output + ".err");
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // Runs the built program to its end: its exit code, with out and err.
  int oneshot(const std::vector<std::string> &args, const Run &how) {
    pid_t pid = spawn(args, how);
    if (pid < 0) return -1;
    int status = 0;
    if (how.pumping) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          return -1;
        }
        pump();
      }
    } else if (waitpid(pid, &status, 0) != pid) {
      return -1;
    }
    out = readFile(hostPath("out"));
    err = readFile(hostPath("err"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int oneshot(const std::vector<std::string> &args) { return oneshot(args, Run()); }
  // The built client (headless) serving the bus, and a one-shot's `--trigger Quote` that
  // it carries out against a server that takes the connection and says nothing: returns
  // once the client has connected to that server.
  void startHeldTrigger(std::unique_ptr<FaultServer> *fault, pid_t *client, pid_t *trigger) {
    *fault = std::make_unique<FaultServer>([](int fd, FaultServer &s) { s.hold(fd); });
    set("MServerID", "127.0.0.1");
    set("Port", std::to_string((*fault)->port()));
    set("SelectQuote", "0");
    Run apart;
    apart.output = "client";
    *client = spawn({"--headless", "/Q"}, apart);
    ASSERT_GT(*client, 0);
    ASSERT_TRUE(ownerBecomes(*client));
    Run waiting;
    waiting.pumping = false;
    *trigger = spawn({"--trigger", "Quote"}, waiting);
    ASSERT_GT(*trigger, 0);
    for (int i = 0; i < 1000 && (*fault)->accepted() == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ((*fault)->accepted(), 1) << "the client never connected";
  }
  // The texts of out's activity lines (after "-" and a tab).
  std::vector<std::string> outLines() {
    std::vector<std::string> l;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = out.substr(at, end - at);
      size_t tab = line.find("-\t");
      if (tab != std::string::npos) l.push_back(line.substr(tab + 2));
    }
    return l;
  }
  std::string favourites() { return driveC + "/Zorvik/favourites/Quote"; }
  TestBuses buses;
  std::string out, err;
};

// No client on a live session bus, and no session bus at all: each command does its own
// work, with its own output and end code.
TEST_F(ControlTest, WithoutARunningClientEachCommandDoesTheWorkItself) {
  startServer();
  set("MServerID", "127.0.0.1");
  set("Port", std::to_string(server->port()));
  set("SelectQuote", "0");
  const std::string bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  for (const std::string &address : {bus, "unix:path=" + root + "/no-bus-here"}) {
    SCOPED_TRACE(address);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::filesystem::remove_all(driveC + "/Zorvik/history");
    std::filesystem::remove_all(favourites());
    // (A run of its own starts as a client does: the lines of its start come first.)
    EXPECT_EQ(oneshot({"--keep", "Quote"}), 1);
    EXPECT_EQ(outLines().back(), "There is no Quote to keep.") << out;
    EXPECT_EQ(oneshot({"--previous", "Quote"}), 1);
    EXPECT_EQ(outLines().back(), "There is no earlier Quote to go back to.") << out;
    EXPECT_EQ(oneshot({"--trigger", "Quote"}), 0) << out << err;
    EXPECT_NE(out.find("-\tNew Quote Available.\n"), std::string::npos) << out;
    EXPECT_EQ(oneshot({"--keep", "Quote"}), 0) << out;
    EXPECT_EQ(err, "");
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  EXPECT_TRUE(changes().empty());  // no client, no signal
}

// Run where no work of their own could succeed, the commands are the client's: its
// quote pane, history and favourites change, each change is a Changed signal, and the
// run prints what the client logged, as it would have printed it.
TEST_F(ControlTest, TheRunningClientCarriesOutEachCommand) {
  serve();
  startServer();
  set("SelectQuote", "0");
  Run elsewhere;
  elsewhere.elsewhere = true;

  mark();
  EXPECT_EQ(oneshot({"--trigger", "Quote"}, elsewhere), 0) << out << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("-\tNew Quote Available.\n"), std::string::npos) << out;
  EXPECT_EQ(outLines(), lines());
  EXPECT_TRUE(pane() == kQuotes[0] || pane() == kQuotes[1]) << pane();
  const std::string fetched = pane();
  ASSERT_TRUE(pumpUntil([&] { return changes().size() == 1; }));
  EXPECT_NE(changes()[0].find("[\"Quote\", \"" + driveC + "/Zorvik/history/Quote/"), std::string::npos)
      << changes()[0];

  historyrecord(0, nullptr, "An earlier quote", "Wisdom");
  historyrecord(0, nullptr, "The quote now", "Wisdom");
  mark();
  EXPECT_EQ(oneshot({"--previous", "quote"}, elsewhere), 0) << out << err;
  ASSERT_EQ(outLines().size(), 1u) << out;
  EXPECT_NE(outLines()[0].find(" is back (Wisdom)."), std::string::npos) << out;
  EXPECT_EQ(outLines(), lines());
  // The quote follows its line, as a run of its own prints it.
  EXPECT_EQ(out.substr(out.find('\n') + 1), "An earlier quote\n");
  EXPECT_EQ(pane(), "An earlier quote");
  ASSERT_TRUE(pumpUntil([&] { return changes().size() == 2; }));

  EXPECT_EQ(oneshot({"--keep", "Quote"}, elsewhere), 0) << out << err;
  ASSERT_EQ(outLines().size(), 1u) << out;
  EXPECT_EQ(outLines()[0].rfind("The Quote is kept in " + favourites() + "/", 0), 0u) << out;
  std::vector<std::string> kept;
  for (const auto &d : std::filesystem::directory_iterator(favourites())) kept.push_back(readFile(d.path().string()));
  EXPECT_EQ(kept, std::vector<std::string>{"An earlier quote"});
  EXPECT_FALSE(std::filesystem::exists(hostPath("elsewhere/drive_c/Zorvik")));

  // Never again the quote shown now: the one before it, the fetched one, comes back.
  mark();
  EXPECT_EQ(oneshot({"--never-again", "Quote"}, elsewhere), 0) << out << err;
  EXPECT_EQ(outLines(), lines());
  EXPECT_EQ(pane(), fetched);
  ASSERT_GT(out.size(), fetched.size());
  EXPECT_EQ(out.substr(out.size() - fetched.size() - 1), fetched + "\n") << out;
  ASSERT_TRUE(pumpUntil([&] { return changes().size() == 3; }));

  // Failures keep their code and line.
  historyrecord(0, nullptr, "The only one left", "Wisdom");
  set("HistorySize", "1");
  historyrecord(0, nullptr, "The quote now", "Wisdom");
  EXPECT_EQ(oneshot({"--previous", "Quote"}, elsewhere), 1) << out << err;
  EXPECT_EQ(outLines(), std::vector<std::string>{"There is no earlier Quote to go back to."}) << out;
}

// The bus interface as a script uses it: a usage answer (code 2) for an unknown item or
// command; a command that comes while a fetch holds the timer waits for it, at most a
// minute.
TEST_F(ControlTest, UsageAnswersAndCommandsWaitingForTheTimerHold) {
  serve();
  EXPECT_EQ(watch("call Bogus trigger").rfind("{\"reply\": [2, \"Unknown item \\\"Bogus\\\": it is one of", 0), 0u)
      << watch("call Bogus trigger");
  EXPECT_EQ(watch("call Quote bogus"),
            "{\"reply\": [2, \"Unknown command \\\"bogus\\\": it is one of previous keep never-again trigger.\\n\"]}");

  auto replies = [&] {
    std::vector<std::string> r;
    for (const auto &l : buses.log("clientwatch"))
      if (l.rfind("{\"reply\"", 0) == 0) r.push_back(l);
    return r;
  };
  historyrecord(0, nullptr, "A quote", "Wisdom");
  handlingtimer(1);
  watch("callasync Quote keep");
  pumpFor(300);
  EXPECT_EQ(replies().size(), 2u) << "it waits";
  handlingtimer(0);
  DosFakeClockAdvanceMs(1000);
  ASSERT_TRUE(pumpUntil([&] { return replies().size() == 3; }));
  EXPECT_NE(replies()[2].find("[0, \""), std::string::npos) << replies()[2];
  EXPECT_NE(replies()[2].find("-\\tThe Quote is kept in "), std::string::npos) << replies()[2];

  handlingtimer(1);
  watch("callasync Quote keep");
  pumpFor(300);
  DosFakeClockAdvanceMs(CONTROL_HOLD_MS);
  ASSERT_TRUE(pumpUntil([&] { return replies().size() == 4; }));
  handlingtimer(0);
  EXPECT_NE(replies()[3].find("[1, \""), std::string::npos) << replies()[3];
  EXPECT_NE(replies()[3].find("-\\tZorvik was busy for a minute: keep Quote was not carried out.\\n"),
            std::string::npos)
      << replies()[3];
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(favourites()), {}), 1);
}

TEST_F(ControlTest, ACallerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "running a caller as another user (setpriv) needs root";
  serve();
  historyrecord(0, nullptr, "A quote", "Wisdom");
  // The user nobody reaches the bus's socket and a copy of the program in the test's
  // folder (the build's own may lie in a folder closed to others, as root's home is).
  chmod(root.c_str(), 0711);
  Run nobody;
  nobody.nobody = true;
  nobody.program = root + "/zorvik";
  std::filesystem::copy_file(ZORVIK_BIN, nobody.program);
  chmod(nobody.program.c_str(), 0755);
  mark();
  int rc = oneshot({"--keep", "Quote"}, nobody);
  chmod(root.c_str(), 0700);
  EXPECT_EQ(rc, 1) << out << err;
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("zorvik: the Zorvik client running in this session refused the command: org.zorvik.Client "
                     "serves only its own user (uid 0)\n"),
            std::string::npos)
      << err;
  pumpFor(200);
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(std::filesystem::exists(favourites()));
}

// A client that does not answer (its thread never gets back to the bus) is not given the
// command, and the run does not do the work beside it either.
TEST_F(ControlTest, AClientThatDoesNotAnswerIsNotGivenTheCommand) {
  serve();
  historyrecord(0, nullptr, "A quote", "Wisdom");
  Run stuck;
  stuck.pumping = false;
  mark();
  EXPECT_EQ(oneshot({"--keep", "Quote"}, stuck), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "zorvik: the Zorvik client running in this session does not answer (for 5 seconds): the command "
                 "was not carried out.\n");
  pumpFor(300);
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(std::filesystem::exists(favourites()));
}

// A second client waits for the name and never takes it; it gets it when the first goes.
TEST_F(ControlTest, ASecondClientDoesNotTakeTheName) {
  serve();
  Run apart;
  apart.output = "second";
  pid_t second = spawn({"--headless", "/Q"}, apart);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(pumpUntil([&] { return watch("queued") == "{\"queued\": 2}"; }));
  EXPECT_EQ(watch("owner"), "{\"owner\": " + std::to_string(getpid()) + "}");
  mark();
  EXPECT_EQ(oneshot({"--keep", "Quote"}), 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"There is no Quote to keep."});
  sessionstop();
  EXPECT_TRUE(ownerBecomes(second));
  kill(second, SIGTERM);
  int status = 0;
  waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The built client, its trigger waiting for a server that says nothing: the bus is served
// meanwhile (a ping, a usage answer), and the run that gave the trigger gets its answer
// when the fetch has failed.
TEST_F(ControlTest, TheRunningClientServesTheBusWhileATriggerWaits) {
  std::unique_ptr<FaultServer> fault;
  pid_t client = -1, trigger = -1;
  ASSERT_NO_FATAL_FAILURE(startHeldTrigger(&fault, &client, &trigger));
  EXPECT_EQ(watch("ping"), "{\"ping\": \"ok\"}");
  EXPECT_EQ(watch("call Quote bogus").rfind("{\"reply\": [2, ", 0), 0u);
  int status = 0;
  EXPECT_EQ(waitpid(trigger, &status, WNOHANG), 0) << "the trigger has not ended yet";
  fault.reset();  // the server goes: the fetch fails
  ASSERT_EQ(waitpid(trigger, &status, 0), trigger);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  out = readFile(hostPath("out"));
  EXPECT_EQ(out.find("New Quote Available."), std::string::npos) << out;
  EXPECT_FALSE(out.empty());
  kill(client, SIGTERM);
  waitpid(client, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The client's own activity lines say the same.
  std::string shown = readFile(hostPath("client.out"));
  for (const std::string &line : outLines()) EXPECT_NE(shown.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

// The built client stops answering (stopped) or ends (killed) while its trigger waits for
// a silent server: the run that gave the trigger says which, ends with 1, and does not
// fetch the item itself.
TEST_F(ControlTest, AClientThatStopsAnsweringOrEndsAfterItTookTheCommand) {
  struct Case {
    int signal;
    const char *said;
  } cases[] = {
      {SIGSTOP, "zorvik: the Zorvik client running in this session stopped answering (for 5 seconds) while it "
                "carried out the command; it may still carry it out.\n"},
      {SIGKILL, "zorvik: the Zorvik client running in this session ended before it answered: the command may not "
                "have been carried out.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.signal);
    std::unique_ptr<FaultServer> fault;
    pid_t client = -1, trigger = -1;
    ASSERT_NO_FATAL_FAILURE(startHeldTrigger(&fault, &client, &trigger));
    kill(client, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(trigger, &status, 0), trigger);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readFile(hostPath("out")), "");
    EXPECT_EQ(readFile(hostPath("err")), c.said) << "the client's own output: " << readFile(hostPath("client.out"))
                                                 << readFile(hostPath("client.err"));
    kill(client, SIGKILL);
    waitpid(client, &status, 0);
    EXPECT_EQ(fault->accepted(), 1) << "the run fetched the item itself";
    ASSERT_TRUE(ownerBecomes(0));
  }
}

}  // namespace
