// JPEG pictures decoded for the screen, in full colour: libjpeg-turbo scales them by
// the DCT (M/8, M = 1 to 16) to no more than the screen shows, writes the pixels in the
// form they are used, and the EXIF orientation turns them upright.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wps/bmpread.h"

// True when data starts like a JPEG stream (0xFF 0xD8).
bool WpsIsJpeg(std::string_view data);

// True when the JPEG's structure holds together: every marker segment before the first
// scan lies inside the file, there is a frame and a scan, and an end marker follows the
// scan. A cut file, or a segment (an EXIF block) that claims more bytes than the file
// has, is not whole.
bool WpsJpegWhole(std::string_view jpeg);

// The order of the four bytes of a pixel in memory.
enum WpsPixelOrder { WPS_RGBX, WPS_BGRX, WPS_XRGB };

// One JPEG file: mapped and its header read by open, decoded at most once.
class WpsJpeg {
 public:
  WpsJpeg();
  ~WpsJpeg();
  WpsJpeg(const WpsJpeg &) = delete;
  WpsJpeg &operator=(const WpsJpeg &) = delete;

  // False, with why() saying so, when the file cannot be read or is not a whole JPEG.
  bool open(const std::string &hostPath);
  // The upright size at full scale, and the EXIF orientation (1 to 8).
  uint32_t width() const;
  uint32_t height() const;
  int orientation() const;
  // Chooses the smallest scale M/8 at which the picture is at least `ratio` times its
  // full size (at most 16/8).
  void scaleToCover(double ratio);
  // The upright size at the chosen scale.
  uint32_t outWidth() const;
  uint32_t outHeight() const;
  // Decodes into pic as an upright picture of 4 bytes a pixel (r, g, b, x).
  bool decode(WpsPicture *pic);
  // Decodes an unturned picture (orientation 1) straight into outHeight() rows of
  // outWidth() 4-byte pixels in the given order, the first at `first`, the next `stride`
  // bytes on: a screen's image, with no copy between.
  bool decodeInto(uint8_t *first, size_t stride, WpsPixelOrder order);
  const std::string &why() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};
