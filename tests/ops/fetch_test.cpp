// Fetching a quote, a picture and a sound: each main path end to end against
// zorvik-server, every reply status and bulk-receive result with its exact log line
// (the fault server), the installers' results, and cancel and quit during a transfer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "app/commands.h"
#include "app/mainwnd.h"
#include "app/startup.h"
#include "history/favourites.h"
#include "history/history.h"
#include "net/bulk.h"
#include "ops/fetch.h"
#include "platform/pm/headless.h"
#include "platform/prf/prf.h"
#include "platform/wps/monwatch.h"
#include "scheduler/itemtable.h"
#include "scheduler/pickcategory.h"
#include "tests/ops/opstest.h"
#include "tests/support/jpegtools.h"
#include "tests/support/plainlines.h"
#include "tests/support/pulseserver.h"
#include "tests/support/xharness.h"
#include "resources/ids.h"

namespace {

const LONG kQuote = 0, kBackground = 1, kRandom = 2, kWarning = 6;

class FetchTest : public OpsTest {
 protected:
  void SetUp() override {
    for (const char *v : {"ZORVIK_DESKTOP", "ZORVIK_BACKGROUND_COMMAND", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "SWAYSOCK", "DISPLAY", "ZORVIK_SOUND_THEME"})
      unsetenv(v);
    OpsTest::SetUp();
    data = driveC + "/Zorvik/";
  }
  // The desktop: a program that records the file it is given.
  void recordingDesktop() {
    std::string setter = hostPath("setter");
    writeFile(setter, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$SETTER_LOG\"\n");
    chmod(setter.c_str(), 0755);
    setenv("SETTER_LOG", hostPath("setter.log").c_str(), 1);
    setenv("ZORVIK_DESKTOP", "command", 1);
    setenv("ZORVIK_BACKGROUND_COMMAND", (setter + " %f").c_str(), 1);
  }
  std::string soundEntry(const std::string &key) {
    HINI h = PrfOpenProfile(0, "C:\\mmos2\\mmpm.ini");
    char buf[300] = "";
    PrfQueryProfileString(h, "MMPM2_AlarmSounds", key.c_str(), "<none>", buf, sizeof buf);
    PrfCloseProfile(h);
    return buf;
  }
  LONG trip(LONG item) { return configtbl[item].triggerfunction(item); }
  // A picture category whose one picture is a JPEG of one colour (rgb, 3 bytes).
  void solid(const char *category, const std::string &rgb, int w, int h) {
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h; i++) ppm += rgb;
    writeFile(hostPath("solid.ppm"), ppm);
    std::filesystem::create_directories(content + "/pictures/" + category);
    ASSERT_EQ(runProgram({"cjpeg", hostPath("solid.ppm")}, content + "/pictures/" + category + "/p.jpg"), 0);
  }
  std::string data;
};

bool near(uint32_t rgb, uint32_t want) {
  for (int shift : {0, 8, 16}) {
    int a = (rgb >> shift) & 0xFF, b = (want >> shift) & 0xFF;
    if (std::abs(a - b) > 40) return false;
  }
  return true;
}

TEST_F(FetchTest, QuoteArrivesInThePane) {
  startServer();
  set("SelectQuote", "0");
  int fds = openFds();
  EXPECT_EQ(tripquote(kQuote), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New Quote Available."});
  EXPECT_TRUE(pane() == kQuotes[0] || pane() == kQuotes[1]) << pane();
  EXPECT_EQ(openFds(), fds);  // the socket is closed
}

TEST_F(FetchTest, PictureBecomesTheRootWindowBackground) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(320, 240));
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("ZORVIK_DESKTOP", "x11", 1);
  startServer();
  set("SelectBackground", "0");  // Halves (None is the second)
  // Full colour by default: the JPEG itself is kept; with 256 colours the 8-bit bitmap.
  for (const char *colours : {"", "256"}) {
    SCOPED_TRACE(colours);
    if (*colours) set("BackgroundColours", colours);
    EXPECT_EQ(tripbackground(kBackground), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"New background picture has been loaded."});
    EXPECT_FALSE(fileExists(data + "import.bin"));
    if (*colours) {
      std::string bmp = readFile(data + "Backgrou.bmp");
      ASSERT_GT(bmp.size(), 1078u);
      EXPECT_EQ(bmp[28], 8);  // converted to 8 bits a pixel
      EXPECT_FALSE(fileExists(data + "Backgrou.jpg"));
    } else {
      EXPECT_EQ(readFile(data + "Backgrou.jpg"), readFile(content + "/pictures/Halves/h.jpg"));
      EXPECT_FALSE(fileExists(data + "Backgrou.bmp"));
    }
    // The root window shows it stretched: red on the left, blue on the right.
    xh::Screen screen;
    ASSERT_TRUE(screen.open(x.display()));
    xh::Shot shot = screen.grab();
    screen.close();
    ASSERT_EQ(shot.w, 320);
    EXPECT_TRUE(near(shot.at(60, 120), 0xE01010)) << std::hex << shot.at(60, 120);
    EXPECT_TRUE(near(shot.at(260, 120), 0x1010E0)) << std::hex << shot.at(260, 120);
  }
}

// A screen of two monitors, a landscape one and a portrait one beside it (Xephyr's
// Xinerama heads), and two picture categories of clearly different colours: each
// monitor shows a picture of its own, filled to its corners; with BackgroundPerMonitor=0
// one picture spans both.
TEST_F(FetchTest, EachMonitorShowsAPictureOfItsOwn) {
  xh::Xvfb host, heads;
  ASSERT_TRUE(host.start(800, 600));
  ASSERT_TRUE(heads.startHeads(host.display(), {{320, 240}, {120, 200}}));
  setenv("DISPLAY", heads.display().c_str(), 1);
  setenv("ZORVIK_DESKTOP", "x11", 1);
  solid("Green", std::string("\x10\xE0\x10", 3), 64, 48);
  solid("Yellow", std::string("\xE0\xE0\x10", 3), 48, 64);
  startServer();  // the categories in name order: Green, Halves, None, Yellow
  set("SelectBackground", "0 3");
  EXPECT_EQ(tripbackground(kBackground), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New background picture has been loaded."});
  for (const char *kept : {"Mon-head0.jpg", "Mon-head1.jpg"}) {
    std::string jpeg = readFile(data + kept);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << kept;  // the JPEG itself, as a single picture in full colour
  }
  xh::Screen screen;
  ASSERT_TRUE(screen.open(heads.display()));
  xh::Shot shot = screen.grab();
  ASSERT_EQ(shot.w, 440);
  const uint32_t green = 0x10E010, yellow = 0xE0E010;
  uint32_t left = near(shot.at(160, 120), green) ? green : yellow;
  uint32_t right = left == green ? yellow : green;
  for (auto [x, y] : {std::pair{1, 1}, {318, 1}, {1, 238}, {318, 238}, {160, 120}})
    EXPECT_TRUE(near(shot.at(x, y), left)) << x << "," << y << " " << std::hex << shot.at(x, y);
  for (auto [x, y] : {std::pair{321, 1}, {438, 1}, {321, 198}, {438, 198}, {380, 100}})
    EXPECT_TRUE(near(shot.at(x, y), right)) << x << "," << y << " " << std::hex << shot.at(x, y);

  // One picture across both: the same colour on each.
  set("BackgroundPerMonitor", "0");
  set("SelectBackground", "3");
  EXPECT_EQ(tripbackground(kBackground), 0);
  shot = screen.grab();
  for (auto [x, y] : {std::pair{1, 1}, {160, 120}, {438, 198}, {318, 238}})
    EXPECT_TRUE(near(shot.at(x, y), yellow)) << x << "," << y << " " << std::hex << shot.at(x, y);
  screen.close();
}

// With a picture per monitor, a trigger's history entry holds every monitor's picture:
// --previous puts each monitor's back, --keep keeps each of them.
TEST_F(FetchTest, EveryMonitorsPictureGoesIntoTheHistoryAndComesBack) {
  xh::Xvfb host, heads;
  ASSERT_TRUE(host.start(800, 600));
  ASSERT_TRUE(heads.startHeads(host.display(), {{320, 240}, {120, 200}}));
  setenv("DISPLAY", heads.display().c_str(), 1);
  setenv("ZORVIK_DESKTOP", "x11", 1);
  const uint32_t green = 0x10E010, yellow = 0xE0E010;
  solid("Green", std::string("\x10\xE0\x10", 3), 64, 48);
  solid("Yellow", std::string("\xE0\xE0\x10", 3), 48, 64);
  startServer();  // Green, Halves, None, Yellow
  set("SelectBackground", "0 3");  // one of each, in either order
  ASSERT_EQ(tripbackground(kBackground), 0);
  xh::Screen screen;
  ASSERT_TRUE(screen.open(heads.display()));
  auto colours = [&] {
    xh::Shot shot = screen.grab();
    return std::pair{shot.at(160, 120), shot.at(380, 100)};
  };
  auto [left, right] = colours();
  ASSERT_TRUE(near(right, green) || near(right, yellow)) << std::hex << right;
  // Then both the colour the second monitor did not have.
  set("SelectBackground", near(right, green) ? "3" : "0");
  ASSERT_EQ(tripbackground(kBackground), 0);
  auto [left2, right2] = colours();
  EXPECT_FALSE(near(right2, right)) << std::hex << right2;

  std::vector<std::string> kept;  // the second entry's pictures
  {
    ItemHistory h(historyfolder(kBackground));
    ASSERT_TRUE(h.load(false));
    ASSERT_EQ(h.entries().size(), 2u);
    for (const auto &e : h.entries()) {
      ASSERT_EQ(e.monitors.size(), 2u);
      EXPECT_EQ(e.monitors[0].monitor, "head0");
      EXPECT_EQ(e.monitors[1].monitor, "head1");
    }
    for (const auto &p : h.entries()[1].monitors) kept.push_back(readFile(h.path(p)));
  }

  // --keep: each monitor's picture shown now.
  ASSERT_EQ(keepcurrent(kBackground), 0);
  std::vector<std::string> favourites;
  for (const auto &d : std::filesystem::directory_iterator(favouritesfolder(kBackground)))
    favourites.push_back(d.path().filename().string());
  std::sort(favourites.begin(), favourites.end());
  ASSERT_EQ(favourites.size(), 2u);
  for (size_t k = 0; k < 2; k++)
    EXPECT_EQ(readFile(favouritesfolder(kBackground) + "/" + favourites[k]), kept[k]) << favourites[k];

  // --previous: both monitors as after the first trigger.
  ASSERT_EQ(previousitem(kBackground), 0);
  auto [left3, right3] = colours();
  EXPECT_TRUE(near(left3, left)) << std::hex << left3 << " " << left;
  EXPECT_TRUE(near(right3, right)) << std::hex << right3 << " " << right;
  screen.close();
}

// The history's folder of the item can be neither read nor written: the fetch installs
// all the same, one line says why the history has no entry, and what it held stays.
TEST_F(FetchTest, AnUnreadableHistoryFolderCostsOnlyTheEntry) {
  recordingDesktop();
  startServer();
  set("SelectBackground", "0");
  ASSERT_EQ(tripbackground(kBackground), 0);
  std::string folder = historyfolder(kBackground);
  std::string before = readFile(folder + "/index"), first;
  {
    ItemHistory h(folder);
    ASSERT_TRUE(h.load(false));
    ASSERT_EQ(h.entries().size(), 1u);
    first = h.path(h.entries()[0]);
  }
  std::string bytes = readFile(first);
  ASSERT_FALSE(bytes.empty());
  // The fetch writes into the data directory and the desktop's log, as another user too.
  for (const std::string &open : {root, cwd, data}) chmod(open.c_str(), 0777);
  mark();
  writeFile(content + "/pictures/Halves/h.jpg", readFile(content + "/pictures/Halves/h.jpg") + " ");
  withFolderMode(folder, 0, [&] { EXPECT_EQ(tripbackground(kBackground), 0); });
  EXPECT_EQ(lines(), (std::vector<std::string>{"New background picture has been loaded.",
                                               "The history of Background could not be written in " + folder +
                                                   ": Permission denied."}));
  std::string log = readFile(hostPath("setter.log"));  // two pictures set, the second by another name
  size_t one = log.find('\n');
  ASSERT_NE(one, std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.substr(one + 1), log.substr(0, one + 1)) << log;
  EXPECT_EQ(readFile(folder + "/index"), before);
  EXPECT_EQ(readFile(first), bytes);
}

// The screen changes size while the client runs: the watch sees it and the main window
// lays the kept picture out again on the new screen, without a request to the server.
TEST_F(FetchTest, AMonitorChangeLaysThePictureOutAgainWithoutFetching) {
  xh::Xvfb host, nested;
  ASSERT_TRUE(host.start(1024, 768));
  ASSERT_TRUE(nested.startHeads(host.display(), {{320, 240}}, true));
  setenv("DISPLAY", nested.display().c_str(), 1);
  setenv("ZORVIK_DESKTOP", "x11", 1);
  startServer();
  set("SelectBackground", "0");  // Halves: red | blue
  set("BackgroundPerMonitor", "1");
  EXPECT_EQ(tripbackground(kBackground), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New background picture has been loaded."});
  std::string served = readFile(hostPath("server.log"));
  ASSERT_TRUE(WpsWatchMonitors([](void *) { WinPostMsg(hwndMain, WM_MONITORSCHANGED, MPVOID, MPVOID); }, nullptr));
  ASSERT_EQ(runProgram({"xrandr", "-s", "1600x1200"}), 0);  // Xephyr's one mode
  std::vector<std::string> said;
  for (int waited = 0; said.empty() && waited < 2000; waited += 20) {
    pm::headless::dispatchPending();
    said = lines();
    if (said.empty()) usleep(20000);
  }
  WpsStopWatchingMonitors();
  EXPECT_EQ(said, std::vector<std::string>{"The monitors changed: the background pictures were laid out again."});
  EXPECT_EQ(readFile(hostPath("server.log")), served);  // nothing asked of the server
  xh::Screen screen;
  ASSERT_TRUE(screen.open(nested.display()));
  xh::Shot shot = screen.grab();
  screen.close();
  ASSERT_EQ(shot.w, 1600);
  EXPECT_TRUE(near(shot.at(10, 600), 0xE01010)) << std::hex << shot.at(10, 600);
  // Without the new layout the old 320-pixel picture would repeat there, red again.
  EXPECT_TRUE(near(shot.at(1000, 600), 0x1010E0)) << std::hex << shot.at(1000, 600);
}

TEST_F(FetchTest, EventSoundIsRegisteredInTheSoundTable) {
  writeFile(driveC + "/mmos2/mmpm.ini", "");
  startServer();
  set("SelectWarning", "1");  // Tone (Quiet is the first)
  EXPECT_EQ(tripsound(kWarning), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New sound available for Warning"});
  EXPECT_EQ(readFile(data + "Warning.wav"), toneWave(0.6));
  EXPECT_EQ(soundEntry("0"), "C:\\Zorvik\\Warning.wav#Warning#70");
}

// --previous for a sound: the event's sound before comes back from the history, under the
// event's own name in the sound table, without the server.
TEST_F(FetchTest, PreviousPutsTheSoundBeforeBack) {
  writeFile(driveC + "/mmos2/mmpm.ini", "");
  startServer();
  set("SelectWarning", "1");  // Tone
  set("SelectNamesWarning", "1:Tone");
  ASSERT_EQ(tripsound(kWarning), 0);
  writeFile(content + "/sounds/Tone/tone.wav", toneWave(0.3));
  ASSERT_EQ(tripsound(kWarning), 0);
  ASSERT_EQ(readFile(data + "Warning.wav"), toneWave(0.3));
  server.reset();  // no server from here on
  mark();
  EXPECT_EQ(previousitem(kWarning), 0);
  std::vector<std::string> said = lines();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("The Warning of ", 0), 0u) << said[0];
  EXPECT_NE(said[0].find(" is back (Tone)."), std::string::npos) << said[0];
  EXPECT_EQ(readFile(data + "Warning.wav"), toneWave(0.6));
  EXPECT_EQ(soundEntry("0"), "C:\\Zorvik\\Warning.wav#Warning#70");
  EXPECT_EQ(previousitem(kWarning), 1);  // nothing before the first
}

class RandomSoundTest : public FetchTest {
 protected:
  void beforeStart() override {
    ASSERT_TRUE(pulse.start(hostPath("pulse"))) << readFile(hostPath("pulse/pa.log"));
    std::filesystem::create_directories(driveC + "/mmos2/dll");
    ASSERT_EQ(symlink(MCIAPI_MODULE, (driveC + "/mmos2/dll/mciapi.dll").c_str()), 0);
  }
  PulseServer pulse;
};

TEST_F(RandomSoundTest, RandomSoundIsHeard) {
  startServer();
  set("SelectRandomsound", "1");
  for (int i = 0; i < 3; i++) EXPECT_LT(pulse.nextLevel(), 100.0);  // silence before
  EXPECT_EQ(tripsound(kRandom), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New sound available for Random Sound"});
  EXPECT_TRUE(pulse.hearsSound(3.0));
  pulse.stopRecording();
}

TEST_F(FetchTest, NoCategorySelectedMakesNoConnection) {
  FaultServer srv([](int, FaultServer &) {});
  usePort(srv.port());
  for (const char *value : {"<missing>", "", "   "}) {
    for (LONG item : {kQuote, kBackground, kRandom, kWarning}) {
      SCOPED_TRACE(std::string(configtbl[item].itemname) + " " + value);
      if (std::string(value) != "<missing>") set(std::string("Select") + configtbl[item].itemname, value);
      EXPECT_EQ(trip(item), -1);
      EXPECT_TRUE(lines().empty());
      EXPECT_TRUE(pm::headless::boxes().empty());
      // Started by the user, the notice box says why.
      forcetrigger = 1;
      EXPECT_EQ(trip(item), -1);
      forcetrigger = 0;
      ASSERT_EQ(pm::headless::boxes().size(), 1u);
      EXPECT_EQ(pm::headless::boxes()[0].request.text,
                "You must select at least one category from the list in the right hand list box in order to get a "
                "resource.");
      pm::headless::clearBoxes();
      EXPECT_TRUE(lines().empty());
    }
  }
  EXPECT_EQ(srv.accepted(), 0);
}

TEST_F(FetchTest, EveryReplyStatusHasItsLine) {
  struct Case {
    LONG item;
    int status;
    const char *line;
  } cases[] = {
      {kQuote, ST_BUSY, "The Zorvik server you're attached to is busy."},
      {kQuote, ST_NOTAVAILABLE, "The Zorvik server was unable to obtain the information you requested."},
      {kQuote, ST_EMPTY, "Quote Category 5 is empty on the server."},
      {kQuote, ST_EMPTYPICTURE, "Error from server  error: 8"},
      {kQuote, 99, "Error from server  error: 99"},  // and the plain line: not a Zorvik server
      {kBackground, ST_BUSY, "The Zorvik server you're attached to is busy."},
      {kBackground, ST_NOTAVAILABLE, "The Zorvik server was unable to obtain the information you requested."},
      {kBackground, ST_EMPTYPICTURE, "Picture category 5 is empty on the server."},
      {kBackground, ST_EMPTY, "Error from server  error: 2"},
      {kBackground, ST_EMPTYSOUND, "Error from server  error: 9"},
      {kRandom, ST_BUSY, "The Zorvik server you're attached to is busy."},
      {kWarning, ST_NOTAVAILABLE, "The Zorvik server was unable to obtain the information you requested."},
      {kWarning, ST_EMPTYSOUND, "Sound category 5 is empty on the server."},
      {kRandom, ST_EMPTY, "Error from server  error: 2"},
      {kRandom, ST_UNABLE, "Error from server  error: 1"},
  };
  const int requests[] = {REQ_QUOTE, REQ_PICTURE, REQ_SOUND};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(configtbl[c.item].itemname) + " " + std::to_string(c.status));
    set(std::string("Select") + configtbl[c.item].itemname, "4");
    Zorvikblock asked{};
    std::string after;
    FaultServer srv([&](int fd, FaultServer &s) {
      s.readblock(fd, &asked);
      s.sendall(fd, blockbytes(c.status));
      after = s.readall(fd);  // until the client closes
    });
    usePort(srv.port());
    int fds = openFds();
    EXPECT_EQ(trip(c.item), 1);
    srv.finish();
    std::vector<std::string> want{c.line};
    if (c.status == 99) want.push_back(plainline::notzorvik(99));
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(asked.request, requests[configtbl[c.item].typegroup - 1]);
    EXPECT_EQ(asked.category, 5);
    EXPECT_EQ(after, "");  // nothing more was sent
    EXPECT_EQ(openFds(), fds);
  }
}

TEST_F(FetchTest, EveryBulkReceiveResultHasItsLine) {
  struct Case {
    LONG item;
    std::string bulk;  // what follows the ST_OK reply (and, for a picture, the info block)
    const char *line;
    const char *plain;  // what follows the line: at the server, this cause ("@cutoff N M": expanded); null for none
  } cases[] = {
      {kBackground, blockbytes(ST_BUSY), "The Zorvik server you're attached to is busy.", nullptr},
      {kBackground, blockbytes(ST_NOTAVAILABLE),
       "The file requested was unavailable on the Zorvik server you attached to.", nullptr},
      {kBackground, blockbytes(ST_EMPTYPICTURE), "Picture Category 5 is empty on the server.", nullptr},
      {kBackground, blockbytes(ST_EMPTY), "Quote Category 5 is empty on the server.", nullptr},
      {kWarning, blockbytes(ST_EMPTYSOUND), "Sound Category 5 is empty on the server.", nullptr},
      {kWarning, blockbytes(ST_EXISTS), "Unknown error from block receive: 10.", nullptr},
      // The connection ends half way, or the header is impossible: a receive error.
      {kRandom, blockbytes(ST_OK, 8192, 100) + std::string(50, 'x'), "Unknown error from block receive: 7.",
       "@cutoff 50 100"},
      {kBackground, blockbytes(ST_OK, 0, 100), "Unknown error from block receive: 7.", plainline::BADHEADER},
      {kQuote, blockbytes(ST_BUSY), "The Zorvik server was unable to deliver the information you requested.",
       nullptr},
      {kQuote, blockbytes(ST_OK, 8192, 100) + std::string(50, 'x'),
       "The Zorvik server was unable to deliver the information you requested.", "@cutoff 50 100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    set(std::string("Select") + configtbl[c.item].itemname, "4");
    std::atomic<bool> gone{false};
    FaultServer srv([&](int fd, FaultServer &s) {
      Zorvikblock m;
      s.readblock(fd, &m);
      // Only a picture's reply has the info block between the status and the data.
      s.sendall(fd, blockbytes(ST_OK) + (c.item == kBackground ? blockbytes(0) : "") + c.bulk);
      gone = true;
    });
    usePort(srv.port());
    std::string before = pane();
    tickDuringWaits([&] { return gone.load(); });  // a connection that ends half way fails at its time limit
    EXPECT_EQ(trip(c.item), 1);
    stopYieldSteps();
    srv.finish();
    std::vector<std::string> want{c.line};
    if (c.plain) want.push_back(c.plain[0] == '@' ? plainline::expand({c.plain})[0] : plainline::of(c.plain));
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(pane(), before);
  }
  // The one line for each result, called directly.
  struct Direct {
    LONG ret;
    const char *line;
  } direct[] = {{ST_CANCELLED, "Transfer Cancelled."}, {ST_FILEERROR, "Unknown error from block receive: 5."},
                {-7, "Unknown error from block receive: -7."}};
  for (const Direct &d : direct) {
    mclogrecv(d.ret, 3);
    std::vector<std::string> want{d.line};
    if (d.ret == -7) want.push_back(plainline::notzorvik(-7));  // a status no server sends
    EXPECT_EQ(lines(), want);
  }
}

TEST_F(FetchTest, InstallerResults) {
  // What the server sends for the next request.
  std::string sent;
  FaultServer srv(
      [&](int fd, FaultServer &s) {
        Zorvikblock m;
        s.readblock(fd, &m);
        s.sendall(fd, blockbytes(ST_OK) + (m.request == REQ_PICTURE ? blockbytes(0) : "") + bulkbytes(sent));
        s.readall(fd);
      },
      6);
  usePort(srv.port());
  set("SelectBackground", "0");
  set("SelectWarning", "0");
  set("SelectQuote", "0");
  set("BackgroundColours", "256");  // the bitmap's names
  std::string jpeg = readFile(content + "/pictures/Halves/h.jpg");

  // No desktop takes the picture; no sound table for the sound.
  setenv("ZORVIK_DESKTOP", "none", 1);
  sent = jpeg;
  EXPECT_EQ(tripbackground(kBackground), 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"New background picture available, you may have to change the desktop "
                                              "background settings yourself."});
  sent = "RIFF sound";
  EXPECT_EQ(tripsound(kWarning), 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"New sound available for Warning, you may have to change the sound "
                                              "settings yourself."});
  EXPECT_EQ(readFile(data + "Warning.wav"), "RIFF sound");

  // A picture that is not a JPEG is installed as it came, and logged as loaded.
  recordingDesktop();
  sent = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  EXPECT_EQ(tripbackground(kBackground), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New background picture has been loaded."});
  EXPECT_EQ(readFile(data + "Aackgrou.bmp"), sent);

  // The sound's file cannot be replaced: a folder stands in its way.
  std::filesystem::remove(data + "Warning.wav");
  writeFile(data + "Warning.wav/inside", "x");
  sent = "RIFF sound";
  EXPECT_EQ(tripsound(kWarning), 1);
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("Error installing new sound file. Error ", 0), 0u) << got[0];
  EXPECT_NE(got[0], "Error installing new sound file. Error 0");

  // A quote of no bytes empties the pane, and is still a new quote.
  sent = "";
  EXPECT_EQ(tripquote(kQuote), 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"New Quote Available."});
  EXPECT_EQ(pane(), "");
}

TEST_F(FetchTest, ConnectionFailures) {
  set("SelectQuote", "0");
  noServer();
  EXPECT_EQ(tripquote(kQuote), 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Can't resolve address:  1.2.3", plainline::nohost()}));

  // The server takes the request and goes without a reply; or a quit came before the
  // request went out. Either way the socket is closed.
  struct Case {
    long quit;
    const char *line;
  } cases[] = {{0, "Error on recv error: -5"}, {1, "Error on send error: -4"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::atomic<bool> gone{false};
    FaultServer srv([&](int fd, FaultServer &s) {
      Zorvikblock m;
      s.readblock(fd, &m);
      gone = true;
    });
    usePort(srv.port());
    int fds = openFds();
    tickDuringWaits([&] { return gone.load(); });
    quitnow = c.quit;
    EXPECT_EQ(tripquote(kQuote), 1);
    quitnow = 0;
    stopYieldSteps();
    srv.finish();  // its side of the connection is closed too
    std::vector<std::string> want{c.line};
    if (!c.quit) want.push_back(plainline::of(plainline::CLOSED));  // a quit explains nothing
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(openFds(), fds);
  }
}

// A server that sends the status, the info block for a picture, and the first 8192 of
// 20000 bytes, then waits for the client to go.
FaultServer *stalling() {
  return new FaultServer([](int fd, FaultServer &s) {
    Zorvikblock m;
    s.readblock(fd, &m);
    s.sendall(fd, blockbytes(ST_OK) + (m.request == REQ_PICTURE ? blockbytes(0) : "") +
                      blockbytes(ST_OK, 8192, 20000) + std::string(8192, 'q'));
    s.hold(fd);
  });
}

TEST_F(FetchTest, CancelDuringTheTransfer) {
  set("SelectQuote", "0");
  set("SelectBackground", "0");
  std::string before = pane();
  // "~Get New Quote" from the pane's pop-up, then "Cancel Transfer".
  std::unique_ptr<FaultServer> srv(stalling());
  usePort(srv->port());
  auto cancel = [] { pm::pmUserClick(pm::headless::findByText("Cancel Transfer")); };
  WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(IDM_GETNEWQUOTE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  actDuringTransfer(cancel);
  pm::headless::dispatchPending();
  srv->finish();
  EXPECT_EQ(lines(), std::vector<std::string>{"Transfer Cancelled"});
  EXPECT_EQ(pane(), before);
  EXPECT_EQ(msgFrame, NULLHANDLE);  // the status window is gone
  EXPECT_EQ(handlingtimer(3), 0);

  // A picture fetched as "Trigger this item now" does it.
  srv.reset(stalling());
  usePort(srv->port());
  actDuringTransfer(cancel);
  EXPECT_EQ(zorviktrigger(kBackground), 1);
  srv->finish();
  EXPECT_EQ(lines(), std::vector<std::string>{"Transfer Cancelled."});
  EXPECT_EQ(quitnow, 0);
}

// A cancel while the reply block is awaited ends the request, which is never read as the
// server's success (the block would still hold the request's own status, zero).
TEST_F(FetchTest, CancelBeforeTheReplyEndsTheRequest) {
  set("SelectQuote", "0");
  std::string before = pane();
  FaultServer srv([](int fd, FaultServer &s) {
    Zorvikblock m;
    if (s.readblock(fd, &m)) s.hold(fd);
  });
  usePort(srv.port());
  FaultServer *f = &srv;
  atEveryYield([f] {
    if (f->received().size() < ZBLOCKSIZE) return true;
    pm::pmUserClick(pm::headless::findByText("Cancel Transfer"));
    return false;
  });
  WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(IDM_GETNEWQUOTE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  pm::headless::dispatchPending();
  stopYieldSteps();
  srv.finish();
  EXPECT_EQ(lines(), std::vector<std::string>{"Request Cancelled"});
  EXPECT_EQ(pane(), before);
  EXPECT_EQ(msgFrame, NULLHANDLE);
}

TEST_F(FetchTest, QuitDuringTheTransfer) {
  set("SelectQuote", "0");
  std::unique_ptr<FaultServer> srv(stalling());
  usePort(srv->port());
  WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(IDM_GETNEWQUOTE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  actDuringTransfer([] { pm::pmUserClose(hwndMainFrame); });
  pm::headless::dispatchPending();
  srv->finish();
  EXPECT_EQ(quitnow, 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"The Zorvik server was unable to deliver the information you requested."});
  // The main loop ends at the quit that the yield posted again.
  QMSG q;
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.hwnd, hwndMainFrame);
}

}  // namespace
