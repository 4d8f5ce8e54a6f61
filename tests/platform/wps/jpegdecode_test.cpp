// JPEG decoding for the screen: the scale chosen to cover what is shown, pixels in the
// order asked for, pictures turned upright, and files that are not whole refused.
#include "platform/wps/jpegdecode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/jpegtools.h"
#include "tests/support/testenv.h"

namespace {

const uint32_t kQuadrants[4] = {0xE02020, 0x20C020, 0x2020E0, 0xE0E020};

class JpegDecodeTest : public ZorvikTest {
 protected:
  // A JPEG of the quadrant picture, w x h, with the EXIF orientation when not 0.
  std::string quadrants(int w, int h, int orientation = 0) {
    writeFile(hostPath("q.ppm"), makeQuadrantPpm(w, h, kQuadrants));
    EXPECT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("q.ppm")}, hostPath("q.jpg")), 0);
    std::string jpeg = readFile(hostPath("q.jpg"));
    return orientation ? withExifOrientation(jpeg, orientation) : jpeg;
  }
  std::string file(const std::string &data) {
    std::string path = hostPath("in.jpg");
    writeFile(path, data);
    return path;
  }
};

bool closeTo(const uint8_t *p, uint32_t rgb) {
  for (int c = 0; c < 3; c++)
    if (std::abs(p[c] - static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF)) > 24) return false;
  return true;
}

TEST_F(JpegDecodeTest, TheSmallestEighthThatCoversTheRatio) {
  std::string path = file(quadrants(160, 96));
  const struct {
    double ratio;
    uint32_t w, h;
  } cases[] = {{0.5, 80, 48}, {0.3, 60, 36}, {0.01, 20, 12}, {1.0, 160, 96}, {1.01, 180, 108}, {2.5, 320, 192}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ratio);
    WpsJpeg jpeg;
    ASSERT_TRUE(jpeg.open(path)) << jpeg.why();
    EXPECT_EQ(jpeg.width(), 160u);
    EXPECT_EQ(jpeg.height(), 96u);
    jpeg.scaleToCover(c.ratio);
    EXPECT_EQ(jpeg.outWidth(), c.w);
    EXPECT_EQ(jpeg.outHeight(), c.h);
    WpsPicture pic;
    ASSERT_TRUE(jpeg.decode(&pic)) << jpeg.why();
    EXPECT_EQ(pic.width, c.w);
    EXPECT_EQ(pic.height, c.h);
    EXPECT_EQ(pic.pixelBytes, 4u);
    EXPECT_TRUE(closeTo(pic.colour(static_cast<size_t>(c.h / 4) * c.w + c.w * 3 / 4), kQuadrants[1]));
  }
}

TEST_F(JpegDecodeTest, TurnedUprightAsTheTagSays) {
  // Stored 64 x 32 (red, green over blue, yellow); tag 6 turns it a quarter clockwise:
  // 32 x 64 with blue, red over yellow, green.
  WpsJpeg jpeg;
  ASSERT_TRUE(jpeg.open(file(quadrants(64, 32, 6))));
  EXPECT_EQ(jpeg.orientation(), 6);
  EXPECT_EQ(jpeg.width(), 32u);
  EXPECT_EQ(jpeg.height(), 64u);
  jpeg.scaleToCover(0.5);
  WpsPicture pic;
  ASSERT_TRUE(jpeg.decode(&pic));
  ASSERT_EQ(pic.width, 16u);
  ASSERT_EQ(pic.height, 32u);
  const uint32_t upright[4] = {kQuadrants[2], kQuadrants[0], kQuadrants[3], kQuadrants[1]};
  const int at[4][2] = {{4, 8}, {12, 8}, {4, 24}, {12, 24}};
  for (int q = 0; q < 4; q++) EXPECT_TRUE(closeTo(pic.colour(at[q][1] * 16u + at[q][0]), upright[q])) << q;
  // Not straight into a screen: that is for unturned pictures.
  std::vector<uint8_t> screen(16 * 32 * 4);
  WpsJpeg again;
  ASSERT_TRUE(again.open(file(quadrants(64, 32, 6))));
  EXPECT_FALSE(again.decodeInto(screen.data(), 16 * 4, WPS_BGRX));
}

TEST_F(JpegDecodeTest, StraightIntoRowsInTheOrderAsked) {
  const struct {
    WpsPixelOrder order;
    int r, g, b;  // byte positions
  } orders[] = {{WPS_BGRX, 2, 1, 0}, {WPS_RGBX, 0, 1, 2}, {WPS_XRGB, 1, 2, 3}};
  std::string path = file(quadrants(64, 32));
  for (const auto &o : orders) {
    WpsJpeg jpeg;
    ASSERT_TRUE(jpeg.open(path));
    jpeg.scaleToCover(1);
    // Rows 300 bytes apart, as in a wider screen's image; what lies between stays.
    std::vector<uint8_t> screen(300 * 32, 0x55);
    ASSERT_TRUE(jpeg.decodeInto(screen.data(), 300, o.order));
    const uint8_t *p = &screen[8 * 300 + 48 * 4];  // in the green quadrant
    uint8_t rgb[3] = {p[o.r], p[o.g], p[o.b]};
    EXPECT_TRUE(closeTo(rgb, kQuadrants[1]));
    EXPECT_EQ(screen[8 * 300 + 64 * 4], 0x55);
  }
}

TEST_F(JpegDecodeTest, FilesThatAreNotWholeAreRefused) {
  std::string good = quadrants(64, 32);
  const struct {
    const char *what;
    std::string data;
    bool opens;
  } cases[] = {
      {"whole", good, true},
      {"bytes after the end marker", good + "trailing", true},
      {"cut short", good.substr(0, good.size() * 2 / 3), false},
      {"without its end marker", good.substr(0, good.size() - 2), false},
      {"an EXIF segment longer than the file", withExifOrientation(good, 6, false, 60000), false},
      {"a bitmap", "BM" + std::string(100, 'x'), false},
      {"a start marker only", "\xFF\xD8", false},
      {"the end right after the start", "\xFF\xD8\xFF\xD9", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WpsJpegWhole(c.data), c.opens);
    WpsJpeg jpeg;
    EXPECT_EQ(jpeg.open(file(c.data)), c.opens);
    if (!c.opens) {
      EXPECT_FALSE(jpeg.why().empty());
    }
  }
  // Every cut of a good file is refused without reading past it.
  for (size_t n = 0; n + 2 < good.size(); n += 7) EXPECT_FALSE(WpsJpegWhole(good.substr(0, n)));
}

// A smooth gradient keeps its colours: far more than the 256 of the 8-bit bitmap.
TEST_F(JpegDecodeTest, FullColour) {
  writeFile(hostPath("g.ppm"), makePpm(256, 64, 1));
  ASSERT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("g.ppm")}, hostPath("g.jpg")), 0);
  WpsJpeg jpeg;
  ASSERT_TRUE(jpeg.open(hostPath("g.jpg")));
  WpsPicture pic;
  ASSERT_TRUE(jpeg.decode(&pic));
  std::set<uint32_t> colours;
  for (size_t i = 0; i < size_t(pic.width) * pic.height; i++) {
    const uint8_t *p = pic.colour(i);
    colours.insert(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
  }
  EXPECT_GT(colours.size(), 2000u);
}

}  // namespace
