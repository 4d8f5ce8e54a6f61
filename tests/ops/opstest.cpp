#include "tests/ops/opstest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/shell.h"
#include "app/yield.h"
#include "net/tcpip.h"
#include "ops/catlist.h"
#include "platform/pm/headless.h"
#include "resources/resources.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

namespace fs = std::filesystem;

namespace {
MRESULT PlainProc(HWND h, ULONG msg, MPARAM a, MPARAM b) { return WinDefWindowProc(h, msg, a, b); }

std::function<void()> ontick;
MRESULT TickProc(HWND h, ULONG msg, MPARAM a, MPARAM b) {
  if (msg == WM_TIMER && ontick) ontick();
  return WinDefWindowProc(h, msg, a, b);
}
}  // namespace

void OpsTest::everyTick(std::function<void()> f) {
  ontick = std::move(f);
  WinRegisterClass(hab, "Ticker", TickProc, 0, 0);
  HWND w = WinCreateWindow(HWND_OBJECT, "Ticker", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
  ASSERT_NE(w, 0u);
  WinStartTimer(hab, w, 1, 20);
}

std::string OpsTest::statusText() {
  if (!msgFrame) return "";
  char buf[200] = "";
  WinQueryWindowText(WinWindowFromID(WinWindowFromID(msgFrame, FID_CLIENT), 3), sizeof buf, buf);
  return buf;
}

void OpsTest::SetUp() {
  ZorvikTest::SetUp();
  fs::create_directories(driveC + "/Zorvik");
  strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
  strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  strcopy(userid, sizeof userid, "123456");
  strcopy(SAVELOGTODISK, sizeof SAVELOGTODISK, "No");
  loadtcpip();

  hab = WinInitialize(0);
  hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_TRUE(pm::headless::active());
  registerresources();
  WinRegisterClass(hab, szAppName, PlainProc, CS_CLIPCHILDREN, 0);
  WinRegisterClass(hab, "msgwnd", msgProc, CS_CLIPCHILDREN, 0);
  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
  hwndMainFrame =
      WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, szAppName, szAppName, WS_VISIBLE, 0, 1, &hwndMain);
  ASSERT_NE(hwndMainFrame, 0u);
  WinSetWindowPos(hwndMainFrame, HWND_TOP, 80, 137, 456, 260, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  WinCreateWindow(hwndMain, WC_LISTBOX, "", WS_VISIBLE, 5, 20, 440, 100, hwndMainFrame, HWND_TOP, 2, nullptr,
                  nullptr);

  content = hostPath("content");
  writeFile(content + "/quotes/alpha", "First quote\n%\n");
  writeFile(content + "/quotes/beta", "Second quote\n%\n");
  writeFile(content + "/quotes/gamma", "Third quote\n%\n");
  fs::create_directories(content + "/pictures/cats");
  fs::create_directories(content + "/sounds/bells");
  fs::create_directories(content + "/sounds/birds");
}

void OpsTest::TearDown() {
  for (LONG type = 1; type <= 4; type++) {
    CATDATA cd{0, nullptr};
    setcatdatatype(&cd, type);
    killcd(&cd);
  }
  ontick = nullptr;
  message(nullptr, NULLHANDLE);
  statwndoff();
  WinDestroyWindow(hwndMainFrame);
  hwndMainFrame = hwndMain = NULLHANDLE;
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  server.reset();
  if (closedfd >= 0) close(closedfd);
  freetcpip();
  ZorvikTest::TearDown();
}

void OpsTest::usePort(int port) { snprintf(PORT, sizeof PORT, "%d", port); }

void OpsTest::startServer() {
  server = std::make_unique<ServerProcess>(content, hostPath("server.log"));
  ASSERT_GT(server->port(), 0);
  usePort(server->port());
}

void OpsTest::useNoServer() { strcopy(MSERVERID, sizeof MSERVERID, "127.0"); }

void OpsTest::useClosedPort() {
  // Bound but not listening: connections are refused, and the port cannot become the
  // client's own end (which would connect it to itself).
  if (closedfd < 0) {
    closedfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(closedfd, (sockaddr *)&a, sizeof a), 0);
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(closedfd, (sockaddr *)&a, &len);
  usePort(ntohs(a.sin_port));
}

void OpsTest::resetConnection(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::vector<std::string> OpsTest::items(HWND list) {
  std::vector<std::string> out;
  LONG n = WinQueryLboxCount(list);
  for (LONG i = 0; i < n; i++) {
    char buf[300] = "";
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    out.push_back(buf);
  }
  return out;
}

std::vector<std::string> OpsTest::activity() {
  std::vector<std::string> out;
  for (const std::string &line : items(WinWindowFromID(hwndMain, 2))) {
    size_t p = line.find("-\t");
    out.push_back(p == std::string::npos ? line : line.substr(p + 2));
  }
  return out;
}

std::vector<std::string> OpsTest::notices() {
  std::vector<std::string> out;
  for (const auto &b : pm::headless::boxes()) out.push_back(b.request.text);
  return out;
}

HWND OpsTest::loadDialog(ULONG id) { return WinLoadDlg(HWND_DESKTOP, hwndMainFrame, nullptr, 0, id, nullptr); }

std::vector<std::string> OpsTest::filesIn(const std::string &rel) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path base = content + "/" + rel;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), base).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> OpsTest::arrived(const std::string &rel) {
  std::vector<std::string> files;
  for (int waited = 0; waited < 5000; waited += 20) {
    files = filesIn(rel);
    bool busy = files.empty();
    for (const std::string &f : files) busy = busy || f.find(".upload-") != std::string::npos;
    if (!busy) break;
    usleep(20000);
  }
  return files;
}
