/*
 * Turns an uncompressed BMP, held in memory or mapped from a file, into a WpsPicture, and builds a
 * 24-bit BMP from r, g, b bytes. Both ways of reading go through readBmp, which checks the header,
 * the colour table and the extent of the pixels before it changes the caller's picture, so a
 * refused file leaves that picture as it was. An 8-bit picture that was mapped keeps pointing into
 * the file, so it takes over the mapping; for other depths the mapping ends with the call.
 */
#include "platform/wps/bmpread.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Going through uint8_t keeps a byte of 0x80 or more from being sign-extended: 0x36 0x80 gives
// 0x8036. There is no range check, so the caller makes sure that o + 1 lies inside d.
uint32_t u16(std::string_view d, size_t o) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[o])) | static_cast<uint32_t>(static_cast<uint8_t>(d[o + 1])) << 8;
}

uint32_t u32(std::string_view d, size_t o) { return u16(d, o) | u16(d, o + 2) << 16; }

// Reads d into out; with inPlace a picture of 8 bits a pixel points into d instead of
// copying its indexes.
bool readBmp(std::string_view d, WpsPicture *out, uint64_t maxPixels, bool inPlace) {
  // 26 bytes are the 14-byte file header and the smallest info header (12 bytes), which covers the
  // reads up to hsize and those of the 12-byte branch.
  if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return false;
  uint32_t offBits = u32(d, 10);
  uint32_t hsize = u32(d, 14);
  // 64 bits wide, so that turning a height of -2147483648 positive does not overflow.
  int64_t width, height;
  uint32_t planes, bpp, compression = 0, clrUsed = 0;
  size_t entrySize;
  if (hsize == 12) {
    width = u16(d, 18);
    height = static_cast<int16_t>(u16(d, 20));
    planes = u16(d, 22);
    bpp = u16(d, 24);
    entrySize = 3;
  } else if (hsize >= 40 && d.size() >= 14u + 40u) {
    width = static_cast<int32_t>(u32(d, 18));
    height = static_cast<int32_t>(u32(d, 22));
    planes = u16(d, 26);
    bpp = u16(d, 28);
    compression = u32(d, 30);
    clrUsed = u32(d, 46);
    entrySize = 4;
  } else {
    return false;
  }
  // From here on height is a plain count and topDown alone says which end the file's rows start
  // from.
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (planes != 1 || width <= 0 || height <= 0 || compression != 0) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels) return false;

  std::vector<uint8_t> palette;  // r, g, b per entry
  if (bpp <= 8) {
    // A count of 0, or one larger than the pixels can address, stands for the full table: 4 bits a
    // pixel with clrUsed 300 gives 16.
    uint32_t entries = clrUsed != 0 && clrUsed <= (1u << bpp) ? clrUsed : (1u << bpp);
    size_t tableAt = 14 + hsize;
    // Files that announce fewer colours than the table has room for are common.
    size_t room = offBits > tableAt ? (offBits - tableAt) / entrySize : 0;
    // With a 40-byte header the table starts at 54; if the pixels start at 70 there is room for 4
    // four-byte entries, whatever the header says.
    if (room < entries) entries = static_cast<uint32_t>(room);
    if (entries == 0 || tableAt + entries * entrySize > d.size()) return false;
    // Sized for every index a pixel can hold, so a pixel that names an entry the file left out
    // comes out black instead of reading past the end.
    palette.resize(static_cast<size_t>(1u << bpp) * 3, 0);
    for (uint32_t i = 0; i < entries; i++) {
      size_t e = tableAt + i * entrySize;
      palette[i * 3] = static_cast<uint8_t>(d[e + 2]);
      palette[i * 3 + 1] = static_cast<uint8_t>(d[e + 1]);
      palette[i * 3 + 2] = static_cast<uint8_t>(d[e]);
    }
  }
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
  // bytes.
  uint64_t rowBytes = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  // offBits is compared first, so the subtraction cannot wrap around.
  if (offBits > d.size() || rowBytes * static_cast<uint64_t>(height) > d.size() - offBits) return false;

  out->width = static_cast<uint32_t>(width);
  out->height = static_cast<uint32_t>(height);
  // A picture may be used again: a leftover rows would win over index in indexRow, and a leftover
  // palette would make colour bytes pass for indexes.
  out->rgb.clear();
  out->pixelBytes = 3;
  out->index.clear();
  out->palette.clear();
  out->rows = nullptr;
  out->stride = 0;
  out->mapping.reset();
  if (bpp == 8 && inPlace) {
    out->palette = palette;
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(d.data()) + offBits;
    // Bottom up, the top row is the file's last: 3 rows of 8 bytes start at pixels + 16 with a
    // stride of -8.
    out->rows = topDown ? pixels : pixels + static_cast<size_t>(height - 1) * rowBytes;
    out->stride = topDown ? static_cast<ptrdiff_t>(rowBytes) : -static_cast<ptrdiff_t>(rowBytes);
    return true;
  }
  if (bpp == 8) {
    // Kept as it is: the rows' indexes, top row first, and the palette.
    out->palette = palette;
    out->index.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int64_t y = 0; y < height; y++) {
      int64_t fileRow = topDown ? y : height - 1 - y;
      const uint8_t *row = reinterpret_cast<const uint8_t *>(d.data()) + offBits + fileRow * rowBytes;
      // Only width bytes are taken, without the row's padding, because indexRow steps by width.
      out->index.insert(out->index.end(), row, row + width);
    }
    return true;
  }
  out->rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  for (int64_t y = 0; y < height; y++) {
    int64_t fileRow = topDown ? y : height - 1 - y;
    const uint8_t *row = reinterpret_cast<const uint8_t *>(d.data()) + offBits + fileRow * rowBytes;
    uint8_t *dst = out->rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int64_t x = 0; x < width; x++, dst += 3) {
      if (bpp == 24 || bpp == 32) {
        const uint8_t *p = row + x * (bpp / 8);
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
      } else {
        // The leftmost pixel sits in the highest bits: at 4 bits a pixel the byte 0x2F is index 2,
        // then 15.
        uint32_t idx;
        if (bpp == 8) idx = row[x];
        else if (bpp == 4) idx = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
        else idx = (row[x / 8] >> (7 - (x & 7))) & 1;
        dst[0] = palette[idx * 3];
        dst[1] = palette[idx * 3 + 1];
        dst[2] = palette[idx * 3 + 2];
      }
    }
  }
  return true;
}

}  // namespace

bool WpsReadBmp(std::string_view d, WpsPicture *out, uint64_t maxPixels) { return readBmp(d, out, maxPixels, false); }

bool WpsMapBmp(const std::string &path, WpsPicture *out, uint64_t maxPixels) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return false;
  }
  size_t size = static_cast<size_t>(st.st_size);
  // Populated at once: one call instead of a page fault every few pages.
  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return false;
  // Unmaps on every way out of this function unless the picture takes it over below.
  std::shared_ptr<const void> mapping(map, [size](const void *p) { munmap(const_cast<void *>(p), size); });
  if (!readBmp(std::string_view(static_cast<const char *>(map), size), out, maxPixels, true)) return false;
  // rows is set only when the pixels were left in the file; otherwise they have been copied and
  // the pages can go.
  if (out->rows != nullptr) out->mapping = std::move(mapping);
  return true;
}

std::string WpsBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb) {
  // The row length rounded up to four bytes; the padding and the header fields not put below stay
  // zero from the string's fill.
  size_t row = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  size_t size = 54 + row * height;
  std::string d(size, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) d[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  d[0] = 'B';
  d[1] = 'M';
  put(2, static_cast<uint32_t>(size), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, width, 4);
  put(22, height, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, static_cast<uint32_t>(row * height), 4);
  for (uint32_t y = 0; y < height; y++) {
    // The file's first row is the picture's last one, so rgb must hold the full width * height * 3
    // bytes.
    const uint8_t *src = rgb.data() + static_cast<size_t>(height - 1 - y) * width * 3;
    char *dst = &d[54 + static_cast<size_t>(y) * row];
    for (uint32_t x = 0; x < width; x++, src += 3, dst += 3) {
      dst[0] = static_cast<char>(src[2]);
      dst[1] = static_cast<char>(src[1]);
      dst[2] = static_cast<char>(src[0]);
    }
  }
  return d;
}
