// A long run: the headless client's one-minute timer ticks 10,000 times on the fake
// clock, each tick's pass fetching a quote from a server that misbehaves at random
// (refuses, stays silent, cuts its reply off, answers nonsense, resets, or answers
// well). Nothing may pile up: the open descriptors, the threads and the resident memory
// at the end are those after the first hundred passes, and nothing outside the data
// directory changes but the pass's own keys in the settings file.
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count of the bytes allocated (its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"
#include "settings/clientglobals.h"
#include "resources/ids.h"
#include "tests/ops/useropstest.h"
#include "tests/support/procinfo.h"

namespace {

enum Behaviour { REFUSED, SILENT, CUT_OFF, NONSENSE, RESET, GOOD, BEHAVIOURS };

long residentKiB() { return procStatus(getpid(), "VmRSS"); }

// The bytes the program holds on its heap now (the allocator's own count).
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

int threads() { return (int)procStatus(getpid(), "Threads"); }

// The fault server's own reads keep every byte, which would grow over a long run: these
// read without keeping. The client's request block:
bool readRequest(int fd) {
  char buf[ZBLOCKSIZE];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

// Silent until the client closes.
void holdSilently(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

class SoakTest : public UserOpsTest {
 protected:
  void SetUp() override {
    setenv("ZORVIK_DESKTOP", "none", 1);
    UserOpsTest::SetUp();
    // The passes are run here, one per tick sent, not by the timer.
    WinStopTimer(hab, hwndMain, IDT_SCHEDULER);
    data = driveC + "/Zorvik";
    set("IntervalQuote", "10");
    set("SelectQuote", "0");
  }
  // Size and contents of every file outside the data directory; of the settings file,
  // the lines the pass does not write (its items' times and the trailer).
  std::map<std::string, std::string> outsideData() {
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
      std::string p = e.path().string();
      if (p.compare(0, data.size(), data) == 0 || !e.is_regular_file()) continue;
      std::ifstream in(p, std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      std::string text = all.str();
      if (e.path().filename() == "zorvik.cfg") {
        std::istringstream lines(text);
        std::string line, kept;
        while (std::getline(lines, line))
          if (line.rfind("Time", 0) != 0 && line.rfind("Trailer", 0) != 0) kept += line + "\n";
        text = kept;
      }
      files[p] = text;
    }
    return files;
  }
  std::string data;
};

TEST_F(SoakTest, TenThousandPassesAgainstAFailingServerLeaveNothingBehind) {
  std::atomic<int> behaviour{GOOD};
  // Set once the server has said all it will say on the pass's connection.
  std::atomic<bool> quiet{false};
  const std::string quote = blockbytes(ST_OK) + bulkbytes("A quote from the server.");
  FaultServer server(
      [&](int fd, FaultServer &s) {
        switch (behaviour.load()) {
          case SILENT:
            quiet = true;
            holdSilently(fd);
            break;
          case CUT_OFF:
            if (readRequest(fd)) s.sendall(fd, quote.substr(0, 45));
            break;
          case NONSENSE:
            if (readRequest(fd)) s.sendall(fd, std::string(ZBLOCKSIZE, 'z'));
            break;
          case RESET:
            resetOnClose(fd);
            break;
          default:
            if (readRequest(fd)) s.sendall(fd, quote);
            break;
        }
        quiet = true;
      },
      1 << 30);
  useClosedPort();
  const std::string closed = PORT;
  std::mt19937 random(20261216);
  std::map<std::string, std::string> files;
  int fds = 0, tasks = 0;
  long rss = 0, good = 0;
  size_t heap = 0;
  const int kPasses = 10000, kSettled = 100;
  for (int pass = 1; pass <= kPasses; ++pass) {
    int b = (int)(random() % BEHAVIOURS);
    behaviour = b;
    quiet = b == REFUSED;
    if (b == REFUSED) {
      snprintf(PORT, sizeof PORT, "%s", closed.c_str());
    } else {
      usePort(server.port());
    }
    DosFakeClockAdvanceMs(10 * 60 * 1000);
    LONG before = (LONG)lines().size();
    // Once the server has gone quiet, every yield moves the fake clock a second on, so a
    // wait for more from it ends at the client's 60-second limit.
    atEveryYield([&quiet] {
      if (quiet) DosFakeClockAdvanceMs(1000);
      return true;
    });
    WinSendMsg(hwndMain, WM_TIMER, MPFROMSHORT(IDT_SCHEDULER), MPVOID);
    stopYieldSteps();
    pm::headless::dispatchPending();
    std::vector<std::string> now = lines();
    ASSERT_GT((LONG)now.size(), before) << "pass " << pass << " logged nothing";
    for (const std::string &l : now)
      if (l == "New Quote Available.") good++;
    // The list keeps its newest 500 lines: emptied, each pass's lines are all new.
    WinSendMsg(child(IDW_LOG), LM_DELETEALL, MPVOID, MPVOID);
    clearLog();
    if (pass == kSettled) {
      fds = openFds();
      tasks = threads();
      rss = residentKiB();
      heap = heapInUse();
      files = outsideData();
    }
  }
  EXPECT_GT(good, kPasses / BEHAVIOURS / 2);  // the good replies came through
  EXPECT_EQ(openFds(), fds);
  EXPECT_EQ(threads(), tasks);
  // A leak of a hundred bytes a pass would show as a megabyte on the heap. The resident
  // memory may grow a little as the allocator spreads out (more under AddressSanitizer).
  fprintf(stderr, "after %d passes: heap %zu bytes, resident %ld KiB; at the end: %zu bytes, %ld KiB\n", kSettled,
          heap, rss, heapInUse(), residentKiB());
  EXPECT_LE(heapInUse(), heap + 64 * 1024);
  EXPECT_LE(residentKiB(), rss + 4096) << "resident memory grew from " << rss << " KiB";
  EXPECT_EQ(outsideData(), files);
}

}  // namespace
