// Laying background pictures out on the screen: the monitors' rectangles, and how a
// picture fits one of them (filtered scaling: bilinear when enlarging, area averaging
// when shrinking).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wps/bmpread.h"

struct WpsRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct WpsMonitor {
  std::string name;  // as the window system names the output ("DP-1"), or "screen"
  WpsRect r;         // in the screen's pixels, top left at 0,0
};

enum WpsFit {
  WPS_FIT_FILL,     // scaled to cover the rectangle, centred, the excess cropped
  WPS_FIT_FIT,      // scaled to fit inside, the rest in the picture's average colour
  WPS_FIT_STRETCH,  // scaled to the rectangle, its shape lost
  WPS_FIT_CENTER,   // as it is, centred, cropped or surrounded by its average colour
  WPS_FIT_TILE,     // as it is, repeated from the top left corner
};

// "fill", "fit", "stretch", "center", "tile" (letter case and blanks ignored); false
// for anything else.
bool WpsParseFit(const std::string &word, WpsFit *fit);
// The word for fit.
const char *WpsFitName(WpsFit fit);

// An RGB image, top row first, 3 bytes a pixel: rows top .. top + height of a larger
// image (top is 0 for a whole one).
struct WpsCanvas {
  int width = 0, height = 0, top = 0;
  std::vector<uint8_t> rgb;
  WpsCanvas() = default;
  WpsCanvas(int w, int h, int firstRow = 0)
      : width(w), height(h), top(firstRow), rgb(static_cast<size_t>(w) * h * 3, 0) {}
};

// Draws pic into rectangle r (in the larger image's pixels) of canvas as fit says; what
// falls outside the canvas is left out. A picture without pixels leaves r as it was.
void WpsDrawFitted(const WpsPicture &pic, WpsFit fit, const WpsRect &r, WpsCanvas *canvas);

// How many times its own size a picture of pw x ph is drawn when fitted into r: what a
// decoder must give so that nothing is enlarged that it could have given (1 for center
// and tile, which draw it as it is).
double WpsFitScale(WpsFit fit, uint32_t pw, uint32_t ph, const WpsRect &r);

// A canvas of width x height with the picture file paths[i] (a BMP, or a JPEG decoded
// at the scale the largest of its rectangles needs) fitted into monitors[i]'s
// rectangle (a path may repeat and is read once; an empty one leaves its monitor black).
// False when a file cannot be read as either.
bool WpsComposePictures(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths, WpsFit fit,
                        int width, int height, WpsCanvas *out);

// The same image handed over a band of at most bandRows rows at a time (band.top its
// first row), for a consumer that converts the pixels anyway and need not hold the whole
// RGB image. Bands are drawn on several threads: take is called from them, for
// different bands at once and in no set order, so it must only touch the band's own
// rows of what it fills. take returns false to stop; false then, or when a file cannot
// be read.
bool WpsComposePicturesInBands(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths,
                               WpsFit fit, int width, int height, int bandRows,
                               const std::function<bool(const WpsCanvas &band)> &take);

// The bounding box of the monitors (0,0 to the right and bottom edges).
WpsRect WpsBoundingBox(const std::vector<WpsMonitor> &monitors);
