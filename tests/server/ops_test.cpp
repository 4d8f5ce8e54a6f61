// zorvik-server in operation: what it tells a service manager (systemd's notify
// protocol, with a datagram socket of the test's own standing in for systemd), the
// shipped units as systemd reads them, and the sockets a service manager hands it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/zorvikblock.h"
#include "tests/support/faultserver.h"
#include "tests/support/serverprocess.h"
#include "tests/support/testenv.h"

namespace {

namespace fs = std::filesystem;

// The status of a ping sent on a fresh connection (5 s at most); -1 when none came.
int pingStatus(int port) {
  int s = dial("127.0.0.1", port);
  if (s < 0) return -1;
  timeval tv = {5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string block = blockbytes(REQ_PING);
  unsigned char reply[ZBLOCKSIZE];
  int st = -1;
  if (send(s, block.data(), block.size(), MSG_NOSIGNAL) == (ssize_t)block.size() &&
      recv(s, reply, sizeof reply, MSG_WAITALL) == (ssize_t)sizeof reply) {
    Zorvikblock m;
    zdecode(reply, &m);
    st = m.request;
  }
  close(s);
  return st;
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket bound to a path, or to
// an abstract name when the name starts with '@'.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string &name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, name.data(), name.size());
    if (name[0] == '@') a.sun_path[0] = '\0';
    socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(fd_, (sockaddr *)&a, len) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  const std::string &name() const { return name_; }
  // The next datagram within ms; "" when none came.
  std::string next(int ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return "";
    char buf[4096];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    return r > 0 ? std::string(buf, (size_t)r) : "";
  }
  // The datagrams until one holds text (that one last), waiting at most ms in all.
  std::vector<std::string> until(const std::string &text, int ms) {
    std::vector<std::string> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                     .count();
      std::string d = next(std::max(left, 1));
      if (d.empty()) continue;
      got.push_back(d);
      if (d.find(text) != std::string::npos) break;
    }
    return got;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

// Sets environment variables for the servers started meanwhile (they inherit them),
// and removes them afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars)) {
    for (auto &v : vars_) setenv(v.first.c_str(), v.second.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto &v : vars_) unsetenv(v.first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

class OpsTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    content = root + "/content";
    writeFile(content + "/quotes/alpha", "A quote\n%\n");
    fs::create_directories(content + "/pictures/none");
    fs::create_directories(content + "/sounds/none");
  }
  std::string logPath() const { return root + "/server.log"; }
  std::string serverLog() const { return fileExists(logPath()) ? readFile(logPath()) : ""; }
  std::string content;
};

bool contains(const std::vector<std::string> &all, const std::string &text) {
  for (const auto &s : all)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

size_t count(const std::vector<std::string> &all, const std::string &text) {
  size_t n = 0;
  for (const auto &s : all) n += s.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// ---- systemd's notify protocol

struct NotifyCase {
  const char *name;
  bool abstract;  // NOTIFY_SOCKET names an abstract socket ("@...")
  bool watchdog;  // WATCHDOG_USEC is set
};

void PrintTo(const NotifyCase &c, std::ostream *os) { *os << c.name; }

class NotifyTest : public OpsTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyTest, ReadyStatusKeepAlivesAndStopping) {
  const NotifyCase &c = GetParam();
  std::string name = c.abstract ? "@zorvik-notify-" + std::to_string(getpid()) : root + "/notify";
  NotifySocket manager(name);
  ASSERT_TRUE(manager.ok()) << name;
  std::vector<std::pair<std::string, std::string>> env = {{"NOTIFY_SOCKET", name}};
  if (c.watchdog) env.push_back({"WATCHDOG_USEC", "200000"});  // a keep-alive every 100 ms
  std::unique_ptr<ServerProcess> server;
  {
    ScopedEnv scoped(env);
    server.reset(new ServerProcess(content, logPath()));
  }
  ASSERT_GT(server->port(), 0) << serverLog();

  // Ready once listening: a ping is answered by then.
  std::string first = manager.next(5000);
  EXPECT_NE(first.find("READY=1"), std::string::npos) << first;
  EXPECT_EQ(pingStatus(server->port()), ST_OK);

  if (c.watchdog) {
    // Keep-alives from the loop with the connections open in the status line.
    auto beats = manager.until("WATCHDOG=1", 3000);
    EXPECT_TRUE(contains(beats, "WATCHDOG=1\nSTATUS=0 connections open")) << beats.size();
    int held = dial("127.0.0.1", server->port());
    ASSERT_GE(held, 0);
    auto more = manager.until("STATUS=1 connection open", 3000);
    EXPECT_TRUE(contains(more, "STATUS=1 connection open"));
    close(held);
    // Every half of the watchdog's time: a few within a second.
    auto second = manager.until("no such text", 1000);
    EXPECT_GE(count(second, "WATCHDOG=1"), 4u);
  }

  server->signal(SIGTERM);
  auto rest = manager.until("STOPPING=1", 5000);
  EXPECT_TRUE(contains(rest, "STOPPING=1")) << serverLog();
  if (!c.watchdog) {
    EXPECT_EQ(count(rest, "WATCHDOG=1"), 0u);
  }
  int status = server->wait(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Sockets, NotifyTest,
                         ::testing::Values(NotifyCase{"PathWithWatchdog", false, true},
                                           NotifyCase{"AbstractWithWatchdog", true, true},
                                           NotifyCase{"PathWithoutWatchdog", false, false}),
                         [](const ::testing::TestParamInfo<NotifyCase> &i) { return std::string(i.param.name); });

TEST_F(OpsTest, WithoutAServiceManagerNothingIsSent) {
  // A socket that is not named in NOTIFY_SOCKET hears nothing, and the server runs.
  NotifySocket bystander(root + "/bystander");
  ASSERT_TRUE(bystander.ok());
  unsetenv("NOTIFY_SOCKET");
  ScopedEnv scoped(std::vector<std::pair<std::string, std::string>>{{"WATCHDOG_USEC", "200000"}});
  ServerProcess server(content, logPath());
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(pingStatus(server.port()), ST_OK);
  EXPECT_EQ(bystander.next(300), "");
  int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- the shipped units as systemd reads them

// systemd-analyze verify on a unit made from its file in dist/ (the program's path put
// in), written into dir as name (an instance of a template: systemd checks the
// instance's values): what it says, "" when it has nothing to say.
std::string verifyUnit(const std::string &dir, const std::string &file, const std::string &name) {
  std::string src = std::string(ZORVIK_SOURCE_DIR) + "/dist/" + file;
  std::string text = readFile(fileExists(src + ".in") ? src + ".in" : src);
  const std::string program = "@ZORVIK_BINDIR@/zorvik-server";
  for (size_t p; (p = text.find(program)) != std::string::npos;) text.replace(p, program.size(), ZORVIK_SERVER_PATH);
  writeFile(dir + "/" + name, text);
  std::string out = dir + "/verify.txt";
  std::string cmd = "cd " + dir + " && systemd-analyze verify --man=no ./" + name + " >" + out + " 2>&1";
  int rc = system(cmd.c_str());
  std::string said = readFile(out);
  return rc == 0 ? said : "exit " + std::to_string(rc) + ": " + said;
}

TEST_F(OpsTest, UnitsAreValidNotifyServicesWithAWatchdogAndTheirSockets) {
  std::string dir = root + "/units";
  fs::create_directories(dir);
  for (const char *unit : {"zorvik-server.service", "zorvik-server@.service"}) {
    EXPECT_EQ(verifyUnit(dir, unit, unit), "") << unit;
    std::string text = readFile(dir + "/" + unit);
    EXPECT_NE(text.find("\nType=notify\n"), std::string::npos) << unit;
    EXPECT_NE(text.find("\nWatchdogSec=30\n"), std::string::npos) << unit;
  }
  // Each socket unit beside its service, which it starts.
  EXPECT_EQ(verifyUnit(dir, "zorvik-server.socket", "zorvik-server.socket"), "");
  EXPECT_EQ(verifyUnit(dir, "zorvik-server@.socket", "zorvik-server@11231.socket"), "");
}

// ---- sockets handed over by a service manager

// Spawns a program with its output to log; its pid.
pid_t spawnLogged(const std::vector<std::string> &args, const std::string &log) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of a child that ends within ms; -1 (killed) when it does not.
int waitExit(pid_t pid, int ms) {
  for (int i = 0; i < ms / 10; i++) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST_F(OpsTest, ServesTheSocketThatSystemdSocketActivateHandsOver) {
  int port = freePort(AF_INET);
  std::string log = root + "/activate.log";
  pid_t pid = spawnLogged({"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), ZORVIK_SERVER_PATH,
                           "--content", content},
                          log);
  ASSERT_GT(pid, 0);
  // The first connection starts the server, which answers it from the queue.
  int st = -1;
  for (int i = 0; i < 100 && st != ST_OK; i++) {
    st = pingStatus(port);
    if (st != ST_OK) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(st, ST_OK) << readFile(log);
  EXPECT_EQ(pingStatus(port), ST_OK);
  EXPECT_NE(readFile(log).find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos) << readFile(log);
  EXPECT_NE(readFile(log).find("handed over by the service manager"), std::string::npos);
  kill(pid, SIGTERM);
  int status = waitExit(pid, 10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(log);
}

TEST_F(OpsTest, ASocketThatIsNotListeningIsRefused) {
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  ServerProcess server(content, logPath(), {}, "", udp);
  close(udp);
  EXPECT_EQ(server.port(), 0);
  EXPECT_NE(serverLog().find("descriptor 3 handed over is not a listening TCP socket"), std::string::npos)
      << serverLog();
  int status = server.wait(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A listening socket held by the test as a service manager holds it, given to each new
// server: connections that come while one stops and the next starts wait in its queue.
TEST_F(OpsTest, RestartsWithAHeldSocketLoseNoConnection) {
  int port = freePort(AF_INET);
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
  ASSERT_EQ(listen(ls, SOMAXCONN), 0);
  auto server = std::make_unique<ServerProcess>(content, logPath(), std::vector<std::string>{}, "", ls);
  ASSERT_EQ(server->port(), port) << serverLog();

  std::atomic<bool> stop{false};
  std::atomic<long> requests{0}, failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 20; t++) {
    clients.emplace_back([&, t] {
      for (int seq = 0; !stop; seq++) {
        int s = dial("127.0.0.1", port);
        bool ok = false;
        if (s >= 0) {
          timeval tv = {30, 0};
          setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          std::string block = blockbytes((t + seq) % 2 ? REQ_PING : REQ_QUOTE, 1);
          unsigned char reply[ZBLOCKSIZE];
          Zorvikblock m;
          ok = send(s, block.data(), block.size(), MSG_NOSIGNAL) == (ssize_t)block.size() &&
               recv(s, reply, sizeof reply, MSG_WAITALL) == (ssize_t)sizeof reply;
          if (ok) zdecode(reply, &m);
          ok = ok && m.request == ST_OK;
          close(s);
        }
        requests++;
        if (!ok) failures++;
      }
    });
  }
  long mark = 0;
  for (int i = 0; i <= 3; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_GT(requests.load(), mark) << "server " << i << " served nothing";
    if (i == 3) break;
    int status = server->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // no server: connections queue
    server = std::make_unique<ServerProcess>(content, logPath(), std::vector<std::string>{}, "", ls);
    EXPECT_EQ(server->port(), port) << serverLog();
    mark = requests;
  }
  stop = true;
  for (auto &c : clients) c.join();
  close(ls);
  std::printf("%ld requests across three restarts, %ld failed\n", requests.load(), failures.load());
  EXPECT_GT(requests.load(), 100);
  EXPECT_EQ(failures.load(), 0) << serverLog();
}

}  // namespace
