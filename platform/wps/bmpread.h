// Reading uncompressed BMP files (Windows and OS/2 headers; 1, 4, 8, 24, 32 bits), and
// writing 24-bit ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct WpsPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  // The pixels, top row first: either width * height * pixelBytes bytes of colour (r, g,
  // b, and with 4 a byte that is not used), or (a picture of 256 colours, a third of the
  // memory) width * height palette indexes into a palette of 256 r, g, b entries.
  std::vector<uint8_t> rgb;
  uint32_t pixelBytes = 3;
  std::vector<uint8_t> index, palette;
  // A picture mapped from its file (WpsMapBmp) has its indexes where the file has them:
  // the top row at `rows`, the next `stride` bytes on (negative for a file stored
  // bottom up); `mapping` keeps the file's pages while the picture lives.
  const uint8_t *rows = nullptr;
  ptrdiff_t stride = 0;
  std::shared_ptr<const void> mapping;

  bool indexed() const { return !palette.empty(); }
  // Row y's palette indexes (an indexed picture).
  const uint8_t *indexRow(size_t y) const {
    return rows != nullptr ? rows + static_cast<ptrdiff_t>(y) * stride : index.data() + y * width;
  }
  // The r, g, b bytes of pixel number i (y * width + x).
  const uint8_t *colour(size_t i) const {
    return indexed() ? &palette[indexRow(i / width)[i % width] * 3u] : &rgb[i * pixelBytes];
  }
};

// False when data is not a BMP that can be read (or is larger than maxPixels). Files of
// 8 bits a pixel keep their palette (index and palette); the others become rgb.
bool WpsReadBmp(std::string_view data, WpsPicture *out, uint64_t maxPixels = 100000000ULL);

// The BMP file at path (a host path), read as WpsReadBmp does; a picture of 8 bits a
// pixel is not copied but used where the file is mapped. False when the file cannot be
// read or is not such a BMP.
bool WpsMapBmp(const std::string &path, WpsPicture *out, uint64_t maxPixels = 100000000ULL);

// The picture as a 24-bit BMP file (Windows header, bottom row first).
std::string WpsBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb);
