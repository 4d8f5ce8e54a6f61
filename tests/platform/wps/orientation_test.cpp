// EXIF orientation: the tag read from the JPEG's APP1 block in either byte order, bad
// blocks read as no tag, and an 8-bit bitmap turned upright.
#include "platform/wps/orientation.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/jpegtools.h"

namespace {

// A JPEG's start and an APP0 segment; what follows the blocks does not matter here.
const std::string kStart = std::string("\xFF\xD8\xFF\xE0\x00\x04\x4A\x46", 8) + "\xFF\xDA";

TEST(Orientation, TheTagInEitherByteOrder) {
  for (int o = 1; o <= 8; o++) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::to_string(o) + (big ? " big-endian" : " little-endian"));
      EXPECT_EQ(WpsJpegOrientation(withExifOrientation(kStart, o, big)), o);
    }
  }
}

TEST(Orientation, WhatCannotBeReadIsNoTag) {
  const struct {
    const char *what;
    std::string jpeg;
  } cases[] = {
      {"no EXIF block", kStart},
      {"not a JPEG", "GIF89a" + withExifOrientation(kStart, 6).substr(2)},
      {"a value out of range", withExifOrientation(kStart, 9)},
      {"a segment longer than the file", withExifOrientation(kStart, 6, false, 60000)},
      {"a directory longer than its block", withExifOrientation(kStart, 6, true, -1)},
      {"empty", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(WpsJpegOrientation(c.jpeg), 1) << c.what;
  // Every cut of a good block is read without reading past it.
  std::string good = withExifOrientation(kStart, 6);
  for (size_t n = 0; n < good.size(); n++) EXPECT_GE(WpsJpegOrientation(good.substr(0, n)), 1);
}

// A 3 x 2 bitmap of indexes 0..5 (rows stored bottom up, each padded to 4 bytes).
std::string bitmap3x2() {
  std::string b(1078 + 8, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 1078);
  put32(14, 40);
  put32(18, 3);
  put32(22, 2);
  b[26] = 1;
  b[28] = 8;
  b[54] = 0x7F;  // a palette entry kept as it is
  const char top[3] = {0, 1, 2}, bottom[3] = {3, 4, 5};
  std::copy(bottom, bottom + 3, &b[1078]);
  std::copy(top, top + 3, &b[1082]);
  return b;
}

// The upright picture's rows, top first, as indexes.
std::vector<std::string> rowsOf(const std::string &bmp) {
  uint32_t w = static_cast<unsigned char>(bmp[18]), h = static_cast<unsigned char>(bmp[22]);
  size_t stride = (w + 3) / 4 * 4;
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < h; y++) {
    std::string r;
    for (uint32_t x = 0; x < w; x++) r += static_cast<char>('0' + bmp[1078 + (h - 1 - y) * stride + x]);
    rows.push_back(r);
  }
  return rows;
}

TEST(Orientation, TheBitmapTurnedUpright) {
  using R = std::vector<std::string>;
  const struct {
    int orientation;
    R rows;
  } cases[] = {{1, {"012", "345"}}, {2, {"210", "543"}}, {3, {"543", "210"}}, {4, {"345", "012"}},
               {5, {"03", "14", "25"}}, {6, {"30", "41", "52"}}, {7, {"52", "41", "30"}}, {8, {"25", "14", "03"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.orientation);
    std::string t = WpsTurnBmp8(bitmap3x2(), c.orientation);
    ASSERT_GT(t.size(), 1078u);
    EXPECT_EQ(rowsOf(t), c.rows);
    EXPECT_EQ(static_cast<unsigned char>(t[54]), 0x7F);
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(t[2]) | static_cast<unsigned char>(t[3]) << 8), t.size());
  }
  EXPECT_EQ(WpsTurnBmp8("BM", 6), "");
  std::string cut = bitmap3x2();
  EXPECT_EQ(WpsTurnBmp8(cut.substr(0, cut.size() - 1), 6), "");
}

}  // namespace
