// The client started headless with its real shell, pointed at a server on loopback:
// zorvik-server on a content folder the test makes, or the fault server for replies
// that the real server never sends.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/zorvikblock.h"
#include "tests/support/clienttest.h"
#include "tests/support/faultserver.h"
#include "tests/support/serverprocess.h"
#include "tests/support/wavetools.h"

class OpsTest : public AppTest {
 public:
  // The quotes of quotes/Alpha, and the texts of news.txt and tips.txt.
  static const char *const kQuotes[2];
  static const char kNews[];
  static const char kTips[];

 protected:
  void SetUp() override;
  void TearDown() override;

  // The content folder: quotes/Alpha (two quotes), quotes/Empty (none), pictures/Halves
  // (a JPEG, red left half and blue right half), pictures/None (no files), sounds/Tone
  // (a WAV tone), sounds/Quiet (no files), news.txt, tips.txt, trailer.txt.
  std::string content;
  // Starts zorvik-server on the content folder and points the client at it.
  void startServer();
  // Points the client at 127.0.0.1:port.
  void usePort(int port);
  // Points the client at a server address that cannot be resolved ("1.2.3": a dotted
  // address needs four parts), so that no connection is made, at once.
  static void noServer();
  // Makes the fault server's close of fd a reset, as a server that refuses at once.
  static void resetOnClose(int fd);

  void set(const std::string &key, const std::string &value);
  std::string pane();  // the quote pane's text
  // Activity messages (without the heading) logged since the last call of mark().
  void mark();
  std::vector<std::string> lines();
  // The number of open file descriptors of the process.
  static int openFds();

  std::unique_ptr<ServerProcess> server;
  LONG marked = 0;
};

// Runs step at every yield of the client (a window that posts itself a message) until
// step returns false or stopYieldSteps() is called. One step at a time.
void atEveryYield(std::function<bool()> step);
void stopYieldSteps();
// A stand-in for the user: once a transfer is under way (the progress field shows
// bytes), it runs act once.
void actDuringTransfer(std::function<void()> act);
// Once gone() holds (the fault server's handler has ended: everything it sent is in
// the client's socket), moves the fake clock by 100 ms at every yield, so that a wait
// for more from that peer ends at its 60-second limit; until stopYieldSteps().
void tickDuringWaits(std::function<bool()> gone);

