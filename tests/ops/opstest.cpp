/*
 * Builds the content folder that the operation tests serve, points the client at a live server or
 * at a dead address, and reads back what the client shows. SetUp has to finish before startServer,
 * which hands the folder to the server process and passes its port on to usePort. Log lines are
 * read relative to a mark that lines() moves forward. The yield helpers share one step and one
 * watcher window, so a new step takes the place of the one before.
 */
#include "tests/ops/opstest.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "app/yield.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/jpegtools.h"

const char *const OpsTest::kQuotes[2] = {"First quote", "Second quote\nits second line"};
const char OpsTest::kNews[] = "All the news.\nLine two.\n";
const char OpsTest::kTips[] = "A tip.\n";

void OpsTest::SetUp() {
  AppTest::SetUp();
  // A fatal assertion in the base returns from the base's function alone, so without this check
  // the rest would run on a half-made fixture.
  if (HasFatalFailure()) return;
  content = hostPath("content");
  writeFile(content + "/quotes/Alpha", std::string(kQuotes[0]) + "\n%\n" + kQuotes[1] + "\n%\n");
  writeFile(content + "/quotes/Empty", "%\n\n%\n");
  // Red on the left, blue on the right.
  std::string ppm = "P6\n64 48\n255\n";
  // P6 takes raw bytes, three per pixel, row by row: x from 0 to 31 adds the red triple, x from 32
  // to 63 the blue one.
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) ppm += x < 32 ? std::string("\xE0\x10\x10", 3) : std::string("\x10\x10\xE0", 3);
  writeFile(hostPath("halves.ppm"), ppm);
  std::filesystem::create_directories(content + "/pictures/Halves");
  ASSERT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("halves.ppm")}, content + "/pictures/Halves/h.jpg"), 0);
  std::filesystem::create_directories(content + "/pictures/None");
  writeFile(content + "/sounds/Tone/tone.wav", toneWave(0.6));
  std::filesystem::create_directories(content + "/sounds/Quiet");
  writeFile(content + "/news.txt", kNews);
  writeFile(content + "/tips.txt", kTips);
  writeFile(content + "/trailer.txt", "Trailer of the day\n");
  mark();
}

void OpsTest::TearDown() {
  server.reset();
  AppTest::TearDown();
}

void OpsTest::startServer() {
  server = std::make_unique<ServerProcess>(content, hostPath("server.log"));
  // On failure this returns before usePort, so the client keeps its old address; the caller still
  // runs on unless it checks for the failure.
  ASSERT_GT(server->port(), 0);
  usePort(server->port());
}

void OpsTest::usePort(int port) {
  strcopy(MSERVERID, sizeof MSERVERID, "127.0.0.1");
  snprintf(PORT, sizeof PORT, "%d", port);
}

void OpsTest::noServer() {
  strcopy(MSERVERID, sizeof MSERVERID, "1.2.3");
  strcopy(PORT, sizeof PORT, "1123");
}

void OpsTest::resetOnClose(int fd) {
  // Lingering switched on with a time of 0 makes close drop unsent data and send a reset in place
  // of the normal end of stream.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void OpsTest::set(const std::string &key, const std::string &value) {
  Write_Config(key.c_str(), value.c_str(), "zorvik.cfg");
}

std::string OpsTest::pane() {
  std::vector<char> buf(70000);
  WinQueryWindowText(child(IDW_QUOTE), static_cast<LONG>(buf.size()), buf.data());
  return buf.data();
}

static LONG lineCount(HWND list) { return LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID)); }

void OpsTest::mark() { marked = lineCount(child(IDW_LOG)); }

std::vector<std::string> OpsTest::lines() {
  std::vector<std::string> out;
  HWND list = child(IDW_LOG);
  LONG n = lineCount(list);
  for (LONG i = marked; i < n; i++) {
    char line[300];
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof line), MPFROMP(line));
    std::string s = line;
    // Cuts the heading at the first "-\t": "12:01 -\tDone" becomes "Done", and a line without that
    // mark is kept whole.
    size_t tab = s.find("-\t");
    out.push_back(tab == std::string::npos ? s : s.substr(tab + 2));
  }
  marked = n;
  return out;
}

int OpsTest::openFds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (d && readdir(d)) n++;
  if (d) closedir(d);
  return n;
}

namespace {
std::function<bool()> yieldStep;
int stepsLeft = 0;
HWND watcher = NULLHANDLE;

MRESULT watcherProc(HWND h, ULONG msg, MPARAM a, MPARAM b) {
  if (msg != WM_USER + 1) return WinDefWindowProc(h, msg, a, b);
  if (yieldStep && !yieldStep()) yieldStep = nullptr;
  if (yieldStep && --stepsLeft > 0) WinPostMsg(h, WM_USER + 1, MPVOID, MPVOID);
  return MRVOID;
}
}  // namespace

void atEveryYield(std::function<bool()> step) {
  if (!watcher) {
    WinRegisterClass(hab, "OpsWatcher", watcherProc, 0, 0);
    watcher = WinCreateWindow(hwndMain, "OpsWatcher", "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
  }
  bool posted = static_cast<bool>(yieldStep);
  yieldStep = std::move(step);
  stepsLeft = 10000000;  // bounded: a step that never ends cannot spin a test for ever
  // Posts only if no step was set: a replaced step leaves its message going round, and a second
  // one would run the new step twice as often.
  if (!posted) WinPostMsg(watcher, WM_USER + 1, MPVOID, MPVOID);
}

void stopYieldSteps() { yieldStep = nullptr; }

void actDuringTransfer(std::function<void()> act) {
  atEveryYield([act] {
    char text[40] = "";
    if (statwnd) WinQueryWindowText(statwnd, sizeof text, text);
    // Empty text covers both a missing status window and one that shows nothing yet; true asks for
    // another try at the next yield.
    if (text[0] == '\0') return true;
    act();
    return false;
  });
}

void tickDuringWaits(std::function<bool()> gone) {
  atEveryYield([gone] {
    if (gone()) DosFakeClockAdvanceMs(100);
    // Stays true whatever gone() says, so the clock keeps moving: a 60-second wait takes 600
    // yields of 100 ms.
    return true;
  });
}
