// zorvik-server in operation: what it tells a service manager (systemd's notify
// protocol, with a datagram socket of the test's own standing in for systemd), the
// shipped units as systemd reads them, and the sockets a service manager hands it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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
#include <regex>
#include <sstream>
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
    // They go on coming: four more, each long before the watchdog's time would run out
    // on a quiet machine (a keep-alive is due every 100 ms; the bound leaves room for a
    // loaded one, where a count within a fixed second fell short).
    for (int beat = 0; beat < 4; beat++) {
      SCOPED_TRACE(beat);
      EXPECT_TRUE(contains(manager.until("WATCHDOG=1", 3000), "WATCHDOG=1"));
    }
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

// ---- the metrics' port

// Sends raw on a fresh connection to the port and reads until the server closes (5 s
// at most): the whole response, "" when none came.
std::string talk(int port, const std::string &raw) {
  int s = dial("127.0.0.1", port);
  if (s < 0) return "";
  timeval tv = {5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send(s, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t r; (r = recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, (size_t)r);
  close(s);
  return out;
}

std::string get(int port, const std::string &path) {
  return talk(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

std::string bodyOf(const std::string &response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// The value of the sample line that starts with name and labels, -1 when there is none.
double sampleOf(const std::string &text, const std::string &series) {
  size_t at = text.find("\n" + series + " ");
  return at == std::string::npos ? -1 : atof(text.c_str() + at + series.size() + 2);
}

// Runs a command with input on its standard input; its exit status, output in *out.
int runWithInput(const std::string &cmd, const std::string &input, const std::string &dir, std::string *out) {
  writeFile(dir + "/input.txt", input);
  int rc = system((cmd + " <" + dir + "/input.txt >" + dir + "/output.txt 2>&1").c_str());
  *out = readFile(dir + "/output.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class MetricsTest : public OpsTest {
 protected:
  void start(std::vector<std::string> extra = {}) {
    metricsPort = freePort(AF_INET);
    extra.insert(extra.end(), {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
    server = std::make_unique<ServerProcess>(content, logPath(), extra);
    ASSERT_GT(server->port(), 0) << serverLog();
  }
  std::string metrics() { return bodyOf(get(metricsPort, "/metrics")); }
  int metricsPort = 0;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(MetricsTest, CountsWhatWasServedInTheTextFormat) {
  start();
  EXPECT_EQ(pingStatus(server->port()), ST_OK);
  EXPECT_EQ(pingStatus(server->port()), ST_OK);
  // A quote, a quote of a category that is not there, a donation, a request unknown.
  std::string quote = talk(server->port(), blockbytes(REQ_QUOTE, 1));
  EXPECT_GT(quote.size(), (size_t)ZBLOCKSIZE);
  talk(server->port(), blockbytes(REQ_QUOTE, 7));
  std::string donation = blockbytes(REQ_DONATE, 0, ZTYPE_QUOTE, "GIFT.TXT") + bulkbytes("a donated quote\n");
  talk(server->port(), donation);
  talk(server->port(), blockbytes(99));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every connection has ended
  std::string text = metrics();

  EXPECT_EQ(sampleOf(text, "zorvik_requests_total{request=\"ping\",status=\"ok\"}"), 2) << text;
  EXPECT_EQ(sampleOf(text, "zorvik_requests_total{request=\"quote\",status=\"ok\"}"), 1);
  EXPECT_EQ(sampleOf(text, "zorvik_requests_total{request=\"quote\",status=\"notavailable\"}"), 1);
  EXPECT_EQ(sampleOf(text, "zorvik_requests_total{request=\"donate\",status=\"ok\"}"), 1);
  EXPECT_EQ(sampleOf(text, "zorvik_uploads_total{result=\"stored\"}"), 1);
  EXPECT_EQ(sampleOf(text, "zorvik_uploads_total{result=\"refused\"}"), 0);
  EXPECT_EQ(sampleOf(text, "zorvik_requests_total{request=\"other\",status=\"unable\"}"), 1);
  EXPECT_EQ(sampleOf(text, "zorvik_request_duration_seconds_count"), 6);
  EXPECT_EQ(sampleOf(text, "zorvik_request_duration_seconds_bucket{le=\"+Inf\"}"), 6);
  EXPECT_EQ(sampleOf(text, "zorvik_bytes_received_total"), 5 * ZBLOCKSIZE + (double)donation.size());
  EXPECT_GE(sampleOf(text, "zorvik_bytes_sent_total"), (double)(2 * ZBLOCKSIZE + quote.size()));
  EXPECT_EQ(sampleOf(text, "zorvik_connections_open"), 0);
  EXPECT_EQ(sampleOf(text, "zorvik_draining"), 0);
  EXPECT_EQ(sampleOf(text, std::string("zorvik_build_info{version=\"") + ZORVIK_VERSION + "\"}"), 1);

  // Exactly these metrics, each with its type.
  std::vector<std::string> types;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("# TYPE ", 0) == 0) types.push_back(line.substr(7));
  EXPECT_EQ(types, (std::vector<std::string>{
                       "zorvik_requests_total counter", "zorvik_bytes_sent_total counter",
                       "zorvik_bytes_received_total counter", "zorvik_connections_open gauge",
                       "zorvik_connections_refused_total counter", "zorvik_request_duration_seconds histogram",
                       "zorvik_uploads_total counter", "zorvik_draining gauge", "zorvik_build_info gauge"}));
  std::string said;
  EXPECT_EQ(runWithInput("promtool check metrics", text, root, &said), 0) << said;
  EXPECT_EQ(said, "");
  std::string response = get(metricsPort, "/metrics");
  EXPECT_NE(response.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << response;
}

TEST_F(MetricsTest, BusyAnswersAndConnectionsOpenAreCounted) {
  start({"--max-clients", "1"});
  int held = dial("127.0.0.1", server->port());
  ASSERT_GE(held, 0);
  for (int i = 0; i < 50 && sampleOf(metrics(), "zorvik_connections_open") != 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pingStatus(server->port()), ST_BUSY);
  std::string text = metrics();
  EXPECT_EQ(sampleOf(text, "zorvik_connections_open"), 1) << text;
  EXPECT_EQ(sampleOf(text, "zorvik_connections_refused_total{reason=\"busy\"}"), 1);
  EXPECT_EQ(sampleOf(text, "zorvik_connections_refused_total{reason=\"limit\"}"), 0);
  EXPECT_EQ(sampleOf(text, "zorvik_requests_total{request=\"ping\",status=\"busy\"}"), 1);
  close(held);
}

struct HttpCase {
  const char *name;
  const char *request;
  const char *statusline;
};

void PrintTo(const HttpCase &c, std::ostream *os) { *os << c.name; }

class MetricsHttpTest : public MetricsTest, public ::testing::WithParamInterface<HttpCase> {};

TEST_P(MetricsHttpTest, AnswersOnlyWhatItServes) {
  start();
  std::string response = talk(metricsPort, GetParam().request);
  EXPECT_EQ(response.substr(0, response.find("\r\n")), GetParam().statusline) << response;
  EXPECT_NE(response.find("Connection: close"), std::string::npos);
}

const std::string TOOLONG = "GET /metrics HTTP/1.1\r\nX: " + std::string(3000, 'x') + "\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, MetricsHttpTest,
    ::testing::Values(HttpCase{"Metrics", "GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
                      HttpCase{"MetricsWithQuery", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
                      HttpCase{"Ready", "GET /ready HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
                      HttpCase{"Live", "GET /live HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
                      HttpCase{"Post", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                               "HTTP/1.1 405 Method Not Allowed"},
                      HttpCase{"Head", "HEAD /live HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
                      HttpCase{"Elsewhere", "GET /admin HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
                      HttpCase{"NoVersion", "GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request"},
                      HttpCase{"Garbage", "\x01\x02\x03\r\n\r\n", "HTTP/1.1 400 Bad Request"},
                      HttpCase{"TooLong", TOOLONG.c_str(), "HTTP/1.1 400 Bad Request"}),
    [](const ::testing::TestParamInfo<HttpCase> &i) { return std::string(i.param.name); });

TEST_F(MetricsTest, ConnectionsAreBoundedAndSilentOnesClosed) {
  start();
  std::vector<int> idle;
  for (int i = 0; i < 8; i++) idle.push_back(dial("127.0.0.1", metricsPort));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One more is closed unanswered while eight are open.
  EXPECT_EQ(get(metricsPort, "/live"), "");
  // Silent ones are closed after their time.
  for (int s : idle) {
    pollfd p = {s, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    char c;
    EXPECT_EQ(recv(s, &c, 1, 0), 0);
    close(s);
  }
  EXPECT_NE(get(metricsPort, "/live").find("200 OK"), std::string::npos);
}

TEST_F(MetricsTest, ReadyTurnsUnavailableAtTheStopWhileLiveStays) {
  start({"--stop-grace", "3"});
  EXPECT_NE(get(metricsPort, "/ready").find("200 OK"), std::string::npos);
  server->signal(SIGTERM);
  std::string ready;
  for (int i = 0; i < 100 && ready.find("503") == std::string::npos; i++) {
    ready = get(metricsPort, "/ready");
    if (ready.find("503") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(ready.find("HTTP/1.1 503 Service Unavailable"), std::string::npos) << ready;
  EXPECT_NE(get(metricsPort, "/live").find("200 OK"), std::string::npos);
  EXPECT_EQ(sampleOf(metrics(), "zorvik_draining"), 1);
  int status = server->wait(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(MetricsTest, AddressesOfBothFamiliesAndNoOthers) {
  for (const char *bad : {"9123", "localhost:9123", "127.0.0.1:", "127.0.0.1:70000", "::1:9123"}) {
    std::string cmd = "timeout 10 " + std::string(ZORVIK_SERVER_PATH) + " --content " + content +
                      " --port 0 --metrics '" + bad + "' >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << bad;
  }
  int port = freePort(AF_INET6);
  ServerProcess v6(content, logPath(), {"--metrics", "[::1]:" + std::to_string(port)});
  ASSERT_GT(v6.port(), 0) << serverLog();
  int s = dial("::1", port);
  ASSERT_GE(s, 0);
  std::string request = "GET /live HTTP/1.1\r\n\r\n", response;
  send(s, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[512];
  for (ssize_t r; (r = recv(s, buf, sizeof buf, 0)) > 0;) response.append(buf, (size_t)r);
  close(s);
  EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK") << response;
}

// Prometheus itself, on a loopback port of its own, scrapes the server every second.
TEST_F(MetricsTest, PrometheusScrapesTheServer) {
  start();
  for (int i = 0; i < 3; i++) EXPECT_EQ(pingStatus(server->port()), ST_OK);
  int promPort = freePort(AF_INET);
  std::string dir = root + "/prometheus";
  fs::create_directories(dir + "/data");
  writeFile(dir + "/prometheus.yml", "global:\n  scrape_interval: 1s\n"
                                     "scrape_configs:\n  - job_name: zorvik\n    static_configs:\n"
                                     "      - targets: ['127.0.0.1:" + std::to_string(metricsPort) + "']\n");
  pid_t prom = spawnLogged({"prometheus", "--config.file=" + dir + "/prometheus.yml",
                            "--storage.tsdb.path=" + dir + "/data",
                            "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
                           dir + "/prometheus.log");
  ASSERT_GT(prom, 0);
  // Its answer for the pings once it has scraped them (up to 60 s: it starts slowly on a
  // loaded machine).
  std::string query = "/api/v1/query?query=zorvik_requests_total%7Brequest%3D%22ping%22%7D";
  std::string answer;
  for (int i = 0; i < 300 && answer.find("\"value\"") == std::string::npos; i++) {
    answer = bodyOf(get(promPort, query));
    if (answer.find("\"value\"") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(answer.find("\"job\":\"zorvik\""), std::string::npos) << answer << readFile(dir + "/prometheus.log");
  EXPECT_NE(answer.find("\"status\":\"ok\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"3\"]"), std::string::npos) << answer;
  std::string up = bodyOf(get(promPort, "/api/v1/query?query=up%7Bjob%3D%22zorvik%22%7D"));
  EXPECT_NE(up.find("\"1\"]"), std::string::npos) << up;
  kill(prom, SIGTERM);
  waitExit(prom, 20000);
}

// ---- structured logs

// The lines of a file that hold text.
std::vector<std::string> linesWith(const std::string &path, const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(fileExists(path) ? readFile(path) : "");
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

TEST_F(OpsTest, JsonLogsAreOneObjectALineWithTheirFields) {
  writeFile(content + "/pictures/cats/tabby.jpg", std::string("\xff\xd8\xff\xe0", 4) + std::string(500, 'p'));
  std::string access = root + "/access.log";
  auto server = std::make_unique<ServerProcess>(
      content, logPath(),
      std::vector<std::string>{"--log-format", "json", "--access-log", access, "--proxy-protocol", "--trusted-proxy",
                               "127.0.0.1"});
  ASSERT_GT(server->port(), 0) << serverLog();
  // A picture for a client that the balancer names, then a connection without a header.
  std::string picture = talk(server->port(), "PROXY TCP4 192.0.2.7 127.0.0.1 5555 1123\r\n" + blockbytes(REQ_PICTURE, 1));
  EXPECT_GT(picture.size(), 500u);
  talk(server->port(), blockbytes(REQ_PING));
  EXPECT_EQ(server->stop(), 0);

  // Every line of both logs is a JSON object (Python's parser says so).
  std::string said;
  std::string check = "/usr/bin/python3 -c 'import json,sys\nfor l in sys.stdin: json.loads(l)'";
  EXPECT_EQ(runWithInput(check, serverLog(), root, &said), 0) << said << serverLog();
  EXPECT_EQ(runWithInput(check, readFile(access), root, &said), 0) << said << readFile(access);
  auto sent = linesWith(logPath(), "sent pictures/cats/tabby.jpg");
  ASSERT_EQ(sent.size(), 1u) << serverLog();
  EXPECT_TRUE(std::regex_search(
      sent[0], std::regex(R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","level":"info",)re"
                          R"re("client":"127\.0\.0\.1:\d+","proxied_client":"192\.0\.2\.7:5555","request":"picture",)re"
                          R"re("category":1,"status":0,"message":"sent pictures/cats/tabby\.jpg \(504 bytes\)"\}$)re")))
      << sent[0];
  auto served = linesWith(access, "\"request\":\"picture\"");
  ASSERT_EQ(served.size(), 1u) << readFile(access);
  EXPECT_NE(served[0].find("\"proxied_client\":\"192.0.2.7:5555\""), std::string::npos) << served[0];
  EXPECT_NE(served[0].find("\"bytes\":" + std::to_string(picture.size()) + ","), std::string::npos) << served[0];
  EXPECT_NE(served[0].find("\"duration_ms\":"), std::string::npos);
  // The connection without a header is refused, at the warning level.
  auto refused = linesWith(logPath(), "refused");
  ASSERT_EQ(refused.size(), 1u) << serverLog();
  EXPECT_NE(refused[0].find("\"level\":\"warning\""), std::string::npos) << refused[0];
  EXPECT_EQ(linesWith(logPath(), "zorvik-server: ").size(), 0u) << serverLog();
}

TEST_F(OpsTest, UnderTheJournalTheLogGoesThroughSdJournalWithItsFields) {
  // A journal of the test's own: in a mount namespace of its own, a tmpfs on /run holds
  // the journal's socket, where a stand-in reads what the server sends; the server's
  // standard error is the stream that JOURNAL_STREAM names.
  std::string helper = root + "/journal.py", out = root + "/journal.out", err = root + "/stderr.txt";
  writeFile(helper, R"(import os, socket, subprocess, sys
os.makedirs('/run/systemd/journal')
j = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
j.bind('/run/systemd/journal/socket')
err = open(sys.argv[1], 'w')
st = os.fstat(err.fileno())
env = dict(os.environ, JOURNAL_STREAM='%d:%d' % (st.st_dev, st.st_ino))
server = subprocess.Popen(sys.argv[3:], stdout=subprocess.PIPE, stderr=err, env=env)
port = int(server.stdout.readline().decode().rsplit(':', 1)[1])
s = socket.create_connection(('127.0.0.1', port))
s.sendall(bytes.fromhex(sys.argv[2]))
s.recv(100)
s.close()
server.terminate()
j.settimeout(0.5)
with open(sys.argv[1] + '.journal', 'wb') as out:
    while True:
        try:
            out.write(j.recv(65536) + b'\n--\n')
        except socket.timeout:
            if server.poll() is not None:
                break
sys.exit(server.wait())
)");
  std::string hex;
  char b[3];
  for (unsigned char ch : blockbytes(99)) {
    snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  std::string cmd = "timeout 60 unshare --mount --propagation private /bin/sh -c 'mount -t tmpfs tmpfs /run && "
                    "exec /usr/bin/python3 " + helper + " " + err + " " + hex + " " + ZORVIK_SERVER_PATH +
                    " --content " + content + " --port 0' >" + out + " 2>&1";
  int rc = system(cmd.c_str());
  ASSERT_EQ(rc, 0) << readFile(out);
  std::string journal = readFile(err + ".journal");
  // The unknown request's line, with its fields; nothing on the stream itself.
  std::string entry;
  for (size_t from = 0, to; entry.empty() && (to = journal.find("\n--\n", from)) != std::string::npos; from = to + 4)
    if (journal.substr(from, to - from).find("unknown request 99") != std::string::npos)
      entry = journal.substr(from, to - from) + "\n";
  ASSERT_NE(entry, "") << journal;
  for (const char *field : {"ZORVIK_CLIENT=127.0.0.1:", "ZORVIK_REQUEST=unknown\n", "ZORVIK_CATEGORY=0\n",
                            "MESSAGE=127.0.0.1:", "PRIORITY=6\n", "SYSLOG_IDENTIFIER=zorvik-server\n",
                            ": unknown request 99"})
    EXPECT_NE(entry.find(field), std::string::npos) << field << " in " << entry;
  EXPECT_NE(journal.find("MESSAGE=stopped"), std::string::npos) << journal;
  EXPECT_EQ(readFile(err), "");
}

// ---- the stop without a service manager's socket

TEST_F(OpsTest, TheStopServesTheConnectionsWaitingInTheQueue) {
  ServerProcess server(content, logPath());
  ASSERT_GT(server.port(), 0);
  // Connections that the kernel has taken while the server could not: in its queue at
  // the stop, each with its request sent.
  // So many that the server cannot have taken them all before its stop begins.
  const int waiting = 800;
  rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  server.signal(SIGSTOP);
  std::vector<int> queued;
  std::string ping = blockbytes(REQ_PING);
  for (int i = 0; i < waiting; i++) {
    int s = dial("127.0.0.1", server.port());
    ASSERT_GE(s, 0);
    timeval tv = {10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(send(s, ping.data(), ping.size(), MSG_NOSIGNAL), (ssize_t)ping.size());
    queued.push_back(s);
  }
  server.signal(SIGTERM);
  server.signal(SIGCONT);
  int answered = 0;
  for (int s : queued) {
    unsigned char reply[ZBLOCKSIZE];
    Zorvikblock m;
    if (recv(s, reply, sizeof reply, MSG_WAITALL) == (ssize_t)sizeof reply) {
      zdecode(reply, &m);
      answered += m.request == ST_OK ? 1 : 0;
    }
    close(s);
  }
  EXPECT_EQ(answered, waiting) << serverLog();
  int status = server.wait(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Stopped: a new connection is refused.
  EXPECT_LT(dial("127.0.0.1", server.port()), 0);
}

// ---- what the README shows operators

// The README's scrape configuration and alerts, as Prometheus reads them.
TEST_F(MetricsTest, TheReadmesScrapeConfigurationAndAlertsAreValid) {
  std::string readme = readFile(std::string(ZORVIK_SOURCE_DIR) + "/README.md");
  size_t config = readme.find("# prometheus.yml\n"), rules = readme.find("# zorvik-alerts.yml\n");
  ASSERT_NE(config, std::string::npos);
  ASSERT_NE(rules, std::string::npos);
  size_t end = readme.find("```", rules);
  std::string dir = root + "/prometheus";
  fs::create_directories(dir);
  writeFile(dir + "/prometheus.yml", readme.substr(config, rules - config));
  writeFile(dir + "/zorvik-alerts.yml", readme.substr(rules, end - rules));
  std::string said;
  EXPECT_EQ(runWithInput("promtool check config " + dir + "/prometheus.yml", "", root, &said), 0) << said;
  EXPECT_NE(said.find("SUCCESS: 4 rules found"), std::string::npos) << said;
  // Every metric the alerts use is one the server serves.
  start();
  EXPECT_EQ(pingStatus(server->port()), ST_OK);
  std::string text = metrics(), alerts = readme.substr(rules, end - rules);
  std::regex name("zorvik_[a-z_]+");
  int used = 0;
  for (auto m = std::sregex_iterator(alerts.begin(), alerts.end(), name); m != std::sregex_iterator(); ++m, used++)
    EXPECT_NE(text.find("\n" + m->str()), std::string::npos) << m->str();
  EXPECT_GE(used, 3);
}

}  // namespace
