// Reading uncompressed BMP files (Windows and OS/2 headers; 1, 4, 8, 24, 32 bits), and
// writing 24-bit ones.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct WpsPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  // The pixels, top row first: either width * height * 3 bytes of colour, or (a picture
  // of 256 colours, a third of the memory) width * height palette indexes into a palette
  // of 256 r, g, b entries.
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> index, palette;
  // The r, g, b bytes of pixel number i (y * width + x).
  const uint8_t *colour(size_t i) const { return index.empty() ? &rgb[i * 3] : &palette[index[i] * 3u]; }
};

// False when data is not a BMP that can be read (or is larger than maxPixels). Files of
// 8 bits a pixel keep their palette (index and palette); the others become rgb.
bool WpsReadBmp(std::string_view data, WpsPicture *out, uint64_t maxPixels = 100000000ULL);

// The picture as a 24-bit BMP file (Windows header, bottom row first).
std::string WpsBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb);
