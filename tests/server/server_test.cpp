// zorvik-server end to end: every request through the client's own transport,
// and what a hostile client can and cannot do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <climits>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/bulk.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "settings/routines.h"
#include "tests/support/faultserver.h"
#include "tests/support/jpegtools.h"
#include "tests/support/procinfo.h"
#include "tests/net/nettest.h"
#include "tests/support/serverprocess.h"

namespace fs = std::filesystem;

// A plain socket connected to the server; -1 on failure.
static int rawConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (s >= 0 && connect(s, (sockaddr *)&a, sizeof a) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

// Waits up to ms for the peer to end the connection, reading and dropping what
// comes before; true when it ended.
static bool endsWithin(int s, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p = {s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    ssize_t r = recv(s, buf, sizeof buf, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

class ServerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    outer = hostPath("srv");
    content = outer + "/content";
    writeFile(content + "/quotes/alpha", "First quote\n%\nSecond quote\nsecond line\n%\n");
    writeFile(content + "/quotes/beta", "%\n\n%\n");  // no entries
    writeFile(content + "/quotes/.hidden", "x\n");
    writeFile(content + "/pictures/cats/tabby.jpg", picture);
    fs::create_directories(content + "/pictures/empty");
    writeFile(content + "/sounds/bells/ding.wav", sound);
    fs::create_directories(content + "/sounds/silence");
    writeFile(content + "/news.txt", "All the news.\n");
    writeFile(content + "/tips.txt", "A tip.\n");
    writeFile(content + "/trailer.txt", "Trailer of the day\nsecond line ignored\n");
  }
  void start(std::vector<std::string> extra = {}) {
    server.reset();  // a running one stops first
    server.reset(new ServerProcess(content, logPath(), extra));
    ASSERT_GT(server->port(), 0);
    usePort(server->port());
  }
  // Sends one request; the reply is left in m. The socket stays open for more.
  int ask(Zorvikblock &m, int request, int category = 0, int misc = 0, const char *text = "") {
    memset(&m, 0, sizeof m);
    m.request = request;
    m.category = category;
    m.misc = misc;
    strcopy(m.datablock, sizeof m.datablock, text);
    int ns = makeconnection();
    EXPECT_GE(ns, 0);
    if (ns < 0) return ns;
    EXPECT_EQ(msend(ns, &m), 0);
    EXPECT_EQ(mrecv(ns, &m), 0);
    return ns;
  }
  int status(int request, int category = 0, int misc = 0, const char *text = "") {
    Zorvikblock m;
    int ns = ask(m, request, category, misc, text);
    soclose(ns);
    return m.request;
  }
  std::string textOf(int request, int category = 0) {
    Zorvikblock m;
    int ns = ask(m, request, category);
    std::string out = "<status " + std::to_string(m.request) + ">";
    if (m.request == ST_OK) {
      long size = 0;
      char *data = blockrecvdata(ns, &size, nullptr);
      out = data ? std::string(data, (size_t)size) : "<failed " + std::to_string(size) + ">";
      freemem(data);
    }
    soclose(ns);
    return out;
  }
  std::vector<std::string> catlist(int type) {
    Zorvikblock m;
    int ns = ask(m, REQ_CATLIST, type);
    std::vector<std::string> names;
    EXPECT_EQ(m.request, ST_OK);
    long size = 0;
    char *data = blockrecvdata(ns, &size, nullptr);
    soclose(ns);
    if (!data) return {"<failed>"};
    for (long p = 0; p < size; p += (long)strlen(data + p) + 1) names.push_back(data + p);
    freemem(data);
    EXPECT_EQ((int)names.size(), m.category);
    return names;
  }
  // Donates bytes under a name; returns the reply block's status (and the reply in m).
  int donate(Zorvikblock &m, int cat, int type, const char *name, const std::string &bytes) {
    std::string local = "C:\\Zorvik\\upload.bin";
    writeFile(driveC + "/Zorvik/upload.bin", bytes);
    int ns = ask(m, REQ_DONATE, cat, type, name);
    if (m.request == ST_OK) {
      EXPECT_EQ(blocksendfile(ns, local.c_str(), nullptr), 0);
    }
    soclose(ns);
    return m.request;
  }
  // Every file under the test's folder outside the content folder's own areas.
  std::set<std::string> filesOutside() {
    std::set<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
      std::string p = e.path().string();
      if (p.rfind(driveC, 0) == 0 || p.rfind(cwd, 0) == 0) continue;
      out.insert(p);
    }
    return out;
  }
  // Waits until the server has finished with what it was sent (it stores asynchronously).
  bool waitFor(const std::string &p, bool present = true) {
    for (int i = 0; i < 300; i++) {
      if (fileExists(p) == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string logPath() { return outer + "/server.log"; }
  std::string serverLog() { return fileExists(logPath()) ? readFile(logPath()) : ""; }
  // How many lines of the server's log hold the text.
  int logLines(const std::string &text) {
    std::string log = serverLog();
    int n = 0;
    for (size_t p = 0; (p = log.find(text, p)) != std::string::npos; p += text.size()) n++;
    return n;
  }
  // The status of a request sent on a plain socket, waiting at most 5 seconds:
  // -1 when no reply came.
  int quickStatus(int request, int category = 0) {
    int s = rawConnect(server->port());
    if (s < 0) return -1;
    timeval tv = {5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string block = blockbytes(request, category);
    unsigned char reply[90];
    int st = -1;
    if (send(s, block.data(), block.size(), MSG_NOSIGNAL) == 90 && recv(s, reply, 90, MSG_WAITALL) == 90) {
      Zorvikblock m;
      zdecode(reply, &m);
      st = m.request;
    }
    close(s);
    return st;
  }
  // The temporary files of uploads under the content folder.
  std::set<std::string> uploadTemps() {
    std::set<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(content))
      if (e.path().filename().string().rfind(".upload-", 0) == 0) out.insert(e.path().lexically_relative(content));
    return out;
  }
  std::string outer, content;
  std::string picture = std::string("\xff\xd8\xff\xe0 a tabby", 12) + std::string(20000, 'p');
  std::string sound = "RIFF....WAVEfmt " + std::string(9000, 's');
  std::unique_ptr<ServerProcess> server;
};

TEST_F(ServerTest, QuotesPicturesAndSoundsByCategory) {
  start();
  for (int i = 0; i < 10; i++) {
    std::string q = textOf(REQ_QUOTE, 1);
    EXPECT_TRUE(q == "First quote" || q == "Second quote\nsecond line") << q;
  }
  // pictures: status, the info block, then the file
  Zorvikblock m, info;
  int ns = ask(m, REQ_PICTURE, 1);
  ASSERT_EQ(m.request, ST_OK);
  ASSERT_EQ(mrecv(ns, &info), 0);
  EXPECT_EQ(info.request, 0);
  EXPECT_EQ(blockrecvfile(ns, "C:\\Zorvik\\import.bin", dispcallback), 0);
  soclose(ns);
  EXPECT_EQ(readFile(driveC + "/Zorvik/import.bin"), picture);
  EXPECT_EQ(shellstandin::progress.back(), std::make_pair((long)picture.size(), (long)picture.size()));

  ns = ask(m, REQ_SOUND, 1);
  ASSERT_EQ(m.request, ST_OK);
  EXPECT_EQ(blockrecvfile(ns, "C:\\Zorvik\\import.bin", dispcallback), 0);
  soclose(ns);
  EXPECT_EQ(readFile(driveC + "/Zorvik/import.bin"), sound);
}

TEST_F(ServerTest, EmptyAndMissingCategoriesGiveTheirStatus) {
  start();
  struct Case {
    int request, category, want;
  } cases[] = {
      {REQ_QUOTE, 2, ST_EMPTY},        {REQ_PICTURE, 2, ST_EMPTYPICTURE}, {REQ_SOUND, 2, ST_EMPTYSOUND},
      {REQ_QUOTE, 3, ST_NOTAVAILABLE}, {REQ_QUOTE, 0, ST_NOTAVAILABLE},   {REQ_PICTURE, -1, ST_NOTAVAILABLE},
      {REQ_SOUND, 99, ST_NOTAVAILABLE}, {REQ_CATLIST, 4, ST_NOTAVAILABLE}, {5, 0, ST_UNABLE},
  };
  for (const Case &c : cases) EXPECT_EQ(status(c.request, c.category), c.want) << c.request << " " << c.category;
}

TEST_F(ServerTest, CategoryListsStartInNameOrder) {
  start();
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(catlist(ZTYPE_PICTURE), (std::vector<std::string>{"cats", "empty"}));
  EXPECT_EQ(catlist(ZTYPE_SOUND), (std::vector<std::string>{"bells", "silence"}));
}

TEST_F(ServerTest, NewsTipsTrailerAndPing) {
  start();
  EXPECT_EQ(textOf(REQ_NEWS), "All the news.\n");
  EXPECT_EQ(textOf(REQ_TIPS), "A tip.\n");
  Zorvikblock m;
  soclose(ask(m, REQ_TRAILER));
  EXPECT_EQ(m.request, ST_OK);
  EXPECT_STREQ(m.datablock, "Trailer of the day");
  EXPECT_EQ(status(REQ_PING), ST_OK);
  fs::remove(content + "/news.txt");
  fs::remove(content + "/trailer.txt");
  EXPECT_EQ(status(REQ_NEWS), ST_NOTAVAILABLE);
  EXPECT_EQ(status(REQ_TRAILER), ST_NOTAVAILABLE);
}

TEST_F(ServerTest, AddedCategoryShowsInTheNextList) {
  start();
  EXPECT_EQ(status(REQ_ADDCATEGORY, ZTYPE_QUOTE, 0, "gamma"), ST_OK);
  EXPECT_EQ(status(REQ_ADDCATEGORY, ZTYPE_SOUND, 0, "Birds"), ST_OK);
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(catlist(ZTYPE_SOUND), (std::vector<std::string>{"bells", "silence", "Birds"}));  // at the end
  EXPECT_EQ(status(REQ_QUOTE, 3), ST_EMPTY);
  EXPECT_EQ(status(REQ_ADDCATEGORY, ZTYPE_QUOTE, 0, "gamma"), ST_UNABLE);  // exists
  EXPECT_NE(serverLog().find(": category gamma refused: one of that name exists already\n"), std::string::npos)
      << serverLog();
  for (const char *bad : {"x", "../up", "a/b", ".dot", "tab\there", "back\\slash", ".."})
    EXPECT_EQ(status(REQ_ADDCATEGORY, ZTYPE_PICTURE, 0, bad), ST_UNABLE) << bad;
  EXPECT_EQ(status(REQ_ADDCATEGORY, 4, 0, "fine"), ST_UNABLE);
  EXPECT_EQ(catlist(ZTYPE_PICTURE), (std::vector<std::string>{"cats", "empty"}));
}

// A client keeps its chosen categories as positions in the list: a position keeps
// naming the same category through additions (by a client or by hand), removals by
// hand, restarts and hand edits of the kept order, until the operator compacts it.
TEST_F(ServerTest, CategoryPositionsKeepTheirCategories) {
  start();
  using Names = std::vector<std::string>;
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (Names{"alpha", "beta"}));
  writeFile(content + "/quotes/aardvark", "Ant eater\n");  // by hand, before the others in name order
  EXPECT_EQ(status(REQ_ADDCATEGORY, ZTYPE_QUOTE, 0, "gamma"), ST_OK);
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (Names{"alpha", "beta", "aardvark", "gamma"}));
  EXPECT_EQ(textOf(REQ_QUOTE, 3), "Ant eater");
  EXPECT_EQ(catlist(ZTYPE_PICTURE), (Names{"cats", "empty"}));
  // Removed by hand: the place stays, served as an empty category.
  fs::remove(content + "/quotes/beta");
  fs::remove_all(content + "/pictures/cats");
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (Names{"alpha", "beta", "aardvark", "gamma"}));
  EXPECT_EQ(status(REQ_QUOTE, 2), ST_EMPTY);
  EXPECT_EQ(textOf(REQ_QUOTE, 3), "Ant eater");
  EXPECT_EQ(catlist(ZTYPE_PICTURE), (Names{"cats", "empty"}));
  EXPECT_EQ(status(REQ_PICTURE, 1), ST_EMPTYPICTURE);
  // A restart keeps the order; a hand edit with CR LF, a blank line, a repeated name and
  // a name the server would not serve loses only those.
  server.reset();
  std::string order = content + "/quotes/.categories";
  EXPECT_EQ(readFile(order), "alpha\nbeta\naardvark\ngamma\n");
  writeFile(order, "alpha\r\nbeta\r\n\r\n../up\r\nalpha\r\naardvark\r\ngamma");
  start();
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (Names{"alpha", "beta", "aardvark", "gamma"}));
  EXPECT_EQ(textOf(REQ_QUOTE, 3), "Ant eater");
  EXPECT_EQ(catlist(ZTYPE_SOUND), (Names{"bells", "silence"}));
  // The operator compacts (while the server runs): the removed ones go, the rest move up.
  std::string out = hostPath("compact.txt");
  std::string cmd = std::string(ZORVIK_SERVER_PATH) + " --content " + content + " --compact-categories >" + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(readFile(out),
            "quotes: removed beta (position 1)\n"
            "quotes: the categories after a removed one moved up\n"
            "pictures: removed cats (position 0)\n"
            "pictures: the categories after a removed one moved up\n"
            "sounds: nothing removed\n");
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (Names{"alpha", "aardvark", "gamma"}));
  EXPECT_EQ(textOf(REQ_QUOTE, 2), "Ant eater");
  EXPECT_EQ(catlist(ZTYPE_PICTURE), (Names{"empty"}));
  // A category put back after the compaction is a new one: at the end.
  writeFile(content + "/quotes/beta", "Back again\n");
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (Names{"alpha", "aardvark", "gamma", "beta"}));
}

// Two servers over one content folder, categories added at both at once: every list
// either served is the start of the final one (no category ever changes its place),
// and both end with the same.
TEST_F(ServerTest, ServersOverOneFolderShareTheOrder) {
  start();
  ServerProcess second(content, logPath());
  ASSERT_GT(second.port(), 0);
  std::mutex seenlock;
  std::vector<std::vector<std::string>> seen;
  std::vector<std::thread> adders;
  for (int at : {server->port(), second.port()}) {
    adders.emplace_back([&, at] {
      // One request; what came back, read to the end.
      auto ask = [at](const std::string &block) {
        std::string reply;
        int s = rawConnect(at);
        timeval tv = {5, 0};
        if (s >= 0) setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (s >= 0 && send(s, block.data(), block.size(), MSG_NOSIGNAL) == 90) {
          char buf[4096];
          ssize_t r;
          while ((r = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, (size_t)r);
        }
        if (s >= 0) close(s);
        return reply;
      };
      for (int i = 0; i < 10; i++) {
        std::string name = "new" + std::to_string(at) + "-" + std::to_string(i);
        ask(blockbytes(REQ_ADDCATEGORY, ZTYPE_PICTURE, 0, name.c_str()));
        // The names follow the reply block and the bulk header, each ended by a zero.
        std::string reply = ask(blockbytes(REQ_CATLIST, ZTYPE_PICTURE));
        std::vector<std::string> names;
        for (size_t p = 180; p < reply.size(); p = reply.find('\0', p) + 1) names.push_back(reply.c_str() + p);
        std::lock_guard<std::mutex> g(seenlock);
        seen.push_back(names);
      }
    });
  }
  for (auto &t : adders) t.join();
  auto atfirst = catlist(ZTYPE_PICTURE);
  usePort(second.port());
  EXPECT_EQ(catlist(ZTYPE_PICTURE), atfirst);
  EXPECT_EQ(atfirst.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(atfirst.begin(), atfirst.begin() + 2), (std::vector<std::string>{"cats", "empty"}));
  ASSERT_EQ(seen.size(), 20u);
  for (const auto &names : seen) {
    ASSERT_LE(names.size(), atfirst.size());
    EXPECT_TRUE(std::equal(names.begin(), names.end(), atfirst.begin())) << ::testing::PrintToString(names);
  }
}

TEST_F(ServerTest, DonationIsStoredUnderIncoming) {
  start();
  Zorvikblock m;
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "FUNNY.TXT", "a funny text"), ST_OK);
  std::string stored = content + "/incoming/quotes/alpha/FUNNY.TXT";
  ASSERT_TRUE(waitFor(stored));
  EXPECT_EQ(readFile(stored), "a funny text");
  // the same name again: exists, and the reply carries the name
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "FUNNY.TXT", "other"), ST_EXISTS);
  EXPECT_STREQ(m.datablock, "FUNNY.TXT");
  EXPECT_EQ(readFile(stored), "a funny text");
  // a name the category already holds
  EXPECT_EQ(donate(m, 0, ZTYPE_PICTURE, "tabby.jpg", "x"), ST_EXISTS);
  EXPECT_EQ(donate(m, 1, ZTYPE_SOUND, "NEW.WAV", sound), ST_OK);
  ASSERT_TRUE(waitFor(content + "/incoming/sounds/silence/NEW.WAV"));
  EXPECT_EQ(readFile(content + "/incoming/sounds/silence/NEW.WAV"), sound);
}

TEST_F(ServerTest, CommentIsStored) {
  start();
  Zorvikblock m;
  int ns = ask(m, REQ_COMMENT);
  ASSERT_EQ(m.request, ST_OK);
  std::string text = "Comment from id: 12345\r\nNice pictures.";
  EXPECT_EQ(blocksenddata(ns, text.data(), (long)text.size(), nullptr), 0);
  soclose(ns);
  std::string found;
  for (int i = 0; i < 300 && found.empty(); i++) {
    if (fs::exists(content + "/comments"))
      for (auto &e : fs::directory_iterator(content + "/comments"))
        if (e.path().filename().string()[0] != '.') found = e.path();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(readFile(found), text);
  // an empty comment puts only a status block on the wire: nothing is stored
  ns = ask(m, REQ_COMMENT);
  EXPECT_EQ(blocksenddata(ns, "", 0, nullptr), ST_NOTAVAILABLE);
  soclose(ns);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(std::distance(fs::directory_iterator(content + "/comments"), fs::directory_iterator()), 1);
}

TEST_F(ServerTest, HostileDonationsWriteNothingOutsideTheFolder) {
  start({"--max-upload", "1000"});
  auto before = filesOutside();
  Zorvikblock m;
  std::string fifty(50, 'n'), fortynine(49, 'n');
  for (const char *bad : {"../escape.txt", "a/b.txt", "..", ".profile", "sub\\x.txt", "bell\a.txt", "", "del\x7f"}) {
    EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, bad, "evil"), ST_UNABLE) << bad;
  }
  EXPECT_EQ(donate(m, 0, 9, "ok.txt", "evil"), ST_UNABLE);   // no such type
  EXPECT_EQ(donate(m, 7, ZTYPE_QUOTE, "ok.txt", "evil"), ST_UNABLE);  // no such category
  EXPECT_EQ(donate(m, -1, ZTYPE_QUOTE, "ok.txt", "evil"), ST_UNABLE);
  // the longest name that fits the field is taken; a fifty-character one never arrives whole
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, fortynine.c_str(), "fine"), ST_OK);
  {
    std::string raw = blockbytes(REQ_DONATE, 0, ZTYPE_QUOTE);
    memcpy(&raw[40], fifty.data(), 50);  // no terminating zero
    int s = rawConnect(server->port());
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, raw.data(), raw.size(), 0), 90);
    unsigned char reply[90];
    ASSERT_EQ(recv(s, reply, 90, MSG_WAITALL), 90);
    Zorvikblock r;
    zdecode(reply, &r);
    EXPECT_EQ(r.request, ST_UNABLE);
    close(s);
  }
  // over the upload limit: refused, nothing stored
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "big.txt", std::string(1001, 'b')), ST_OK);
  ASSERT_TRUE(waitFor(content + "/incoming/quotes/alpha/" + fortynine));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fileExists(content + "/incoming/quotes/alpha/big.txt"));
  // a sender that stops half way leaves nothing
  {
    int ns = ask(m, REQ_DONATE, 0, ZTYPE_QUOTE, "half.txt");
    ASSERT_EQ(m.request, ST_OK);
    std::string head = blockbytes(ST_OK, 8192, 500) + std::string(100, 'h');
    EXPECT_EQ(zsend(ns, head.data(), (long)head.size(), 0), (long)head.size());
    soclose(ns);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fileExists(content + "/incoming/quotes/alpha/half.txt"));
  std::set<std::string> left;
  for (auto &e : fs::recursive_directory_iterator(content + "/incoming"))
    if (e.is_regular_file()) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{fortynine}));  // no temporary files left behind
  auto after = filesOutside();
  std::set<std::string> added;
  for (auto &p : after)
    if (!before.count(p)) added.insert(p);
  // Besides the donations, only the kept category orders the listings wrote.
  for (const char *kind : {"quotes", "pictures", "sounds"}) added.erase(content + "/" + kind + "/.categories");
  for (auto &p : added) EXPECT_EQ(p.rfind(content + "/incoming", 0), 0u) << p;
}

TEST_F(ServerTest, MoreClientsThanAllowedAreTurnedAwayBusy) {
  start({"--max-clients", "1"});
  int hog = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)server->port());
  ASSERT_EQ(connect(hog, (sockaddr *)&a, sizeof a), 0);
  int got = -1;
  for (int i = 0; i < 100 && got != ST_BUSY; i++) {  // until the server has taken the hog in
    got = status(REQ_PING);
    if (got != ST_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, ST_BUSY);
  EXPECT_EQ(status(REQ_QUOTE, 1), ST_BUSY);
  close(hog);
  for (int i = 0; i < 100 && got != ST_OK; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = status(REQ_PING);
  }
  EXPECT_EQ(got, ST_OK);
}

TEST_F(ServerTest, StalledClientIsDropped) {
  start({"--idle-timeout", "1"});
  int s = rawConnect(server->port());
  ASSERT_GE(s, 0);
  ASSERT_EQ(send(s, "half a block", 12, 0), 12);
  pollfd p = {s, POLLIN, 0};
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char c;
  EXPECT_EQ(recv(s, &c, 1, 0), 0);  // closed without a reply
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  close(s);
  EXPECT_EQ(status(REQ_PING), ST_OK);
}

TEST_F(ServerTest, FilesThatCannotBeCreatedGiveTheErrorStatus) {
  start();
  // Where the donation and the comment would go there are plain files.
  writeFile(content + "/incoming/quotes", "in the way");
  writeFile(content + "/comments", "in the way");
  Zorvikblock m;
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "FUNNY.TXT", "text"), ST_FILEERROR);
  EXPECT_EQ(m.category, ENOTDIR);
  EXPECT_EQ(status(REQ_COMMENT), ST_UNABLE);
  EXPECT_EQ(readFile(content + "/incoming/quotes"), "in the way");
  EXPECT_EQ(readFile(content + "/comments"), "in the way");
}

// The content that scripts/run serves, made from what Debian packages ship.
TEST_F(ServerTest, SampleContentFromPackagesIsServed) {
  std::string sample = hostPath("sample");
  std::string cmd = std::string(ZORVIK_SOURCE_DIR "/scripts/sample-content ") + sample + " >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  content = sample;
  start();
  auto quotes = catlist(ZTYPE_QUOTE);
  EXPECT_NE(std::find(quotes.begin(), quotes.end(), "fortunes"), quotes.end());
  std::string q = textOf(REQ_QUOTE, 1);
  EXPECT_FALSE(q.empty());
  EXPECT_EQ(q.find("<status"), std::string::npos) << q;
  EXPECT_EQ(catlist(ZTYPE_PICTURE), (std::vector<std::string>{"Debian", "Photos"}));
  EXPECT_EQ(catlist(ZTYPE_SOUND), (std::vector<std::string>{"Noise", "Speakers"}));
  // Real wallpapers, never the themes' login screens: JPEGs drawn from desktop-base's
  // wallpapers, and photographs of at least 1920x1080.
  std::set<std::string> debian;
  for (auto &e : fs::directory_iterator(content + "/pictures/Debian")) debian.insert(e.path().filename());
  EXPECT_GE(debian.size(), 3u);
  EXPECT_TRUE(debian.count("emerald.jpg"));
  for (const std::string &n : debian) EXPECT_EQ(n.find("login"), std::string::npos) << n;
  for (int cat : {1, 2}) {
    Zorvikblock m, info;
    int ns = ask(m, REQ_PICTURE, cat);
    ASSERT_EQ(m.request, ST_OK);
    ASSERT_EQ(mrecv(ns, &info), 0);
    EXPECT_EQ(blockrecvfile(ns, "C:\\Zorvik\\import.bin", nullptr), 0);
    soclose(ns);
    std::string jpeg = readFile(driveC + "/Zorvik/import.bin");
    EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");  // a JPEG
    // Its size as decoded (a photograph's first frame header may be its thumbnail's).
    ASSERT_EQ(runProgram({"djpeg", "-scale", "1/8", driveC + "/Zorvik/import.bin"}, hostPath("small.ppm")), 0);
    int width = 0, height = 0;
    ASSERT_EQ(sscanf(readFile(hostPath("small.ppm")).c_str(), "P6 %d %d", &width, &height), 2);
    width *= 8;
    height *= 8;
    EXPECT_GE(width, 1920) << cat;
    EXPECT_GE(height, 1080) << cat;
  }
  Zorvikblock m;
  int ns = ask(m, REQ_SOUND, 2);
  ASSERT_EQ(m.request, ST_OK);
  EXPECT_EQ(blockrecvfile(ns, "C:\\Zorvik\\import.bin", nullptr), 0);
  soclose(ns);
  EXPECT_EQ(readFile(driveC + "/Zorvik/import.bin").substr(0, 4), "RIFF");
  EXPECT_EQ(textOf(REQ_NEWS).rfind("Welcome", 0), 0u);
}

// Raw bytes from a client that does not follow the protocol.
static std::string rawExchange(int port, const std::string &bytes, bool wantReply) {
  int s = rawConnect(port);
  std::string reply;
  if (s >= 0 && send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0 && wantReply) {
    char buf[90];
    if (recv(s, buf, 90, MSG_WAITALL) == 90) reply.assign(buf, 90);
  }
  if (s >= 0) close(s);
  return reply;
}

TEST_F(ServerTest, GarbageAndImpossibleUploadsChangeNothing) {
  start({"--max-upload", "1000"});
  std::mt19937 gen(7);
  for (int i = 0; i < 20; i++) {
    std::string junk(90, '\0');
    for (auto &c : junk) c = (char)gen();
    std::string reply = rawExchange(server->port(), junk, true);
    ASSERT_EQ(reply.size(), 90u);  // every request gets an answer
  }
  for (int request : {0, -1, 4, 5, 14, 0x7fffffff}) {
    std::string reply = rawExchange(server->port(), blockbytes(request), true);
    ASSERT_EQ(reply.size(), 90u) << request;
    Zorvikblock m;
    zdecode((const unsigned char *)reply.data(), &m);
    EXPECT_EQ(m.request, ST_UNABLE) << request;
  }
  // Upload headers announcing nothing, a negative or an oversized total: nothing stored.
  for (int total : {0, -1, INT32_MIN, 1001}) {
    std::string upload = blockbytes(REQ_DONATE, 0, ZTYPE_QUOTE, "x.txt") + blockbytes(ST_OK, 8192, total) +
                         std::string(100, 'u');
    rawExchange(server->port(), upload, true);
    std::string comment = blockbytes(REQ_COMMENT) + blockbytes(ST_OK, 8192, total) + std::string(100, 'u');
    rawExchange(server->port(), comment, true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const char *dir : {"/incoming", "/comments"}) {
    if (!fs::exists(content + dir)) continue;
    for (auto &e : fs::recursive_directory_iterator(content + dir)) EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
  // Half a block, then the connection ends: the server carries on.
  rawExchange(server->port(), std::string(45, 'h'), false);
  EXPECT_EQ(status(REQ_PING), ST_OK);
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (std::vector<std::string>{"alpha", "beta"}));
}

// A stop while connections are open: they are cut off and their threads end before
// the process does, so none reads the options after they are gone. Requests arrive
// as the stop signal does, many times over, to meet the moment of the stop.
TEST_F(ServerTest, StopEndsEveryConnectionBeforeTheProcess) {
  std::string block = blockbytes(REQ_QUOTE, 1);
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    start();
    std::vector<int> clients;
    for (int i = 0; i < 12; i++) {
      int s = rawConnect(server->port());
      ASSERT_GE(s, 0);
      EXPECT_EQ(send(s, block.data(), 45, MSG_NOSIGNAL), 45);
      clients.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all taken in, waiting for the rest
    int status = -1;
    std::thread stopper([&] { status = server->stop(); });
    for (int s : clients) send(s, block.data() + 45, 45, MSG_NOSIGNAL);
    stopper.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int s : clients) {
      EXPECT_TRUE(endsWithin(s, 5000));
      close(s);
    }
    std::string log = serverLog();
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    EXPECT_NE(log.find("zorvik-server: stopped ("), std::string::npos) << log;
    fs::remove(logPath());
  }
}

// A client that trickles its request block, and one that trickles its upload, each
// holding one of two slots: both are dropped in about a second (the limits are set
// short here), and a fresh client is served again.
TEST_F(ServerTest, SlowClientsAreDroppedAndFreeTheirSlots) {
  start({"--max-clients", "2", "--idle-timeout", "30", "--request-timeout", "1", "--min-upload-rate", "1000"});
  std::atomic<bool> over{false};
  // Sends piece by piece every 100 ms until the server ends the connection;
  // returns the milliseconds that took, or -1 if it did not end before `over`.
  auto trickle = [&](int s, const std::string &bytes, size_t piece) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; !over; at += piece) {
      if (at < bytes.size()) send(s, bytes.data() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL);
      if (endsWithin(s, 100))
        return (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    }
    return -1;
  };
  int slowRequest = rawConnect(server->port());
  ASSERT_GE(slowRequest, 0);
  Zorvikblock m;
  int slowUpload = ask(m, REQ_DONATE, 0, ZTYPE_QUOTE, "SLOW.TXT");
  ASSERT_EQ(m.request, ST_OK);
  std::atomic<int> requestEnded{-1}, uploadEnded{-1};
  std::thread a([&] { requestEnded = trickle(slowRequest, blockbytes(REQ_PING), 1); });
  std::thread b([&] { uploadEnded = trickle(slowUpload, blockbytes(ST_OK, 8192, 100000) + std::string(100000, 'u'), 10); });
  EXPECT_EQ(status(REQ_PING), ST_BUSY);  // both slots taken
  auto t0 = std::chrono::steady_clock::now();
  int got = -1;
  while (got != ST_OK && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6)) {
    got = quickStatus(REQ_PING);
    if (got != ST_OK) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(got, ST_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  while ((requestEnded < 0 || uploadEnded < 0) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  over = true;
  a.join();
  b.join();
  EXPECT_GE(requestEnded, 0);
  EXPECT_LT(requestEnded, 3000);
  EXPECT_GE(uploadEnded, 0);
  EXPECT_LT(uploadEnded, 3000);
  close(slowRequest);
  soclose(slowUpload);
  EXPECT_EQ(logLines("no request in time"), 1);
  EXPECT_EQ(logLines("upload too slow"), 1);
  EXPECT_FALSE(fileExists(content + "/incoming/quotes/alpha/SLOW.TXT"));
  // An upload at loopback speed meets the minimum rate.
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "FAST.TXT", std::string(200000, 'f')), ST_OK);
  EXPECT_TRUE(waitFor(content + "/incoming/quotes/alpha/FAST.TXT"));
}

// Thousands of connections held at once, idle ones and downloads the client does not
// read, take no thread each: a fresh client is served at once, the slow downloads
// come whole once read, and every descriptor is given back when they end.
TEST_F(ServerTest, ThousandsOfIdleAndSlowConnectionsHoldNoThreadEach) {
  std::string big(8 * 1024 * 1024, 'b');
  writeFile(content + "/pictures/big/huge.jpg", big);
  start();
  rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  const int idle = (int)std::min<rlim_t>(3000, rl.rlim_cur > 400 ? (rl.rlim_cur - 200) / 2 : 100), slow = 20;
  ASSERT_EQ(status(REQ_PING), ST_OK);  // serving: what it has open now is its own
  int baseline = procDescriptors(server->pid());
  std::vector<int> held;
  for (int i = 0; i < idle; i++) {
    int s = rawConnect(server->port());
    ASSERT_GE(s, 0) << i;
    held.push_back(s);
  }
  std::vector<int> downloads;
  std::string ask = blockbytes(REQ_PICTURE, 1);  // big, before cats and empty
  for (int i = 0; i < slow; i++) {
    int s = rawConnect(server->port());
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, ask.data(), ask.size(), MSG_NOSIGNAL), (ssize_t)ask.size());
    downloads.push_back(s);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(quickStatus(REQ_PING), ST_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  int open = 0;
  for (int i = 0; i < 500 && open < baseline + idle + slow; i++) {  // all taken in: each holds its socket
    open = procDescriptors(server->pid());
    if (open < baseline + idle + slow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(open, baseline + idle + slow) << serverLog().substr(0, 2000);
  EXPECT_LE(procStatus(server->pid(), "Threads"), 8);
  for (int s : downloads) {
    long long got = 0;
    char buf[65536];
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) got += n;
    EXPECT_EQ(got, 3 * 90 + (long long)big.size());
    close(s);
  }
  for (int s : held) close(s);
  int left = -1;
  for (int i = 0; i < 500 && left != baseline; i++) {
    left = procDescriptors(server->pid());
    if (left != baseline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left, baseline);
  EXPECT_EQ(status(REQ_PING), ST_OK);
}

// Every connection is an open file: the server raises its soft limit to the hard one,
// holds no more connections than that leaves room for (saying so, as --max-clients
// asked for more), and tells the next client busy.
TEST_F(ServerTest, ConnectionsHeldFitTheLimitOfOpenFiles) {
  std::string wrapper = outer + "/limited-server";
  writeFile(wrapper, std::string("#!/bin/sh\nulimit -Sn 100 && ulimit -Hn 300 && exec ") + ZORVIK_SERVER_PATH +
                         " \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  server.reset(new ServerProcess(content, logPath(), {"--max-clients", "1000"}, wrapper));
  ASSERT_GT(server->port(), 0);
  usePort(server->port());
  EXPECT_EQ(logLines("holding at most 172 connections at once: the limit of open files is 300"), 1) << serverLog();
  std::vector<int> held;
  for (int i = 0; i < 172; i++) {  // more than the soft limit the server was started with
    int s = rawConnect(server->port());
    ASSERT_GE(s, 0);
    held.push_back(s);
  }
  int got = -1;
  for (int i = 0; i < 100 && got != ST_BUSY; i++) {  // until the server has taken them all in
    got = quickStatus(REQ_PING);
    if (got != ST_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got, ST_BUSY);
  close(held.back());
  held.pop_back();
  for (int i = 0; i < 100 && got != ST_OK; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = quickStatus(REQ_PING);
  }
  EXPECT_EQ(got, ST_OK);
  for (int s : held) close(s);
}

// A download whose client stops reading is dropped after the idle time-out, as a
// request that stops coming is.
TEST_F(ServerTest, ADownloadNobodyReadsIsDroppedAfterTheIdleTimeout) {
  std::string big(8 * 1024 * 1024, 'b');
  writeFile(content + "/pictures/big/huge.jpg", big);
  start({"--idle-timeout", "1"});
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;  // so the reply waits on this reader, not in the buffers
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)server->port());
  ASSERT_EQ(connect(s, (sockaddr *)&a, sizeof a), 0);
  std::string ask = blockbytes(REQ_PICTURE, 1);
  ASSERT_EQ(send(s, ask.data(), ask.size(), MSG_NOSIGNAL), (ssize_t)ask.size());
  auto t0 = std::chrono::steady_clock::now();
  auto waited = [&] { return std::chrono::steady_clock::now() - t0; };
  while (logLines("sent pictures/big/huge.jpg (") == 0 && waited() < std::chrono::seconds(6))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(waited(), std::chrono::milliseconds(900));
  EXPECT_LT(waited(), std::chrono::seconds(4));
  std::string log = serverLog();
  size_t at = log.find("sent pictures/big/huge.jpg (");
  ASSERT_NE(at, std::string::npos) << log;
  long long sent = std::stoll(log.substr(at + strlen("sent pictures/big/huge.jpg (")));
  EXPECT_LT(sent, (long long)big.size());
  EXPECT_TRUE(endsWithin(s, 10000));  // what the kernel still holds, then the end
  close(s);
  EXPECT_EQ(status(REQ_PING), ST_OK);
}

// Links that lead out of the content folder are not served unless the operator
// says so; links that stay inside it are.
TEST_F(ServerTest, LinksOutOfTheContentFolderAreServedOnlyWhenAskedFor) {
  std::string outside = outer + "/outside";
  writeFile(outside + "/secret.jpg", "\xff\xd8 secret picture");
  writeFile(outside + "/secretcat/x.wav", "RIFF secret sound");
  writeFile(outside + "/secretquotes", "A secret quote\n");
  writeFile(outside + "/secretnews", "Secret news\n");
  fs::create_directories(content + "/pictures/linked");
  fs::create_symlink(outside + "/secret.jpg", content + "/pictures/linked/link.jpg");
  fs::create_symlink(outside + "/secretcat", content + "/sounds/linkcat");
  fs::create_symlink(outside + "/secretquotes", content + "/quotes/linked");
  fs::create_symlink(outside + "/secretnews", content + "/news.txt.out");
  fs::remove(content + "/news.txt");
  fs::create_symlink("news.txt.out", content + "/news.txt");  // a relative link, on to the outside
  fs::create_symlink("cats", content + "/pictures/alias");      // stays inside
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "--follow-symlinks" : "default");
    fs::remove(logPath());
    start(follow ? std::vector<std::string>{"--follow-symlinks"} : std::vector<std::string>{});
    EXPECT_EQ(catlist(ZTYPE_PICTURE), (std::vector<std::string>{"alias", "cats", "empty", "linked"}));
    // The link first served with --follow-symlinks joins the kept order at its end.
    EXPECT_EQ(catlist(ZTYPE_SOUND), follow ? (std::vector<std::string>{"bells", "silence", "linkcat"})
                                           : (std::vector<std::string>{"bells", "silence"}));
    EXPECT_EQ(catlist(ZTYPE_QUOTE), follow ? (std::vector<std::string>{"alpha", "beta", "linked"})
                                           : (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(textOf(REQ_NEWS), follow ? "Secret news\n" : "<status 4>");
    if (follow) {
      EXPECT_EQ(textOf(REQ_QUOTE, 3), "A secret quote");
    }
    Zorvikblock m, info;
    int ns = ask(m, REQ_PICTURE, 4);  // linked: its one file is a link out
    EXPECT_EQ(m.request, follow ? ST_OK : ST_EMPTYPICTURE);
    if (m.request == ST_OK) {
      ASSERT_EQ(mrecv(ns, &info), 0);
      EXPECT_EQ(blockrecvfile(ns, "C:\\Zorvik\\import.bin", nullptr), 0);
      EXPECT_EQ(readFile(driveC + "/Zorvik/import.bin"), "\xff\xd8 secret picture");
    }
    soclose(ns);
    ns = ask(m, REQ_PICTURE, 1);  // alias: a link inside
    ASSERT_EQ(m.request, ST_OK);
    ASSERT_EQ(mrecv(ns, &info), 0);
    EXPECT_EQ(blockrecvfile(ns, "C:\\Zorvik\\import.bin", nullptr), 0);
    soclose(ns);
    EXPECT_EQ(readFile(driveC + "/Zorvik/import.bin"), picture);
    if (follow) {
      EXPECT_EQ(logLines("leads out of the content folder: not served"), 0);
      EXPECT_EQ(logLines("serving links that lead out of the content folder"), 1);
    } else {
      for (const char *refused : {"pictures/linked/link.jpg", "sounds/linkcat", "quotes/linked", "news.txt"})
        EXPECT_GE(logLines(std::string(refused) + " leads out of the content folder: not served"), 1) << refused;
    }
  }
}

// FIFOs (or any file that is not a regular one) are never opened for reading: a
// request for one is answered at once.
TEST_F(ServerTest, FilesThatAreNotRegularAreNotServed) {
  for (const char *name : {"news.txt", "tips.txt", "trailer.txt", "quotes/fifo", "pictures/cats/pipe.jpg"}) {
    fs::remove(content + "/" + name);
    ASSERT_EQ(mkfifo((content + "/" + name).c_str(), 0644), 0) << name;
  }
  start();
  for (int request : {REQ_NEWS, REQ_TIPS, REQ_TRAILER}) EXPECT_EQ(quickStatus(request), ST_NOTAVAILABLE) << request;
  EXPECT_EQ(catlist(ZTYPE_QUOTE), (std::vector<std::string>{"alpha", "beta"}));
  for (int i = 0; i < 5; i++) EXPECT_EQ(quickStatus(REQ_PICTURE, 1), ST_OK);  // only tabby.jpg
  EXPECT_EQ(logLines("news.txt is not a regular file: not served"), 1);
  EXPECT_EQ(quickStatus(REQ_PING), ST_OK);
}

// This host as the server names it in its upload entries: machine id, boot id and the
// inode of the PID namespace.
static std::string firstAlnums(const std::string &path) {
  std::string out;
  for (char c : readFile(path)) {
    if (c == '\n') break;
    if (isalnum((unsigned char)c)) out += c;
  }
  return out;
}
static std::string thisHost() {
  struct stat ns;
  stat("/proc/self/ns/pid", &ns);
  return firstAlnums("/etc/machine-id") + "." + firstAlnums("/proc/sys/kernel/random/boot_id") + "." +
         std::to_string(ns.st_ino);
}
static pid_t endedProcess() {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  return dead;
}

// Temporary files of uploads cut short by a stop are removed at the stop; those of
// an earlier run are removed at start (those of a process still running are kept).
TEST_F(ServerTest, InterruptedUploadsLeaveNoTemporaryFiles) {
  std::string old = ".upload-" + thisHost() + "-" + std::to_string(endedProcess()) + "-7";
  std::string live = ".upload-" + thisHost() + "-" + std::to_string(getpid()) + "-1";
  writeFile(content + "/comments/" + old, "left over");
  writeFile(content + "/incoming/quotes/alpha/" + old, "left over");
  writeFile(content + "/comments/" + live, "another server's upload");
  start({"--drain-timeout", "0"});  // the stop cuts the uploads off at once
  EXPECT_EQ(uploadTemps(), std::set<std::string>{"comments/" + live});
  EXPECT_EQ(logLines("left by an interrupted upload"), 2);
  // A comment and a donation, half uploaded when the server stops.
  Zorvikblock m;
  int comment = ask(m, REQ_COMMENT);
  ASSERT_EQ(m.request, ST_OK);
  int donation = ask(m, REQ_DONATE, 0, ZTYPE_QUOTE, "HALF.TXT");
  ASSERT_EQ(m.request, ST_OK);
  std::string half = blockbytes(ST_OK, 8192, 1000) + std::string(500, 'h');
  for (int s : {comment, donation}) EXPECT_EQ(zsend(s, half.data(), (long)half.size(), 0), (long)half.size());
  for (int i = 0; i < 300 && uploadTemps().size() < 3; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(uploadTemps().size(), 3u);
  int st = server->stop();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(uploadTemps(), std::set<std::string>{"comments/" + live});
  EXPECT_FALSE(fileExists(content + "/incoming/quotes/alpha/HALF.TXT"));
  EXPECT_EQ(logLines("stopped (0 finished, 2 connections cut off)"), 1);
  soclose(comment);
  soclose(donation);
}

// An upload folder that is a symbolic link is not followed: nothing is written
// where it points, and the client is told.
TEST_F(ServerTest, UploadFoldersThatAreLinksAreNotFollowed) {
  std::string elsewhere = outer + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(content + "/incoming/quotes");
  start();
  for (const char *link : {"comments", "incoming/quotes/alpha", "incoming/quotes"}) {
    SCOPED_TRACE(link);
    fs::remove(content + "/" + link);  // an empty folder of the case before
    fs::create_symlink(elsewhere, content + "/" + link);
    Zorvikblock m;
    if (std::string(link) == "comments") {
      EXPECT_EQ(status(REQ_COMMENT), ST_UNABLE);
    } else {
      EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "LINKED.TXT", "text"), ST_FILEERROR);
      EXPECT_EQ(m.category, ELOOP);
    }
    EXPECT_EQ(logLines(std::string(link) + ": it is a symbolic link"), 1);
    fs::remove(content + "/" + link);
  }
  fs::rename(content + "/incoming", content + "/incoming.old");
  fs::create_symlink(elsewhere, content + "/incoming");
  Zorvikblock m;
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "LINKED.TXT", "text"), ST_FILEERROR);
  EXPECT_EQ(m.category, ELOOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Donors of one new name at once: one uploads, every other one is told the name
// exists before it sends anything, and the log says which was which.
TEST_F(ServerTest, SameNameDonatedAtOnceIsStoredOnceAndTheOthersAreTold) {
  start();
  // One donor holds the name, its upload half done, while five others ask for it.
  Zorvikblock m;
  int first = ask(m, REQ_DONATE, 0, ZTYPE_QUOTE, "SAME.TXT");
  ASSERT_EQ(m.request, ST_OK);
  std::string head = blockbytes(ST_OK, 8192, 10) + "first";
  EXPECT_EQ(zsend(first, head.data(), (long)head.size(), 0), (long)head.size());
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "SAME.TXT", "other " + std::to_string(i)), ST_EXISTS);
    EXPECT_STREQ(m.datablock, "SAME.TXT");
  }
  EXPECT_EQ(zsend(first, " text", 5, 0), 5);
  soclose(first);
  std::string stored = content + "/incoming/quotes/alpha/SAME.TXT";
  ASSERT_TRUE(waitFor(stored));
  EXPECT_EQ(readFile(stored), "first text");
  EXPECT_EQ(logLines("donation quotes/alpha/SAME.TXT refused as existing: another client is uploading that name"), 5);
  EXPECT_EQ(logLines("stored donation incoming/quotes/alpha/SAME.TXT"), 1);

  // Six donors of another name, all at once, on plain sockets.
  std::vector<int> replies(6, -1);
  std::vector<std::thread> donors;
  for (int i = 0; i < 6; i++) {
    donors.emplace_back([&, i] {
      int s = rawConnect(server->port());
      std::string req = blockbytes(REQ_DONATE, 0, ZTYPE_QUOTE, "RACE.TXT");
      unsigned char reply[90];
      if (s < 0 || send(s, req.data(), req.size(), MSG_NOSIGNAL) != 90 || recv(s, reply, 90, MSG_WAITALL) != 90) {
        if (s >= 0) close(s);
        return;
      }
      Zorvikblock r;
      zdecode(reply, &r);
      replies[i] = r.request;
      std::string upload = bulkbytes("donor " + std::to_string(i));
      if (r.request == ST_OK) send(s, upload.data(), upload.size(), MSG_NOSIGNAL);
      endsWithin(s, 5000);
      close(s);
    });
  }
  for (auto &t : donors) t.join();
  EXPECT_EQ(std::count(replies.begin(), replies.end(), ST_OK), 1);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), ST_EXISTS), 5);
  int winner = (int)(std::find(replies.begin(), replies.end(), ST_OK) - replies.begin());
  ASSERT_TRUE(waitFor(content + "/incoming/quotes/alpha/RACE.TXT"));
  EXPECT_EQ(readFile(content + "/incoming/quotes/alpha/RACE.TXT"), "donor " + std::to_string(winner));
  EXPECT_EQ(logLines("donation quotes/alpha/RACE.TXT refused as existing"), 5);
}

// A donation at one server over a shared folder and a donation of the same name at
// another: the name is reserved in the folder itself, so exactly one is stored, byte for
// byte, and the other donor is told it exists; a race of donors at both ends the same.
TEST_F(ServerTest, ServersOverOneFolderStoreASameNameOnce) {
  start();
  ServerProcess other(content, outer + "/other.log");
  ASSERT_GT(other.port(), 0);
  auto donateRaw = [](int port, const char *name, const std::string &bytes, bool *stored) {
    int s = rawConnect(port);
    std::string req = blockbytes(REQ_DONATE, 0, ZTYPE_QUOTE, name);
    unsigned char reply[90];
    if (s < 0 || send(s, req.data(), req.size(), MSG_NOSIGNAL) != 90 || recv(s, reply, 90, MSG_WAITALL) != 90) {
      if (s >= 0) close(s);
      return -1;
    }
    Zorvikblock r;
    zdecode(reply, &r);
    std::string upload = bulkbytes(bytes);
    if (r.request == ST_OK) *stored = send(s, upload.data(), upload.size(), MSG_NOSIGNAL) == (ssize_t)upload.size();
    endsWithin(s, 5000);
    close(s);
    return (int)r.request;
  };
  // The first donor holds the name at this server, its upload half done.
  Zorvikblock m;
  int first = ask(m, REQ_DONATE, 0, ZTYPE_QUOTE, "SHARED.TXT");
  ASSERT_EQ(m.request, ST_OK);
  std::string head = blockbytes(ST_OK, 8192, 14) + "from ";
  EXPECT_EQ(zsend(first, head.data(), (long)head.size(), 0), (long)head.size());
  bool stored = false;
  EXPECT_EQ(donateRaw(other.port(), "SHARED.TXT", "the other one", &stored), ST_EXISTS);
  EXPECT_EQ(zsend(first, "the first", 9, 0), 9);
  soclose(first);
  std::string path = content + "/incoming/quotes/alpha/SHARED.TXT";
  ASSERT_TRUE(waitFor(path));
  EXPECT_EQ(readFile(path), "from the first");
  ASSERT_TRUE(waitFor(content + "/incoming/quotes/alpha/.reserve-SHARED.TXT", false)) << "the reservation stays";
  EXPECT_EQ(donateRaw(other.port(), "SHARED.TXT", "late", &stored), ST_EXISTS);

  // Eight donors of one name, half at each server, all at once.
  std::vector<int> replies(8, -1);
  std::vector<std::thread> donors;
  for (int i = 0; i < 8; i++) {
    donors.emplace_back([&, i] {
      bool ok = false;
      replies[i] = donateRaw(i % 2 ? other.port() : server->port(), "RACE2.TXT", "donor " + std::to_string(i), &ok);
    });
  }
  for (auto &t : donors) t.join();
  EXPECT_EQ(std::count(replies.begin(), replies.end(), ST_OK), 1);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), ST_EXISTS), 7);
  int winner = (int)(std::find(replies.begin(), replies.end(), ST_OK) - replies.begin());
  ASSERT_TRUE(waitFor(content + "/incoming/quotes/alpha/RACE2.TXT"));
  EXPECT_EQ(readFile(content + "/incoming/quotes/alpha/RACE2.TXT"), "donor " + std::to_string(winner));
}

// A reservation left by a server that ended without releasing it (a crash) is removed
// at the next start; one of a server still running is kept.
TEST_F(ServerTest, ReservationsOfEndedServersAreRemovedAtStart) {
  std::string dir = content + "/incoming/quotes/alpha";
  fs::create_directories(dir);
  std::string gone = thisHost() + "-" + std::to_string(endedProcess());
  ASSERT_EQ(symlink(gone.c_str(), (dir + "/.reserve-LEFT.TXT").c_str()), 0);
  ASSERT_EQ(symlink((thisHost() + "-" + std::to_string(getpid())).c_str(), (dir + "/.reserve-HELD.TXT").c_str()), 0);
  start();
  EXPECT_FALSE(fs::is_symlink(dir + "/.reserve-LEFT.TXT"));
  EXPECT_TRUE(fs::is_symlink(dir + "/.reserve-HELD.TXT"));
  EXPECT_EQ(logLines("removed incoming/quotes/alpha/.reserve-LEFT.TXT"), 1);
  Zorvikblock m;
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "LEFT.TXT", "now free"), ST_OK);
  EXPECT_EQ(donate(m, 0, ZTYPE_QUOTE, "HELD.TXT", "held"), ST_EXISTS);
}

// What other hosts' uploads left in a shared folder (another machine, boot or PID
// namespace: their process ids say nothing here) is removed at start only once it has
// not changed for the stale age; a reservation counts as changed while its upload's
// temporary file is.
TEST_F(ServerTest, UploadLeftoversOfOtherHostsWaitForTheStaleAge) {
  const std::string other = "0123456789abcdef0123456789abcdef.fedcba9876543210fedcba9876543210.4026531836";
  const std::string dir = content + "/incoming/quotes/alpha", comments = content + "/comments";
  fs::create_directories(dir);
  fs::create_directories(comments);
  struct Entry {
    std::string path;
    std::string target;  // a reservation's; "" for a temporary file
    long age;            // seconds since its last change
    bool keptByDefault, keptWithAnHour;
  } const entries[] = {
      {dir + "/.upload-" + other + "-1-0", "", 60, true, true},
      {dir + "/.upload-" + other + "-2-0", "", 7200, true, false},
      {comments + "/.upload-" + other + "-3-0", "", 2 * 86400, false, false},
      // An old reservation whose upload still comes in, and one whose upload stopped.
      {dir + "/.reserve-GROWING.TXT", other + "-1", 2 * 86400, true, true},
      {dir + "/.reserve-STOPPED.TXT", other + "-4", 2 * 86400, false, false},
      // Entries that name no host (an older server's) are another host's too.
      {dir + "/.upload-77-0", "", 60, true, true},
      {dir + "/.reserve-OLDFORM.TXT", "77", 2 * 86400, false, false},
  };
  for (bool hour : {false, true}) {
    SCOPED_TRACE(hour ? "--stale-age 3600" : "the default stale age");
    for (const Entry &e : entries) {
      if (!e.target.empty()) ASSERT_EQ(symlink(e.target.c_str(), e.path.c_str()), 0) << e.path;
      else writeFile(e.path, "an upload");
      timespec when[2];
      clock_gettime(CLOCK_REALTIME, &when[0]);
      when[0].tv_sec -= e.age;
      when[1] = when[0];
      ASSERT_EQ(utimensat(AT_FDCWD, e.path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << e.path;
    }
    if (hour) start({"--stale-age", "3600"});
    else start();
    for (const Entry &e : entries) {
      bool kept = hour ? e.keptWithAnHour : e.keptByDefault;
      EXPECT_EQ(fs::is_symlink(e.path) || fs::exists(e.path), kept) << e.path;
      fs::remove(e.path);
    }
    EXPECT_EQ(logLines("left by another host's upload unchanged for longer than --stale-age"), hour ? 4 : 3);
    server.reset();
    fs::remove(logPath());
  }
}

// The host's process id of the child of process parent; 0 when there is none.
static pid_t childOf(pid_t parent) {
  for (auto &e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = fileExists(e.path().string() + "/stat") ? readFile(e.path().string() + "/stat") : "";
    size_t close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent)
      return (pid_t)std::stoi(name);
  }
  return 0;
}

// Two servers, each the first process of a PID namespace of its own (as in two
// containers), over one folder: both have process id 1, so only the host named beside
// the id keeps the one that starts second from removing the other's live upload.
TEST_F(ServerTest, ServersInSeparatePidNamespacesKeepEachOthersUploads) {
  if (system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no PID namespace can be made here (unshare --pid --fork --mount-proc needs root, or user "
                    "namespaces, and a /proc it may mount): the test needs two servers that both have process id 1";
  std::string wrapper = outer + "/in-new-pid-namespace";
  writeFile(wrapper, std::string("#!/bin/sh\nexec unshare --pid --fork --mount-proc --kill-child ") +
                         ZORVIK_SERVER_PATH + " \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  server.reset(new ServerProcess(content, logPath(), {}, wrapper));
  ASSERT_GT(server->port(), 0);
  usePort(server->port());
  // Its donor holds a name, the upload half done.
  Zorvikblock m;
  int first = ask(m, REQ_DONATE, 0, ZTYPE_QUOTE, "SHARED.TXT");
  ASSERT_EQ(m.request, ST_OK);
  std::string head = blockbytes(ST_OK, 8192, 14) + "from ";
  EXPECT_EQ(zsend(first, head.data(), (long)head.size(), 0), (long)head.size());
  const std::string dir = content + "/incoming/quotes/alpha";
  std::string reservation = dir + "/.reserve-SHARED.TXT";
  ASSERT_TRUE(fs::is_symlink(reservation));
  std::string owner = fs::read_symlink(reservation);
  EXPECT_EQ(owner.substr(owner.rfind('-') + 1), "1") << "the first process of its namespace";
  EXPECT_NE(owner.substr(0, owner.rfind('-')), thisHost()) << "its PID namespace names another host";
  for (int i = 0; i < 300 && uploadTemps().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto temps = uploadTemps();
  ASSERT_EQ(temps.size(), 1u);

  // The second one, process 1 of another namespace, starts: it keeps both entries.
  ServerProcess second(content, outer + "/second.log", {}, wrapper);
  ASSERT_GT(second.port(), 0);
  EXPECT_TRUE(fs::is_symlink(reservation));
  EXPECT_EQ(uploadTemps(), temps);
  usePort(second.port());
  EXPECT_EQ(status(REQ_DONATE, 0, ZTYPE_QUOTE, "SHARED.TXT"), ST_EXISTS);
  EXPECT_EQ(zsend(first, "the first", 9, 0), 9);
  soclose(first);
  ASSERT_TRUE(waitFor(dir + "/SHARED.TXT"));
  EXPECT_EQ(readFile(dir + "/SHARED.TXT"), "from the first");
  EXPECT_TRUE(waitFor(reservation, false));
  // The wrapper passes no signal on: each server is stopped itself.
  for (ServerProcess *s : {server.get(), &second}) {
    pid_t inner = childOf(s->pid());
    ASSERT_GT(inner, 0);
    kill(inner, SIGTERM);
    int st = s->wait(10000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
}

// SIGTERM: the server stops listening at once (a new connection is refused), the
// upload in service finishes and is stored, and the server ends with 0 and the counts.
TEST_F(ServerTest, TheStopLetsRequestsInServiceFinish) {
  start();
  Zorvikblock m;
  int donor = ask(m, REQ_DONATE, 0, ZTYPE_QUOTE, "LAST.TXT");
  ASSERT_EQ(m.request, ST_OK);
  std::string head = blockbytes(ST_OK, 8192, 16) + "sent before";
  EXPECT_EQ(zsend(donor, head.data(), (long)head.size(), 0), (long)head.size());
  int port = server->port();
  server->signal(SIGTERM);
  int refused = -1;
  for (int i = 0; i < 100 && refused != 0; i++) {
    int s = rawConnect(port);
    if (s < 0) refused = 0;
    else close(s);
    if (refused != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(refused, 0) << "still accepting a second after the stop";
  EXPECT_EQ(server->wait(300), -1) << "ended with the upload in service";
  EXPECT_EQ(zsend(donor, " stop", 5, 0), 5);
  soclose(donor);
  int status = server->wait(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(content + "/incoming/quotes/alpha/LAST.TXT"), "sent before stop");
  EXPECT_EQ(logLines(" finished, 0 connections cut off)"), 1) << serverLog();  // a probe may have come in first
}

// What has not finished by the drain time-out is cut off; a second stop signal cuts at once.
TEST_F(ServerTest, TheStopCutsOffWhatOutlastsTheDrainOrASecondSignal) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "second signal" : "drain time-out");
    start({"--drain-timeout", second ? "60" : "1", "--request-timeout", "60", "--idle-timeout", "60"});
    int stalled = rawConnect(server->port());
    ASSERT_GE(stalled, 0);
    std::string block = blockbytes(REQ_QUOTE, 0);
    EXPECT_EQ(send(stalled, block.data(), 45, MSG_NOSIGNAL), 45);  // half a request, then nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = std::chrono::steady_clock::now();
    server->signal(SIGTERM);
    if (second) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      server->signal(SIGINT);
    }
    int status = server->wait(10000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(endsWithin(stalled, 2000));
    close(stalled);
    EXPECT_GT(took, second ? 0.15 : 0.9);
    EXPECT_LT(took, second ? 2.0 : 4.0);
    EXPECT_EQ(logLines("stopped (0 finished, 1 connection cut off)"), 1) << serverLog();
    EXPECT_EQ(logLines("stopping at once"), second ? 1 : 0);
    server.reset();
    fs::remove(logPath());
  }
}

// Sends bytes and a ping block; the reply's status, or -1 when the connection ended
// without one (5 seconds at most).
static int pingWith(int s, const std::string &before) {
  if (s < 0) return -1;
  timeval tv = {5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out = before + blockbytes(REQ_PING);
  unsigned char reply[90];
  int st = -1;
  if (send(s, out.data(), out.size(), MSG_NOSIGNAL) == (ssize_t)out.size() && recv(s, reply, 90, MSG_WAITALL) == 90) {
    Zorvikblock m;
    zdecode(reply, &m);
    st = m.request;
  }
  close(s);
  return st;
}

// --bind given twice, IPv6 among them; "::" takes IPv4 clients as well, logged as IPv4.
TEST_F(ServerTest, SeveralAddressesAndIPv6) {
  int port = freePort(AF_INET6);  // free on the IPv6 loopback, most likely on the IPv4 one too
  ASSERT_GT(port, 0);
  start({"--port", std::to_string(port), "--bind", "::1", "--bind", "127.0.0.1"});
  EXPECT_EQ(pingWith(dial("::1", port), ""), ST_OK);
  EXPECT_EQ(pingWith(dial("127.0.0.1", port), ""), ST_OK);
  EXPECT_EQ(logLines("[::1]:"), 0) << "a ping logs nothing";
  server.reset();
  fs::remove(logPath());
  int port2 = freePort(AF_INET6);
  start({"--port", std::to_string(port2), "--bind", "::"});
  EXPECT_EQ(pingWith(dial("::1", port2), ""), ST_OK);
  EXPECT_EQ(pingWith(dial("127.0.0.1", port2), ""), ST_OK);
  int v4 = dial("127.0.0.1", port2), v6 = dial("::1", port2);
  for (int s : {v4, v6}) {
    std::string block = blockbytes(99);  // an unknown request: a log line with the peer
    send(s, block.data(), block.size(), MSG_NOSIGNAL);
    endsWithin(s, 5000);
    close(s);
  }
  std::string log = serverLog();
  EXPECT_NE(log.find("zorvik-server: 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("zorvik-server: [::1]:"), std::string::npos) << log;
  EXPECT_EQ(log.find("::ffff:"), std::string::npos) << log;
}

// The PROXY protocol header v2: signature, version and command, family, length, then
// the addresses and ports.
static std::string proxyV2(int command, int family, const std::string &addresses) {
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  h += (char)(0x20 | command);
  h += (char)family;
  h += (char)(addresses.size() >> 8);
  h += (char)(addresses.size() & 0xFF);
  return h + addresses;
}

static std::string bytesOf(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += (char)v;
  return s;
}

// Behind a balancer: each header names the client that the access log shows; a
// connection without a valid header, or from an address not trusted, is refused.
TEST_F(ServerTest, ProxyProtocolFromTrustedBalancersOnly) {
  std::string access = outer + "/access.log";
  start({"--proxy-protocol", "--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::1", "--access-log", access});
  struct Case {
    const char *what;
    std::string header;
    int status;          // the ping's reply, -1: refused
    const char *client;  // in the access log; "" for the balancer's own address
  } cases[] = {
      {"v1 TCP4", "PROXY TCP4 203.0.113.7 127.0.0.1 51000 1123\r\n", ST_OK, "203.0.113.7:51000"},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 443 1123\r\n", ST_OK, "[2001:db8::7]:443"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ST_OK, ""},
      {"v2 TCP4", proxyV2(1, 0x11, bytesOf({198, 51, 100, 9, 127, 0, 0, 1, 0x0F, 0xA0, 0x04, 0x63})), ST_OK,
       "198.51.100.9:4000"},
      {"v2 TCP6",
       proxyV2(1, 0x21, bytesOf({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 1, 0x0F, 0xA1, 0x04, 0x63})),
       ST_OK, "[2001:db8::9]:4001"},
      {"v2 LOCAL (a health check)", proxyV2(0, 0, ""), ST_OK, ""},
      {"no header", "", -1, nullptr},
      {"v1 address not understood", "PROXY TCP4 1.2.3 127.0.0.1 1 2\r\n", -1, nullptr},
      {"v1 without its line end", "PROXY TCP4 " + std::string(120, '1'), -1, nullptr},
      {"v2 of another version", std::string("\r\n\r\n\0\r\nQUIT\n\x11\x11\0\0", 16), -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(access);
    ASSERT_TRUE(server->wait(0) == -1);
    server->signal(SIGHUP);  // the log starts afresh in a new file
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pingWith(rawConnect(server->port()), c.header), c.status);
    if (!c.client) continue;
    std::string line;
    for (int i = 0; i < 100 && line.empty(); i++) {
      line = fileExists(access) ? readFile(access) : "";
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string client = *c.client ? c.client : "127.0.0.1:";
    EXPECT_NE(line.find("Z " + client), std::string::npos) << line;
    EXPECT_NE(line.find(" ping 0 90 "), std::string::npos) << line;
  }
  EXPECT_EQ(logLines("refused: no PROXY header"), 2) << serverLog();
  EXPECT_EQ(logLines("refused: PROXY header not understood"), 1) << serverLog();
  EXPECT_EQ(logLines("refused: PROXY header too long"), 1) << serverLog();
  // A balancer not trusted is refused, header or not.
  start({"--proxy-protocol", "--trusted-proxy", "10.9.8.7"});
  EXPECT_EQ(pingWith(rawConnect(server->port()), "PROXY TCP4 203.0.113.7 127.0.0.1 51000 1123\r\n"), -1);
  EXPECT_EQ(logLines("refused: not a trusted proxy"), 1) << serverLog();
}

// A number is read one way wherever the server reads one: in its options and in the
// ports of a PROXY header, digits only and within the range.
TEST_F(ServerTest, OptionsAndProxyHeadersReadNumbersAlike) {
  start({"--proxy-protocol", "--trusted-proxy", "127.0.0.1"});
  struct Case {
    std::string text;
    bool taken;
  } const cases[] = {
      {"8080", true}, {"0", true}, {"65535", true}, {"000080", true}, {"65536", false}, {"+80", false},
      {"-0", false}, {"0x50", false}, {"80a", false}, {"\t80", false}, {"", false}, {"99999999999999999999", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    std::string header = "PROXY TCP4 203.0.113.7 127.0.0.1 " + c.text + " 1123\r\n";
    EXPECT_EQ(pingWith(rawConnect(server->port()), header), c.taken ? ST_OK : -1);
    // The option is read before the content folder is looked for: 1 is the missing folder.
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execl(ZORVIK_SERVER_PATH, ZORVIK_SERVER_PATH, "--port", c.text.c_str(), "--content", "/no/such/folder",
            (char *)nullptr);
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), c.taken ? 1 : 2);
  }
}

// The stop's grace behind a balancer: its health checks (v2 LOCAL) are answered busy
// while clients are still served; then the server stops listening and ends.
TEST_F(ServerTest, TheStopsGraceFailsTheBalancersChecksFirst) {
  start({"--proxy-protocol", "--trusted-proxy", "127.0.0.1", "--stop-grace", "1"});
  std::string check = proxyV2(0, 0, "");
  std::string client = "PROXY TCP4 203.0.113.7 127.0.0.1 51000 1123\r\n";
  EXPECT_EQ(pingWith(rawConnect(server->port()), check), ST_OK);
  auto t0 = std::chrono::steady_clock::now();
  server->signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pingWith(rawConnect(server->port()), check), ST_BUSY);
  EXPECT_EQ(pingWith(rawConnect(server->port()), client), ST_OK);
  int status = server->wait(10000);
  EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(logLines("stopping: health checks answered busy for 1 s"), 1) << serverLog();
}

// The access log: a line for each connection, with what it asked, the status, the bytes
// and the time; SIGHUP moves writing to a new file of the same name (a rotation).
TEST_F(ServerTest, AccessLogLinesAndItsReopening) {
  std::string access = outer + "/access.log";
  start({"--access-log", access});
  EXPECT_NE(textOf(REQ_QUOTE, 1).find("quote"), std::string::npos);
  EXPECT_EQ(status(REQ_QUOTE, 2), ST_EMPTY);
  int idle = rawConnect(server->port());
  close(idle);  // no request at all
  std::string log;
  for (int i = 0; i < 100; i++) {
    log = fileExists(access) ? readFile(access) : "";
    if (std::count(log.begin(), log.end(), '\n') >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << log;
  char when[40], client[80], request[20];
  int st = 0;
  long long bytes = 0, ms = 0;
  // The three connections' lines, in the order they ended: the quote served first.
  std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
    return (a.find(" quote 0 ") != std::string::npos) > (b.find(" quote 0 ") != std::string::npos);
  });
  ASSERT_EQ(sscanf(lines[0].c_str(), "%39s %79s %19s %d %lld %lldms", when, client, request, &st, &bytes, &ms), 6)
      << lines[0];
  EXPECT_EQ(strlen(when), 20u) << when;
  EXPECT_EQ(std::string(client).rfind("127.0.0.1:", 0), 0u) << client;
  EXPECT_STREQ(request, "quote");
  EXPECT_EQ(st, ST_OK);
  EXPECT_GT(bytes, 90 + 90);  // the status and bulk header, then the text
  // The other two, in either order.
  auto anyLine = [&](const std::string &part) {
    return lines[1].find(part) != std::string::npos || lines[2].find(part) != std::string::npos;
  };
  EXPECT_TRUE(anyLine(" quote " + std::to_string(ST_EMPTY) + " 90 ")) << log;
  EXPECT_TRUE(anyLine(" - -1 0 ")) << log;
  fs::rename(access, access + ".1");
  server->signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status(REQ_PING), ST_OK);
  for (int i = 0; i < 100 && !fileExists(access); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(waitFor(access));
  for (int i = 0; i < 100 && readFile(access).empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(readFile(access).find(" ping 0 90 "), std::string::npos);
  EXPECT_EQ(readFile(access + ".1"), log);
}

TEST_F(ServerTest, HelpNamesEveryOption) {
  std::string out = hostPath("help.txt");
  std::string cmd = std::string(ZORVIK_SERVER_PATH) + " --help >" + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string help = readFile(out);
  for (const char *o : {"--content", "--bind", "--port", "--max-clients", "--max-upload", "--idle-timeout",
                        "--request-timeout", "--min-upload-rate", "--follow-symlinks", "--compact-categories",
                        "--drain-timeout", "--stop-grace", "--proxy-protocol", "--trusted-proxy", "--access-log",
                        "--metrics", "--log-format", "--version"})
    EXPECT_NE(help.find(o), std::string::npos) << o;
  // What the stop does, the grace included; positions as everywhere else, from 0.
  size_t stop = help.find("SIGTERM");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_NE(help.find("--stop-grace", stop), std::string::npos) << help.substr(stop);
  EXPECT_NE(help.find("counted from 0"), std::string::npos);
  cmd = std::string(ZORVIK_SERVER_PATH) + " --content . --min-upload-rate 0 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(system(cmd.c_str())), 2);
  cmd = std::string(ZORVIK_SERVER_PATH) + " --version >" + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(readFile(out), std::string("zorvik-server ") + ZORVIK_VERSION + "\n");
}
