/*
 * Adds more categories, a user id and a port that refuses connections to the operation fixture,
 * and reads what the user would see in list boxes, message boxes and the status window. SetUp
 * writes its files after the base has made the content folder, and TearDown gives up the category
 * lists and the held port before the base's own clean-up.
 */
#include "tests/ops/useropstest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ops/catlist.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

void UserOpsTest::SetUp() {
  OpsTest::SetUp();
  if (HasFatalFailure()) return;
  writeFile(content + "/quotes/Gamma", "Third quote\n%\n");
  writeFile(content + "/sounds/Bells/bell.wav", toneWave(0.1));
  strcopy(userid, sizeof userid, "123456");
}

void UserOpsTest::TearDown() {
  for (LONG type = 1; type <= 4; type++) {
    CATDATA cd{0, nullptr};
    setcatdatatype(&cd, type);
    killcd(&cd);
  }
  if (closedfd >= 0) close(closedfd);
  OpsTest::TearDown();
}

void UserOpsTest::useClosedPort() {
  // Bound but not listening: connections are refused, and the port cannot become the
  // client's own end (which would connect it to itself).
  if (closedfd < 0) {
    closedfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the system picks a free one; getsockname below finds
    // out which.
    ASSERT_EQ(bind(closedfd, (sockaddr *)&a, sizeof a), 0);
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(closedfd, (sockaddr *)&a, &len);
  usePort(ntohs(a.sin_port));
}

std::vector<std::string> UserOpsTest::items(HWND list) {
  std::vector<std::string> out;
  LONG n = WinQueryLboxCount(list);
  for (LONG i = 0; i < n; i++) {
    // Starts empty for each item, so a query that writes nothing cannot repeat the text before it.
    char buf[300] = "";
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    out.push_back(buf);
  }
  return out;
}

std::vector<std::string> UserOpsTest::notices() {
  std::vector<std::string> out;
  for (const auto &b : pm::headless::boxes()) out.push_back(b.request.text);
  return out;
}

HWND UserOpsTest::loadDialog(ULONG id) {
  return WinLoadDlg(HWND_DESKTOP, hwndMainFrame, nullptr, 0, id, nullptr);
}

std::string UserOpsTest::statusText() {
  if (!msgFrame) return "";
  char buf[200] = "";
  WinQueryWindowText(WinWindowFromID(WinWindowFromID(msgFrame, FID_CLIENT), 3), sizeof buf, buf);
  return buf;
}

void UserOpsTest::clearLog() {
  pm::headless::clearBoxes();
  mark();
}
