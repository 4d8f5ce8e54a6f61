// Photographs upright: the EXIF orientation of a JPEG (tag 0x0112 in the first IFD of
// its APP1 "Exif\0\0" segment) and the turn or mirror it asks for.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The orientation the JPEG's EXIF block gives, 1 to 8 (6: turned 90 degrees clockwise
// to be shown); 1 when there is none, or when the block or the tag cannot be read (an
// offset or count beyond the block, an unknown value).
int WpsJpegOrientation(std::string_view jpeg);

// True for the orientations that exchange width and height (5 to 8).
inline bool WpsOrientationSwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// Where pixel (x, y) of a stored picture of w x h is shown upright under orientation
// (the upright picture is h x w when the axes swap).
inline void WpsOrientPoint(int orientation, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t *ux,
                           uint32_t *uy) {
  switch (orientation) {
    case 2: *ux = w - 1 - x; *uy = y; break;
    case 3: *ux = w - 1 - x; *uy = h - 1 - y; break;
    case 4: *ux = x; *uy = h - 1 - y; break;
    case 5: *ux = y; *uy = x; break;
    case 6: *ux = h - 1 - y; *uy = x; break;
    case 7: *ux = h - 1 - y; *uy = w - 1 - x; break;
    case 8: *ux = y; *uy = w - 1 - x; break;
    default: *ux = x; *uy = y; break;
  }
}

// An 8-bit BMP (Windows header, as the conversion writes it) turned upright as
// orientation says: the same palette and fields, the rows and columns moved. "" when
// bmp is not such a file.
std::string WpsTurnBmp8(std::string_view bmp, int orientation);

// The orientation of the JPEG file at hostPath (its first megabyte is read: the EXIF
// block comes before the picture's data); 1 when it has none or cannot be read.
int WpsJpegFileOrientation(const std::string &hostPath);
