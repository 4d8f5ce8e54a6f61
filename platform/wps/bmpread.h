// Reading uncompressed BMP files (Windows and OS/2 headers; 1, 4, 8, 24, 32 bits), and
// writing 24-bit ones.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct WpsPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, top row first
};

// False when data is not a BMP that can be read (or is larger than maxPixels).
bool WpsReadBmp(const std::string &data, WpsPicture *out, uint64_t maxPixels = 100000000ULL);

// The picture as a 24-bit BMP file (Windows header, bottom row first).
std::string WpsBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb);
