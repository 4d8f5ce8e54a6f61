/*
 * Gives the network tests a known start and shortcuts for reaching a loopback server and reading
 * the log. SetUp runs the base fixture first, then fills the client's global settings. Both it and
 * TearDown restore the doubles and the lookup pointer, so a test may change them freely.
 */
#include "tests/net/nettest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/dos/dos.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

void NetTest::SetUp() {
  ZorvikTest::SetUp();
  resetDoubles();
  std::filesystem::create_directories(driveC + "/Zorvik");
  strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
  strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  strcopy(PORT, sizeof PORT, "1123");
  strcopy(userid, sizeof userid, "12345");
  plookuphost = lookuphost;
}

void NetTest::TearDown() {
  resetDoubles();
  plookuphost = lookuphost;
  ZorvikTest::TearDown();
}

void NetTest::usePort(long port) { snprintf(PORT, sizeof PORT, "%ld", port); }

int NetTest::connectTo(int port) {
  strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  usePort(port);
  return makeconnection();
}

std::vector<std::string> NetTest::diag() {
  std::vector<std::string> out;
  std::istringstream in(readFile(driveC + "/Zorvik/Zorvik.log"));
  std::string line;
  while (std::getline(in, line)) {
    // Text before the mark is dropped: "...-Zorvik(x)-Connection timeout." yields "Connection
    // timeout.", and a line without both marks is skipped.
    size_t p = line.find("-Zorvik(");
    if (p == std::string::npos) continue;
    size_t q = line.find(")-", p);
    if (q == std::string::npos) continue;
    out.push_back(line.substr(q + 2));
  }
  return out;
}

int NetTest::closedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname must read it before the close.
  bind(s, (sockaddr *)&a, sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, (sockaddr *)&a, &len);
  close(s);
  return ntohs(a.sin_port);
}

void startFakeClock(int64_t stepms) {
  DosFakeClockSet(1700000000);
  shellstandin::advancems = stepms;
}
