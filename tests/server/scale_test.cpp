// Scale-out as dist/ ships it: three zorvik-server instances over one content folder
// behind HAProxy (dist/haproxy/zorvik.cfg, its ports changed to the test's), a few
// hundred clients asking for pings, quotes, pictures and donating for about 20 seconds,
// while each instance in turn is stopped with SIGTERM and started again: no request may
// fail, and every donation is stored exactly once, byte for byte. Once with the shipped
// health check (a ping) and the stop's grace, once with a plain TCP connect check and
// no grace, where only the stop's emptying of its queue keeps requests from failing;
// and once with each instance's socket held as systemd's socket unit holds it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/zorvikblock.h"
#include "tests/support/faultserver.h"
#include "tests/support/serverprocess.h"
#include "tests/support/testenv.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// A connection to the balancer whose every wait ends after 30 seconds.
int dialFront(int port) {
  int s = dial("127.0.0.1", port);
  if (s >= 0) {
    timeval tv = {30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return s;
}

bool recvAll(int s, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    ssize_t r = recv(s, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

bool sendAll(int s, const std::string &d) { return send(s, d.data(), d.size(), MSG_NOSIGNAL) == (ssize_t)d.size(); }

bool readBlock(int s, Zorvikblock *m) {
  unsigned char b[ZBLOCKSIZE];
  if (!recvAll(s, b, sizeof b)) return false;
  zdecode(b, m);
  return true;
}

// A bulk transfer's header and data; false on anything else.
bool readBulk(int s, std::string *data) {
  Zorvikblock h;
  if (!readBlock(s, &h) || h.request != ST_OK || h.misc < 0 || h.misc > 10000000) return false;
  data->resize((size_t)h.misc);
  return h.misc == 0 || recvAll(s, data->data(), data->size());
}

class ScaleTest : public ZorvikTest {
 protected:
  void TearDown() override {
    if (haproxy > 0) {
      kill(haproxy, SIGTERM);
      waitpid(haproxy, nullptr, 0);
    }
    servers.clear();
    for (int fd : held) close(fd);
    ZorvikTest::TearDown();
  }
  // One instance on its port; the port may still be held for a moment by the one before.
  std::unique_ptr<ServerProcess> startInstance(int i) {
    for (int attempt = 0; attempt < 50; attempt++) {
      auto s = std::make_unique<ServerProcess>(
          content, root + "/server" + std::to_string(i) + ".log",
          std::vector<std::string>{"--port", std::to_string(ports[i]), "--proxy-protocol", "--trusted-proxy",
                                   "127.0.0.1", "--max-clients", "200", "--stop-grace", plainCheck ? "0" : "1"},
          "", held.empty() ? -1 : held[i]);
      if (s->port() == ports[i]) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }
  void rollingRestarts(int clients);
  bool plainCheck = false;  // HAProxy only connects to check an instance
  bool activated = false;   // each instance's socket held by the test, as systemd's socket unit holds it
  std::vector<int> held;
  std::string content;
  std::vector<int> ports;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  pid_t haproxy = -1;
};

void ScaleTest::rollingRestarts(int clients) {
  content = root + "/content";
  writeFile(content + "/quotes/alpha", "One quote\n%\nAnother quote\n%\n");
  std::string picture = std::string("\xff\xd8\xff\xe0", 4) + std::string(100000, 'p');
  writeFile(content + "/pictures/big/one.jpg", picture);
  fs::create_directories(content + "/sounds/none");
  for (int i = 0; i < 3; i++) ports.push_back(freePort(AF_INET));
  for (int i = 0; activated && i < 3; i++) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)ports[i]);
    ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(ls, SOMAXCONN), 0);
    held.push_back(ls);
  }
  for (int i = 0; i < 3; i++) {
    servers.push_back(startInstance(i));
    ASSERT_TRUE(servers.back()) << "instance " << i;
  }

  // The shipped configuration with the test's ports, checks every 200 ms.
  std::ifstream in(std::string(ZORVIK_SOURCE_DIR) + "/dist/haproxy/zorvik.cfg");
  std::stringstream shipped;
  shipped << in.rdbuf();
  int front = freePort(AF_INET);
  std::string cfg, line;
  int server = 0;
  while (std::getline(shipped, line)) {
    if (line.find("    bind ") == 0) {
      if (line.find(":::") != std::string::npos) continue;
      line = "    bind 127.0.0.1:" + std::to_string(front);
    } else if (line.find("    server z") == 0) {
      line = "    server z" + std::to_string(server + 1) + " 127.0.0.1:" + std::to_string(ports[server]);
      server++;
    } else if (line.find("default-server check inter 1s") != std::string::npos) {
      line.replace(line.find("inter 1s"), 8, "inter 200ms");
      if (plainCheck) line.replace(line.find(" check-send-proxy"), 17, "");
    } else if (plainCheck && (line.find("tcp-check") != std::string::npos || line.find("    #") == 0)) {
      continue;
    }
    cfg += line + "\n";
  }
  ASSERT_EQ(server, 3) << cfg;
  writeFile(root + "/haproxy.cfg", cfg);
  std::string cfgPath = root + "/haproxy.cfg", logPath = root + "/haproxy.log";
  // Under an open-file limit of 20,000, which the shipped configuration fits.
  std::vector<char *> argv = {const_cast<char *>("prlimit"), const_cast<char *>("--nofile=20000:20000"),
                              const_cast<char *>("haproxy"), const_cast<char *>("-db"), const_cast<char *>("-f"),
                              cfgPath.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_EQ(posix_spawnp(&haproxy, "prlimit", &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Ready when a ping through it is answered.
  auto ping = [&] {
    int s = dialFront(front);
    Zorvikblock m;
    bool ok = s >= 0 && sendAll(s, blockbytes(REQ_PING)) && readBlock(s, &m) && m.request == ST_OK;
    if (s >= 0) close(s);
    return ok;
  };
  bool up = false;
  for (int i = 0; i < 100 && !up; i++) {
    up = ping();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << readFile(logPath);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every instance checked up

  std::atomic<bool> stop{false};
  std::atomic<long> requests{0}, failures{0};
  std::mutex noteLock;
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> donated;  // name, bytes told OK
  auto fail = [&](const std::string &what) {
    failures++;
    std::lock_guard<std::mutex> g(noteLock);
    if (notes.size() < 10) notes.push_back(what);
  };
  std::vector<std::thread> load;
  for (int t = 0; t < clients; t++) {
    load.emplace_back([&, t] {
      std::mt19937 rnd(t);
      for (int seq = 0; !stop; seq++) {
        int kind = (int)(rnd() % 10);
        int s = dialFront(front);
        if (s < 0) {
          fail("connect to the balancer");
          continue;
        }
        Zorvikblock m;
        std::string data;
        requests++;
        if (kind < 4) {
          if (!sendAll(s, blockbytes(REQ_PING)) || !readBlock(s, &m) || m.request != ST_OK) fail("ping");
        } else if (kind < 7) {
          if (!sendAll(s, blockbytes(REQ_QUOTE, 1)) || !readBlock(s, &m) || m.request != ST_OK ||
              !readBulk(s, &data) || data.find("quote") == std::string::npos)
            fail("quote");
        } else if (kind < 9) {
          if (!sendAll(s, blockbytes(REQ_PICTURE, 1)) || !readBlock(s, &m) || m.request != ST_OK ||
              !readBlock(s, &m) || !readBulk(s, &data) || data != picture)
            fail("picture");
        } else {
          std::string name = "D" + std::to_string(t) + "-" + std::to_string(seq) + ".TXT";
          std::string bytes = "donation " + name + " " + std::string(rnd() % 5000, 'd');
          if (!sendAll(s, blockbytes(REQ_DONATE, 0, ZTYPE_QUOTE, name.c_str())) || !readBlock(s, &m) ||
              m.request != ST_OK || !sendAll(s, bulkbytes(bytes))) {
            fail("donation " + name);
          } else {
            std::lock_guard<std::mutex> g(noteLock);
            donated.push_back({name, bytes});
            // The server closes once it has the upload.
            char c;
            recv(s, &c, 1, 0);
          }
        }
        close(s);
      }
    });
  }
  // Each instance in turn: stopped, and started again on its port.
  for (int i = 0; i < 3; i++) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    servers[i]->signal(SIGTERM);
    int status = servers[i]->wait(40000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "instance " << i << ": " << status;
    servers[i] = startInstance(i);
    ASSERT_TRUE(servers[i]) << "instance " << i << " again";
  }
  std::this_thread::sleep_for(std::chrono::seconds(4));
  stop = true;
  for (auto &t : load) t.join();

  std::printf("%ld requests through the balancer, %zu donations, %ld failed\n", requests.load(), donated.size(),
              failures.load());
  EXPECT_GT(requests.load(), 1000);
  EXPECT_EQ(failures.load(), 0) << [&] {
    std::string all;
    for (const auto &n : notes) all += n + "; ";
    return all;
  }();
  // Every donation told OK is stored once, byte for byte, and nothing else.
  for (int i = 0; i < 3; i++) servers[i]->stop();
  std::string dir = content + "/incoming/quotes/alpha";
  size_t files = 0;
  for (auto &e : fs::directory_iterator(dir)) files += e.path().filename().string()[0] != '.' ? 1 : 0;
  EXPECT_EQ(files, donated.size());
  for (const auto &d : donated) EXPECT_EQ(readFile(dir + "/" + d.first), d.second) << d.first;
  EXPECT_GT(donated.size(), 50u);
}

TEST_F(ScaleTest, RollingRestartsBehindHAProxyFailNothing) { rollingRestarts(200); }

TEST_F(ScaleTest, RollingRestartsBehindAPlainTcpCheckFailNothing) {
  plainCheck = true;
  rollingRestarts(100);
}

// Socket activation: while an instance restarts, its connections wait in the queue of
// the socket held for it.
TEST_F(ScaleTest, RollingRestartsOfSocketActivatedInstancesFailNothing) {
  plainCheck = true;
  activated = true;
  rollingRestarts(100);
}

}  // namespace
