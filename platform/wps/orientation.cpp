#include "platform/wps/orientation.h"

#include <cstdio>
#include <vector>

namespace {

uint32_t be16(std::string_view d, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 8 | static_cast<uint8_t>(d[at + 1]);
}

uint32_t le32(std::string_view d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
  return v;
}

// The orientation tag of a TIFF structure (the EXIF block after "Exif\0\0"); 1 when it
// cannot be read.
int tiffOrientation(std::string_view t) {
  if (t.size() < 8) return 1;
  bool little = t.substr(0, 2) == "II";
  if (!little && t.substr(0, 2) != "MM") return 1;
  auto u16 = [&](size_t at) {
    uint32_t a = static_cast<uint8_t>(t[at]), b = static_cast<uint8_t>(t[at + 1]);
    return little ? a | b << 8 : a << 8 | b;
  };
  auto u32 = [&](size_t at) { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
  if (u16(2) != 42) return 1;
  uint64_t ifd = u32(4);
  if (ifd + 2 > t.size()) return 1;
  uint32_t entries = u16(static_cast<size_t>(ifd));
  // A directory that claims more than the block holds is not trusted at all.
  if (ifd + 2 + 12ull * entries > t.size()) return 1;
  for (uint32_t i = 0; i < entries; i++) {
    size_t at = static_cast<size_t>(ifd + 2 + 12ull * i);
    if (u16(at) != 0x0112) continue;
    // A SHORT, one of it, its value in the entry itself.
    if (u16(at + 2) != 3 || u32(at + 4) != 1) return 1;
    uint32_t v = u16(at + 8);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

}  // namespace

int WpsJpegOrientation(std::string_view d) {
  if (d.size() < 4 || static_cast<uint8_t>(d[0]) != 0xFF || static_cast<uint8_t>(d[1]) != 0xD8) return 1;
  size_t pos = 2;
  // The marker segments before the first scan; the EXIF block is one of them.
  while (pos + 4 <= d.size()) {
    if (static_cast<uint8_t>(d[pos]) != 0xFF) return 1;
    while (pos + 1 < d.size() && static_cast<uint8_t>(d[pos + 1]) == 0xFF) pos++;  // fill bytes
    if (pos + 4 > d.size()) return 1;
    uint8_t marker = static_cast<uint8_t>(d[pos + 1]);
    if (marker == 0xD9 || marker == 0xDA) return 1;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    size_t len = be16(d, pos + 2);
    if (len < 2 || pos + 2 + len > d.size()) return 1;  // a segment longer than the file
    std::string_view body = d.substr(pos + 4, len - 2);
    if (marker == 0xE1 && body.size() >= 6 && body.substr(0, 6) == std::string_view("Exif\0\0", 6))
      return tiffOrientation(body.substr(6));
    pos += 2 + len;
  }
  return 1;
}

std::string WpsTurnBmp8(std::string_view bmp, int orientation) {
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M' || le32(bmp, 14) != 40) return "";
  if (static_cast<uint8_t>(bmp[28]) != 8 || bmp[29] != 0 || le32(bmp, 30) != 0) return "";
  uint32_t offset = le32(bmp, 10);
  int32_t w = static_cast<int32_t>(le32(bmp, 18)), h = static_cast<int32_t>(le32(bmp, 22));
  if (w <= 0 || h <= 0 || offset < 54 || offset > bmp.size()) return "";
  uint64_t stride = (static_cast<uint64_t>(w) + 3) / 4 * 4;
  if (stride * static_cast<uint64_t>(h) > bmp.size() - offset) return "";
  uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
  uint32_t tw = WpsOrientationSwapsAxes(orientation) ? uh : uw, th = WpsOrientationSwapsAxes(orientation) ? uw : uh;
  size_t tstride = (static_cast<size_t>(tw) + 3) / 4 * 4;
  std::string out(bmp.substr(0, offset));
  out.resize(offset + tstride * th, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(2, static_cast<uint32_t>(out.size()));
  put32(18, tw);
  put32(22, th);
  // Rows are stored bottom up in both: row y of the picture is file row h - 1 - y.
  for (uint32_t y = 0; y < uh; y++) {
    const char *src = bmp.data() + offset + static_cast<size_t>(uh - 1 - y) * stride;
    for (uint32_t x = 0; x < uw; x++) {
      uint32_t ux, uy;
      WpsOrientPoint(orientation, uw, uh, x, y, &ux, &uy);
      out[offset + static_cast<size_t>(th - 1 - uy) * tstride + ux] = src[x];
    }
  }
  return out;
}

int WpsJpegFileOrientation(const std::string &hostPath) {
  FILE *f = fopen(hostPath.c_str(), "rb");
  if (f == nullptr) return 1;
  std::string head(1 << 20, '\0');
  head.resize(fread(&head[0], 1, head.size(), f));
  fclose(f);
  return WpsJpegOrientation(head);
}
