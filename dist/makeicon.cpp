// zorvik-makeicon SIZE FILE.png: the program's icon (resources/icon/zorvik_icon.xpm)
// as a SIZE x SIZE PNG for the desktop's icon theme. Each output pixel averages the
// part of the picture it covers, so whole multiples stay sharp.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/icon/zorvik_icon.xpm"

namespace {

// Turns the compiled-in XPM icon into a square PNG file without an image library. readXpm expands
// the picture into these pixels, with channels from 0 to 1 and colour not yet multiplied by
// opacity; resample scales them to 8-bit RGBA; png wraps the bytes in chunks with their checksums;
// main writes the result. The whole PNG is built in memory before the output file is opened, so an
// icon that cannot be read leaves an existing file untouched.
struct Rgba {
  double r, g, b, a;
};

// The XPM's pixels, row by row ("None" is transparent).
bool readXpm(const char *const *xpm, int *w, int *h, std::vector<Rgba> *pixels) {
  int colours = 0, cpp = 0;
  // Only pictures with one character per pixel are accepted, since that character indexes the
  // 256-entry table directly.
  if (sscanf(xpm[0], "%d %d %d %d", w, h, &colours, &cpp) != 4 || cpp != 1 || *w <= 0 || *h <= 0) return false;
  Rgba table[256] = {};
  for (int i = 1; i <= colours; i++) {
    const char *line = xpm[i];
    unsigned char key = static_cast<unsigned char>(line[0]);
    // The search starts after the key character, because the key may itself be "c": in "c c
    // #FF0000" a search from the start would stop at the key.
    const char *c = strstr(line + 1, "c ");
    if (c == nullptr) return false;
    c += 2;
    unsigned rgb = 0;
    if (c[0] == '#' && sscanf(c + 1, "%6x", &rgb) == 1)
      table[key] = {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, 1.0};
    else if (strncmp(c, "None", 4) != 0)
      return false;
  }
  pixels->clear();
  for (int y = 0; y < *h; y++) {
    const char *row = xpm[1 + colours + y];
    if (strlen(row) < static_cast<size_t>(*w)) return false;
    for (int x = 0; x < *w; x++) pixels->push_back(table[static_cast<unsigned char>(row[x])]);
  }
  return true;
}

// Area-average resampling, with colours weighted by their opacity.
std::vector<uint8_t> resample(const std::vector<Rgba> &src, int w, int h, int size) {
  std::vector<uint8_t> out;
  // Source pixels per output pixel. Scaling 32 to 48 gives 0.667, so output column 1 covers 0.667
  // to 1.333 and takes a third each of source columns 0 and 1.
  double sx = static_cast<double>(w) / size, sy = static_cast<double>(h) / size;
  for (int oy = 0; oy < size; oy++) {
    for (int ox = 0; ox < size; ox++) {
      double y0 = oy * sy, y1 = y0 + sy, x0 = ox * sx, x1 = x0 + sx;
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (int y = static_cast<int>(y0); y < h && y < y1; y++) {
        double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < w && x < x1; x++) {
          double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          const Rgba &p = src[y * w + x];
          double k = wx * wy;
          r += p.r * p.a * k;
          g += p.g * p.a * k;
          b += p.b * p.a * k;
          a += p.a * k;
          area += k;
        }
      }
      // Dividing colour by a rather than by area undoes the opacity weighting, so transparent
      // pixels do not darken edges: half opaque red and half transparent gives red 255 with alpha
      // 128. Where a is 0 the colour is written as 0, avoiding a division by zero.
      double alpha = area > 0 ? a / area : 0;
      auto byte = [](double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255 + 0.5); };
      out.push_back(a > 0 ? byte(r / a) : 0);
      out.push_back(a > 0 ? byte(g / a) : 0);
      out.push_back(a > 0 ? byte(b / a) : 0);
      out.push_back(byte(alpha));
    }
  }
  return out;
}

uint32_t crc32(const std::string &data) {
  static uint32_t table[256];
  // Entry 1 is nonzero once the table is built, so it tells whether that has been done; entry 0
  // stays 0 and could not.
  if (table[1] == 0) {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 255] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void be32(std::string &s, uint32_t v) {
  // Highest byte first, as PNG requires: 258 becomes 0, 0, 1, 2.
  for (int i = 3; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 255);
}

void chunk(std::string &png, const char *type, const std::string &data) {
  // The length counts the data alone, while the checksum below also covers the four type letters.
  be32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(png, crc32(body));
}

// A PNG of 8-bit RGBA pixels; the image data goes in stored (uncompressed) deflate blocks.
std::string png(const std::vector<uint8_t> &rgba, int size) {
  std::string raw;
  for (int y = 0; y < size; y++) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char *>(&rgba[static_cast<size_t>(y) * size * 4]), static_cast<size_t>(size) * 4);
  }
  std::string z = "\x78\x01";
  // A stored block has a 16-bit length, hence the step of 65535. At size 128 the rows make 128 *
  // 513 = 65664 bytes, giving blocks of 65535 and 129; only the last carries the final flag 1.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    // The length goes low byte first, followed by its complement: 129 is written as 81 00 7E FF in
    // hex.
    z += static_cast<char>(n & 255);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 255);
    z += static_cast<char>((~n >> 8) & 255);
    z.append(raw, at, n);
    if (at + n >= raw.size()) break;
  }
  // Adler-32, the zlib trailer, is taken over the raw rows, not over the blocks, and is stored
  // high byte first.
  uint32_t s1 = 1, s2 = 0;
  for (unsigned char b : raw) {
    s1 = (s1 + b) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  be32(z, (s2 << 16) | s1);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, static_cast<uint32_t>(size));
  be32(ihdr, static_cast<uint32_t>(size));
  // The explicit length 5 is needed because the text holds zero bytes, at which a plain conversion
  // would stop.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is no number, so this and a wrong argument count both end in the
  // usage message.
  int size = argc == 3 ? atoi(argv[1]) : 0;
  if (size < 1 || size > 1024) {
    fprintf(stderr, "usage: zorvik-makeicon SIZE FILE.png (SIZE 1 to 1024)\n");
    return 2;
  }
  int w = 0, h = 0;
  std::vector<Rgba> pixels;
  if (!readXpm(zorvik_icon_xpm, &w, &h, &pixels)) {
    fprintf(stderr, "zorvik-makeicon: the icon cannot be read\n");
    return 1;
  }
  std::string data = png(resample(pixels, w, h, size), size);
  FILE *f = fopen(argv[2], "wb");
  if (f == nullptr) {
    perror(argv[2]);
    return 1;
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first so that it runs even after a short write; its result counts because
  // buffered data may fail to reach the disk only then.
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
