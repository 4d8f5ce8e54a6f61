// One picture per monitor and the never-again list: the monitor whose category has only
// a listed picture asks three times, then keeps what it had; the other gets its new one.
// --never-again lists every monitor's picture and puts the entry before back on all.
#include <cstdlib>
#include <filesystem>

#include "app/neveragain.h"
#include "history/history.h"
#include "history/neveragain.h"
#include "ops/fetch.h"
#include "tests/ops/opstest.h"
#include "tests/support/jpegtools.h"
#include "tests/support/xharness.h"

namespace {

const LONG kBackground = 1;

class NeverAgainFetchTest : public OpsTest {
 protected:
  void SetUp() override {
    for (const char *v : {"ZORVIK_DESKTOP", "ZORVIK_BACKGROUND_COMMAND", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "SWAYSOCK", "DISPLAY"})
      unsetenv(v);
    OpsTest::SetUp();
  }
  // A JPEG of one colour in pictures/<category>/p.jpg.
  void solid(const char *category, const std::string &rgb) {
    std::string ppm = "P6\n64 48\n255\n";
    for (int i = 0; i < 64 * 48; i++) ppm += rgb;
    writeFile(hostPath("solid.ppm"), ppm);
    std::filesystem::create_directories(content + "/pictures/" + category);
    ASSERT_EQ(runProgram({"cjpeg", hostPath("solid.ppm")}, content + "/pictures/" + category + "/p.jpg"), 0);
  }
};

bool near(uint32_t rgb, uint32_t want) {
  for (int shift : {0, 8, 16}) {
    if (std::abs((int)((rgb >> shift) & 255) - (int)((want >> shift) & 255)) > 40) return false;
  }
  return true;
}

TEST_F(NeverAgainFetchTest, TheMonitorWithOnlyAListedPictureKeepsItsOwn) {
  xh::Xvfb host, heads;
  ASSERT_TRUE(host.start(800, 600));
  ASSERT_TRUE(heads.startHeads(host.display(), {{320, 240}, {120, 200}}));
  setenv("DISPLAY", heads.display().c_str(), 1);
  setenv("ZORVIK_DESKTOP", "x11", 1);
  solid("Green", std::string("\x10\xE0\x10", 3));
  solid("Yellow", std::string("\xE0\xE0\x10", 3));
  startServer();  // the categories in name order: Green, Halves, None, Yellow
  set("SelectBackground", "1");  // both monitors: Halves, red | blue
  ASSERT_EQ(tripbackground(kBackground), 0);
  ASSERT_EQ(neveragainban(kBackground, content + "/pictures/Green/p.jpg"), 0);
  set("SelectBackground", "0 3");
  mark();
  EXPECT_EQ(tripbackground(kBackground), 0);
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 6u);
  for (int n = 1; n <= 3; n++)
    EXPECT_EQ(got[(size_t)n - 1], "The Background from the server is on the never-again list (try " + std::to_string(n) +
                                      " of 3).");
  EXPECT_EQ(got[3], "3 tries brought only content on the never-again list: the Background shown now stays.");
  EXPECT_EQ(got[4].rfind("No new background picture for monitor head", 0), 0u) << got[4];
  EXPECT_EQ(got[5], "New background picture has been loaded.");
  // Yellow on the monitor that got it, Halves still on the other; no green anywhere.
  xh::Screen screen;
  ASSERT_TRUE(screen.open(heads.display()));
  xh::Shot shot = screen.grab();
  screen.close();
  int yellow = 0;
  for (auto [x, y] : {std::pair{1, 1}, {160, 120}, {318, 238}, {321, 1}, {380, 100}, {438, 198}}) {
    EXPECT_FALSE(near(shot.at(x, y), 0x10E010)) << x << "," << y << " " << std::hex << shot.at(x, y);
    yellow += near(shot.at(x, y), 0xE0E010);
  }
  EXPECT_EQ(yellow, 3);
  EXPECT_FALSE(near(shot.at(1, 1), 0xE0E010) && near(shot.at(438, 198), 0xE0E010));
}

// Converted pictures (256 colours), so that each is listed by its bitmap and by the
// download it was made from: both monitors' pictures go on the list, the earlier entry
// comes back on both, the listed entry leaves the history, and a fetch that brings
// either listed picture asks again and installs nothing.
TEST_F(NeverAgainFetchTest, EveryMonitorsPictureIsListedAndTheEarlierEntryComesBackOnAll) {
  xh::Xvfb host, heads;
  ASSERT_TRUE(host.start(800, 600));
  ASSERT_TRUE(heads.startHeads(host.display(), {{320, 240}, {120, 200}}));
  setenv("DISPLAY", heads.display().c_str(), 1);
  setenv("ZORVIK_DESKTOP", "x11", 1);
  const uint32_t green = 0x10E010, yellow = 0xE0E010;
  solid("Green", std::string("\x10\xE0\x10", 3));
  solid("Yellow", std::string("\xE0\xE0\x10", 3));
  startServer();  // Green, Halves, None, Yellow
  set("BackgroundColours", "256");
  set("SelectBackground", "1");  // both monitors: Halves, red | blue
  ASSERT_EQ(tripbackground(kBackground), 0);
  xh::Screen screen;
  ASSERT_TRUE(screen.open(heads.display()));
  const std::pair<int, int> points[] = {{40, 120}, {280, 120}, {330, 100}, {430, 100}};
  auto colours = [&] {
    xh::Shot shot = screen.grab();
    std::vector<uint32_t> out;
    for (auto [x, y] : points) out.push_back(shot.at(x, y));
    return out;
  };
  const std::vector<uint32_t> first = colours();
  set("SelectBackground", "0 3");  // green on one, yellow on the other
  ASSERT_EQ(tripbackground(kBackground), 0);
  std::vector<uint32_t> second = colours();
  EXPECT_TRUE(near(second[0], green) || near(second[0], yellow)) << std::hex << second[0];
  EXPECT_TRUE(near(second[2], green) || near(second[2], yellow)) << std::hex << second[2];
  std::string earlier;
  {
    ItemHistory h(historyfolder(kBackground));
    ASSERT_TRUE(h.load(false));
    ASSERT_EQ(h.entries().size(), 2u);
    ASSERT_EQ(h.entries()[1].monitors.size(), 2u);
    earlier = h.entries()[0].file;
  }

  mark();
  EXPECT_EQ(neveragainitem(kBackground), 0);
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "The Background shown now on each monitor is on the never-again list (2 pictures): none of them comes again.");
  EXPECT_EQ(got[1].rfind("The Background of ", 0), 0u) << got[1];
  EXPECT_NE(got[1].find(" is back ("), std::string::npos) << got[1];
  // Each picture by its bitmap and by its download.
  std::string banned = readFile(neveragainfolder() + "/banned");
  size_t listed = 0;
  for (size_t at = banned.find("\nBackground\t"); at != std::string::npos; at = banned.find("\nBackground\t", at + 1))
    listed++;
  EXPECT_EQ(listed, 4u) << banned;
  std::vector<uint32_t> back = colours();
  for (size_t k = 0; k < back.size(); k++)
    EXPECT_TRUE(near(back[k], first[k])) << k << " " << std::hex << back[k] << " " << first[k];
  {
    ItemHistory h(historyfolder(kBackground));
    ASSERT_TRUE(h.load(false));
    ASSERT_EQ(h.entries().size(), 1u);
    EXPECT_EQ(h.entries()[0].file, earlier);
    EXPECT_EQ(h.currentIndex(), 0);
  }

  // The server has only the listed pictures in those categories: each monitor asks three
  // times and keeps the earlier entry's picture.
  mark();
  EXPECT_EQ(tripbackground(kBackground), 1);
  got = lines();
  int tries = 0, gaveup = 0, kept = 0;
  for (const auto &l : got) {
    tries += l.rfind("The Background from the server is on the never-again list (try ", 0) == 0;
    gaveup += l == "3 tries brought only content on the never-again list: the Background shown now stays.";
    kept += l.rfind("No new background picture for monitor head", 0) == 0;
  }
  EXPECT_EQ(tries, 6);
  EXPECT_EQ(gaveup, 2);
  EXPECT_EQ(kept, 2);
  back = colours();
  for (size_t k = 0; k < back.size(); k++)
    EXPECT_TRUE(near(back[k], first[k])) << k << " " << std::hex << back[k] << " " << first[k];
  screen.close();
}

}  // namespace
