// Fixture of the network tests: the yield double reset, a data directory on
// drive C for the diagnostic log, a user id, and the server on loopback.
#pragma once
#include <string>
#include <vector>

#include "net/connect.h"
#include "tests/support/actlog_double.h"
#include "tests/support/shell_standin.h"
#include "tests/support/testenv.h"

class NetTest : public ZorvikTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void usePort(long port);
  // makeconnection to 127.0.0.1 at port.
  int connectTo(int port);
  // Messages of the diagnostic log, without heading and program part.
  std::vector<std::string> diag();
  // A loopback port with nothing listening on it.
  static int closedPort();
};

// The shell's stand-in and the activity log's double back to their start.
inline void resetDoubles() {
  shellstandin::reset();
  actlogLines.clear();
}

// Fake clock start for the time-out tests; every yield then moves it by step ms.
void startFakeClock(int64_t stepms);
