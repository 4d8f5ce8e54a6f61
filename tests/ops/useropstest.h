// The operations the user starts from the dialogs (category lists, contributions), on
// the headless client of OpsTest: a few more categories on the server, and a look at
// the notices, list boxes and dialogs the user sees.
#pragma once
#include <string>
#include <vector>

#include "tests/ops/opstest.h"

class UserOpsTest : public OpsTest {
 protected:
  // The content of OpsTest with quotes/Gamma and sounds/Bells besides: the quote
  // categories are Alpha, Empty, Gamma; the sounds Bells, Quiet, Tone; the pictures
  // Halves, None. The user id is 123456.
  void SetUp() override;
  void TearDown() override;

  // Points the client at a loopback port with nothing listening on it.
  void useClosedPort();
  // Texts of the message boxes shown so far.
  static std::vector<std::string> notices();
  static std::vector<std::string> items(HWND list);
  // A dialog of the program's templates made with the default procedure, not shown.
  static HWND loadDialog(ULONG id);
  // The transfer status window's text, "" when it is not shown.
  static std::string statusText();
  // Files below a folder of the content, as relative paths in name order, once the server
  // has finished storing what it received (an upload is renamed into place after the
  // client has sent its last byte); waits at most 5 s.
  std::vector<std::string> arrived(const std::string &rel) { return arrivedBelow(content + "/" + rel, 5000); }
  // Forgets the notices and activity lines so far.
  void clearLog();

  int closedfd = -1;  // holds the closed port, so no connection can take it as its own
};
