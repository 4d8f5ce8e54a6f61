// Fitting a picture into a monitor's rectangle: each fit mode on a landscape and a
// portrait rectangle, and scaling that filters (area averaging when shrinking,
// bilinear when enlarging) instead of picking the nearest pixel.
#include "platform/wps/layout.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

using Rgb = std::array<int, 3>;
const Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

// A picture whose left half is red and right half blue.
WpsPicture halves(int w, int h) {
  WpsPicture p;
  p.width = static_cast<uint32_t>(w);
  p.height = static_cast<uint32_t>(h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Rgb c = x < w / 2 ? kRed : kBlue;
      for (int v : c) p.rgb.push_back(static_cast<uint8_t>(v));
    }
  return p;
}

Rgb at(const WpsCanvas &c, int x, int y) {
  const uint8_t *p = c.rgb.data() + (static_cast<size_t>(y) * c.width + x) * 3;
  return {p[0], p[1], p[2]};
}

bool near(const Rgb &a, const Rgb &b, int tolerance = 3) {
  for (int i = 0; i < 3; i++)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

std::string show(const Rgb &c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

TEST(Layout, FitWordsAreKnownInAnyCase) {
  WpsFit f = WPS_FIT_TILE;
  for (const char *w : {"fill", "fit", "stretch", "center", "tile"}) {
    ASSERT_TRUE(WpsParseFit(w, &f)) << w;
    EXPECT_STREQ(WpsFitName(f), w);
  }
  EXPECT_TRUE(WpsParseFit(" Fill ", &f));
  EXPECT_EQ(f, WPS_FIT_FILL);
  for (const char *w : {"", "centre", "zoom", "fill2"}) EXPECT_FALSE(WpsParseFit(w, &f)) << w;
}

// A landscape picture (4:3, red | blue) in a landscape (16:9) and a portrait (9:16)
// rectangle of a larger canvas, its surroundings left black. For each mode, points of
// the rectangle (as fractions of its width and height) and the colour there; "bar" is
// the picture's average colour.
TEST(Layout, EachFitModeOnLandscapeAndPortraitMonitors) {
  const Rgb bar{128, 0, 128};
  struct Point {
    double fx, fy;
    Rgb colour;
  };
  struct Case {
    WpsFit fit;
    bool portrait;
    std::vector<Point> points;
  } cases[] = {
      // Covered to every corner; the portrait one shows the middle of the picture.
      {WPS_FIT_FILL, false, {{0.01, 0.01, kRed}, {0.99, 0.99, kBlue}, {0.01, 0.99, kRed}, {0.99, 0.01, kBlue}}},
      {WPS_FIT_FILL, true, {{0.02, 0.01, kRed}, {0.98, 0.99, kBlue}, {0.02, 0.99, kRed}, {0.98, 0.01, kBlue}}},
      // Inside, with bars: at the sides of the landscape one, above and below the portrait one.
      {WPS_FIT_FIT, false, {{0.02, 0.5, bar}, {0.98, 0.5, bar}, {0.3, 0.5, kRed}, {0.7, 0.5, kBlue}}},
      {WPS_FIT_FIT, true, {{0.5, 0.02, bar}, {0.5, 0.98, bar}, {0.1, 0.5, kRed}, {0.9, 0.5, kBlue}}},
      // The whole picture to the edges, its halves staying halves.
      {WPS_FIT_STRETCH, false, {{0.02, 0.02, kRed}, {0.48, 0.98, kRed}, {0.52, 0.02, kBlue}, {0.98, 0.98, kBlue}}},
      {WPS_FIT_STRETCH, true, {{0.02, 0.02, kRed}, {0.48, 0.98, kRed}, {0.52, 0.02, kBlue}, {0.98, 0.98, kBlue}}},
  };
  WpsPicture pic = halves(400, 300);
  for (const Case &c : cases) {
    WpsRect r = c.portrait ? WpsRect{20, 10, 90, 160} : WpsRect{20, 10, 160, 90};
    SCOPED_TRACE(std::string(WpsFitName(c.fit)) + (c.portrait ? " portrait" : " landscape"));
    WpsCanvas canvas(220, 200);
    WpsDrawFitted(pic, c.fit, r, &canvas);
    for (const Point &p : c.points) {
      int x = r.x + static_cast<int>(p.fx * r.w), y = r.y + static_cast<int>(p.fy * r.h);
      EXPECT_TRUE(near(at(canvas, x, y), p.colour, 4)) << p.fx << "," << p.fy << ": " << show(at(canvas, x, y));
    }
    // Nothing outside the rectangle.
    EXPECT_EQ(at(canvas, r.x - 1, r.y + 5), kBlack);
    EXPECT_EQ(at(canvas, r.x + 5, r.y + r.h), kBlack);
  }
}

TEST(Layout, CenterAndTileKeepThePicturesSize) {
  WpsPicture pic = halves(20, 10);
  WpsCanvas canvas(100, 60);
  WpsDrawFitted(pic, WPS_FIT_CENTER, {0, 0, 100, 60}, &canvas);
  // The picture at 40..59, 25..34; around it the average colour.
  EXPECT_EQ(at(canvas, 40, 25), kRed);
  EXPECT_EQ(at(canvas, 59, 34), kBlue);
  EXPECT_TRUE(near(at(canvas, 39, 30), {128, 0, 128})) << show(at(canvas, 39, 30));
  EXPECT_TRUE(near(at(canvas, 50, 24), {128, 0, 128}));
  WpsCanvas tiled(100, 60);
  WpsDrawFitted(pic, WPS_FIT_TILE, {0, 0, 100, 60}, &tiled);
  for (int y : {0, 15, 59})
    for (int x : {0, 25, 45, 69, 99}) EXPECT_EQ(at(tiled, x, y), (x % 20) < 10 ? kRed : kBlue) << x << "," << y;
}

// A one-pixel checkerboard halved: area averaging gives grey; the nearest pixel would
// give black or white. A black-to-white pair enlarged: a ramp, not two blocks.
TEST(Layout, ScalingFiltersInsteadOfPickingPixels) {
  WpsPicture checker;
  checker.width = checker.height = 64;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++)
      for (int c = 0; c < 3; c++) checker.rgb.push_back((x + y) % 2 ? 255 : 0);
  WpsCanvas half(32, 32);
  WpsDrawFitted(checker, WPS_FIT_STRETCH, {0, 0, 32, 32}, &half);
  for (int y = 0; y < 32; y += 7)
    for (int x = 0; x < 32; x += 5) EXPECT_TRUE(near(at(half, x, y), {128, 128, 128}, 2)) << show(at(half, x, y));

  WpsPicture pair;
  pair.width = 2;
  pair.height = 1;
  pair.rgb = {0, 0, 0, 255, 255, 255};
  WpsCanvas wide(200, 1);
  WpsDrawFitted(pair, WPS_FIT_STRETCH, {0, 0, 200, 1}, &wide);
  EXPECT_EQ(at(wide, 0, 0), kBlack);
  EXPECT_EQ(at(wide, 199, 0), (Rgb{255, 255, 255}));
  EXPECT_TRUE(near(at(wide, 100, 0), {128, 128, 128}, 3)) << show(at(wide, 100, 0));
  for (int x = 1; x < 200; x++) EXPECT_GE(at(wide, x, 0)[0], at(wide, x - 1, 0)[0]) << x;
}

// Rectangles partly or wholly off the canvas, and pictures of one pixel.
TEST(Layout, RectanglesOffTheCanvasAreClipped) {
  WpsPicture pic = halves(30, 20);
  for (WpsFit fit : {WPS_FIT_FILL, WPS_FIT_FIT, WPS_FIT_STRETCH, WPS_FIT_CENTER, WPS_FIT_TILE}) {
    WpsCanvas canvas(50, 40);
    WpsDrawFitted(pic, fit, {-20, -10, 60, 40}, &canvas);
    WpsDrawFitted(pic, fit, {40, 30, 100, 100}, &canvas);
    WpsDrawFitted(pic, fit, {60, 50, 10, 10}, &canvas);  // wholly outside
    WpsPicture dot;
    dot.width = dot.height = 1;
    dot.rgb = {10, 20, 30};
    WpsDrawFitted(dot, fit, {0, 0, 50, 40}, &canvas);
    EXPECT_EQ(at(canvas, 49, 39), (Rgb{10, 20, 30})) << WpsFitName(fit);
  }
}

// An 8-bit BMP of w x h whose indexes and palette make every pixel's colour depend on
// its place; stored bottom up, or top down (a negative height) when topDown.
std::string patternBmp(int w, int h, bool topDown) {
  size_t row = (static_cast<size_t>(w) + 3) / 4 * 4;
  std::string d(54 + 1024 + row * h, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) d[at + i] = static_cast<char>(v >> (8 * i));
  };
  d[0] = 'B', d[1] = 'M';
  put(2, static_cast<uint32_t>(d.size()), 4);
  put(10, 1078, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(topDown ? -h : h), 4);
  put(26, 1, 2);
  put(28, 8, 2);
  for (int i = 0; i < 256; i++) put(54 + i * 4, static_cast<uint32_t>((i * 7) % 256 | (255 - i) << 8 | (i * 3 % 256) << 16), 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) d[1078 + (topDown ? y : h - 1 - y) * row + x] = static_cast<char>((x * 5 + y * 11) % 256);
  return d;
}

std::string writeTemp(const std::string &name, const std::string &data) {
  std::string path = testing::TempDir() + "/layout_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// A picture mapped from its file shows the same pixels as one read into memory.
TEST(Layout, MappedPicturesReadAsCopiedOnes) {
  for (bool topDown : {false, true}) {
    std::string data = patternBmp(37, 23, topDown);
    std::string path = writeTemp(topDown ? "td.bmp" : "bu.bmp", data);
    WpsPicture mapped, copied;
    ASSERT_TRUE(WpsMapBmp(path, &mapped));
    ASSERT_TRUE(WpsReadBmp(data, &copied));
    unlink(path.c_str());  // the mapping keeps the pages
    ASSERT_EQ(mapped.width, 37u);
    ASSERT_EQ(mapped.height, 23u);
    EXPECT_TRUE(mapped.index.empty()) << "indexes copied";
    for (size_t i = 0; i < 37u * 23u; i++)
      ASSERT_EQ(Rgb({mapped.colour(i)[0], mapped.colour(i)[1], mapped.colour(i)[2]}),
                Rgb({copied.colour(i)[0], copied.colour(i)[1], copied.colour(i)[2]}))
          << "pixel " << i << (topDown ? " top down" : " bottom up");
  }
  WpsPicture none;
  EXPECT_FALSE(WpsMapBmp(testing::TempDir() + "/layout_missing.bmp", &none));
}

// Composed a band of rows at a time (on several threads), the image is the one composed
// whole, for every fit mode, with a monitor whose edges fall inside bands.
TEST(Layout, BandsMakeTheWholeImage) {
  std::string wide = writeTemp("wide.bmp", patternBmp(90, 50, false));
  std::string tall = writeTemp("tall.bmp", patternBmp(30, 70, true));
  std::vector<WpsMonitor> monitors{{"A", {0, 3, 64, 36}}, {"B", {64, 0, 27, 48}}};
  for (WpsFit fit : {WPS_FIT_FILL, WPS_FIT_FIT, WPS_FIT_STRETCH, WPS_FIT_CENTER, WPS_FIT_TILE}) {
    WpsCanvas whole;
    ASSERT_TRUE(WpsComposePictures(monitors, {wide, tall}, fit, 91, 50, &whole));
    std::vector<uint8_t> joined(whole.rgb.size(), 1);
    std::mutex m;
    std::vector<int> tops;
    ASSERT_TRUE(WpsComposePicturesInBands(monitors, {wide, tall}, fit, 91, 50, 7, [&](const WpsCanvas &band) {
      EXPECT_EQ(band.top % 7, 0);
      EXPECT_EQ(band.height, std::min(7, 50 - band.top));
      std::copy(band.rgb.begin(), band.rgb.end(), joined.begin() + static_cast<ptrdiff_t>(band.top) * 91 * 3);
      std::lock_guard<std::mutex> hold(m);
      tops.push_back(band.top);
      return true;
    }));
    std::sort(tops.begin(), tops.end());
    EXPECT_EQ(tops, (std::vector<int>{0, 7, 14, 21, 28, 35, 42, 49}));
    EXPECT_TRUE(joined == whole.rgb) << WpsFitName(fit);
  }
  // A consumer that stops ends the composing with false, before every band is drawn.
  std::atomic<int> bands{0};
  EXPECT_FALSE(WpsComposePicturesInBands(monitors, {wide, tall}, WPS_FIT_FILL, 91, 2000, 7, [&](const WpsCanvas &) {
    return ++bands < 2;
  }));
  EXPECT_LT(bands, 20);
  unlink(wide.c_str());
  unlink(tall.c_str());
}

TEST(Layout, BoundingBoxOfTheMonitors) {
  std::vector<WpsMonitor> two{{"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 1080, 1920}}};
  WpsRect b = WpsBoundingBox(two);
  EXPECT_EQ(b.w, 3000);
  EXPECT_EQ(b.h, 1920);
}

}  // namespace
