// One picture per monitor and the never-again list: the monitor whose category has only
// a listed picture asks three times, then keeps what it had; the other gets its new one.
#include <cstdlib>
#include <filesystem>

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

}  // namespace
