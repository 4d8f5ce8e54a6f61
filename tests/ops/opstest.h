// Fixture of the operation and dialog tests: the headless window system with the
// program's resources, a main window holding the activity list, the shell's real yield
// and transfer status window, the client settings, and zorvik-server on loopback with a
// content folder made by the test.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pm/pm.h"
#include "tests/support/testenv.h"
#include "tests/support/zserver.h"

class OpsTest : public ZorvikTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server on the content folder and points the client at it.
  void startServer();
  // A server name that cannot be resolved: no connection is made.
  void useNoServer();
  // Points the client at a loopback port with nothing listening on it.
  void useClosedPort();
  // Ends a connection of the fault server with a reset, which fails the client's next
  // receive at once (a plain close would leave it waiting for its time-out).
  static void resetConnection(int fd);
  void usePort(int port);
  // Activity lines, without their heading.
  std::vector<std::string> activity();
  // Texts of the message boxes shown so far.
  std::vector<std::string> notices();
  std::vector<std::string> items(HWND list);
  // A dialog of the program's templates made with the default procedure, not shown.
  HWND loadDialog(ULONG id);
  // Runs f on every tick of a 20-millisecond timer, which the yield serves while the code
  // under test waits for the network: a look at the screen in the middle of a transfer.
  void everyTick(std::function<void()> f);
  // The transfer status window's text, "" when it is not shown.
  static std::string statusText();
  // Files below a folder of the content, as relative paths in name order.
  std::vector<std::string> filesIn(const std::string &rel);
  // The same once the server has finished storing what it received (an upload is
  // renamed into place after the client has sent its last byte); waits at most 5 s.
  std::vector<std::string> arrived(const std::string &rel);

  std::string content;  // the server's content folder
  std::unique_ptr<ServerProcess> server;
  int closedfd = -1;  // holds the closed port, so no connection can take it as its own
};
