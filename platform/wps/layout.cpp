#include "platform/wps/layout.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/wps/jpegdecode.h"

namespace {

// Weights are fixed point: one is 1 << kWeightBits.
constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;

// For every pixel of a destination line, the source pixels it is made of and their
// weights: taps[first[i] .. first[i] + count[i]).
struct Axis {
  std::vector<int> first, count, source;
  std::vector<int32_t> weight;
};

// The line of `dst` pixels made from the source span [from, from + len) of a line of
// `size` pixels: bilinear when enlarging, the average of the covered area when shrinking.
Axis makeAxis(double from, double len, int size, int dst) {
  Axis a;
  a.first.resize(static_cast<size_t>(dst));
  a.count.resize(static_cast<size_t>(dst));
  double ratio = len / dst;  // source pixels per destination pixel
  std::vector<double> w;
  std::vector<int> k;
  for (int i = 0; i < dst; i++) {
    w.clear();
    k.clear();
    if (ratio <= 1.0) {
      double c = from + (i + 0.5) * ratio - 0.5;
      int i0 = static_cast<int>(std::floor(c));
      double f = c - i0;
      k = {i0, i0 + 1};
      w = {1.0 - f, f};
    } else {
      double lo = from + i * ratio, hi = lo + ratio;
      for (int s = static_cast<int>(std::floor(lo)); s < hi; s++) {
        double part = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
        if (part <= 0) continue;
        k.push_back(s);
        w.push_back(part / ratio);
      }
    }
    // Pixels beyond the edge repeat the edge; equal neighbours become one tap.
    a.first[static_cast<size_t>(i)] = static_cast<int>(a.source.size());
    int total = 0, biggest = -1;
    for (size_t j = 0; j < k.size(); j++) {
      int s = std::clamp(k[j], 0, size - 1);
      int v = static_cast<int>(std::lround(w[j] * kOne));
      if (v == 0) continue;
      if (!a.source.empty() && a.source.size() > static_cast<size_t>(a.first[static_cast<size_t>(i)]) &&
          a.source.back() == s) {
        a.weight.back() += v;
      } else {
        a.source.push_back(s);
        a.weight.push_back(v);
      }
      total += v;
    }
    if (a.source.size() == static_cast<size_t>(a.first[static_cast<size_t>(i)])) {
      a.source.push_back(std::clamp(k.empty() ? 0 : k[0], 0, size - 1));
      a.weight.push_back(0);
    }
    // The weights add up to exactly one: the rest goes to the heaviest tap.
    for (size_t j = static_cast<size_t>(a.first[static_cast<size_t>(i)]); j < a.weight.size(); j++)
      if (biggest < 0 || a.weight[j] > a.weight[static_cast<size_t>(biggest)]) biggest = static_cast<int>(j);
    a.weight[static_cast<size_t>(biggest)] += kOne - total;
    a.count[static_cast<size_t>(i)] = static_cast<int>(a.source.size()) - a.first[static_cast<size_t>(i)];
  }
  return a;
}

// The picture's average colour, from at most about 65,000 of its pixels.
void averageColour(const WpsPicture &pic, uint8_t out[3]) {
  size_t n = static_cast<size_t>(pic.width) * pic.height;
  size_t step = std::max<size_t>(1, n / 65536);
  uint64_t sum[3] = {0, 0, 0}, taken = 0;
  for (size_t p = 0; p < n; p += step, taken++)
    for (int c = 0; c < 3; c++) sum[c] += pic.colour(p)[c];
  for (int c = 0; c < 3; c++) out[c] = static_cast<uint8_t>(taken ? (sum[c] + taken / 2) / taken : 0);
}

// Row y (of the larger image) of the canvas, from column x.
uint8_t *pixelAt(WpsCanvas *canvas, int x, int y) {
  return canvas->rgb.data() + (static_cast<size_t>(y - canvas->top) * canvas->width + x) * 3;
}

void fillRect(const WpsRect &r, const uint8_t colour[3], WpsCanvas *canvas) {
  int x0 = std::max(0, r.x), x1 = std::min(canvas->width, r.x + r.w);
  int y0 = std::max(canvas->top, r.y), y1 = std::min(canvas->top + canvas->height, r.y + r.h);
  for (int y = y0; y < y1; y++) {
    uint8_t *p = pixelAt(canvas, x0, y);
    for (int x = x0; x < x1; x++, p += 3) {
      p[0] = colour[0];
      p[1] = colour[1];
      p[2] = colour[2];
    }
  }
}

// One source row scaled across: destination pixels first .. first + cols of the axis,
// into out (3 values a pixel, times 256); colourAt(x) gives source pixel x's r, g, b.
template <class ColourAt>
void scaleRow(const Axis &ax, int first, int cols, ColourAt colourAt, uint16_t *out) {
  for (int k = 0; k < cols; k++, out += 3) {
    size_t i = static_cast<size_t>(first + k);
    uint32_t rs = 0, gs = 0, bs = 0;
    const int *s = &ax.source[static_cast<size_t>(ax.first[i])];
    const int32_t *w = &ax.weight[static_cast<size_t>(ax.first[i])];
    for (int t = 0; t < ax.count[i]; t++) {
      const uint8_t *p = colourAt(s[t]);
      uint32_t wt = static_cast<uint32_t>(w[t]);
      rs += p[0] * wt;
      gs += p[1] * wt;
      bs += p[2] * wt;
    }
    constexpr int down = kWeightBits - 8;
    out[0] = static_cast<uint16_t>((rs + (1u << (down - 1))) >> down);
    out[1] = static_cast<uint16_t>((gs + (1u << (down - 1))) >> down);
    out[2] = static_cast<uint16_t>((bs + (1u << (down - 1))) >> down);
  }
}

// The source span (sx, sy, sw, sh; fractions allowed) scaled to rectangle d of the
// canvas, within the clip rectangle (itself inside the canvas).
void drawScaled(const WpsPicture &pic, double sx, double sy, double sw, double sh, const WpsRect &d,
                const WpsRect &clip, WpsCanvas *canvas) {
  int x0 = std::max(d.x, clip.x), x1 = std::min(d.x + d.w, clip.x + clip.w);
  int y0 = std::max(d.y, clip.y), y1 = std::min(d.y + d.h, clip.y + clip.h);
  if (x0 >= x1 || y0 >= y1) return;
  Axis ax = makeAxis(sx, sw, static_cast<int>(pic.width), d.w);
  Axis ay = makeAxis(sy, sh, static_cast<int>(pic.height), d.h);
  int cols = x1 - x0;
  // Each source row scaled across (values times 256) when a destination row first needs
  // it; the rows a destination row uses follow one another and move down with it, so a
  // few rows are kept at a time.
  std::vector<std::vector<uint16_t>> across;
  int firstKept = 0;  // the source row across[0] holds
  // Rows above `row` are done with: no later destination row uses them.
  auto dropAbove = [&](int row) {
    while (!across.empty() && firstKept < row) {
      across.erase(across.begin());
      firstKept++;
    }
  };
  auto scaledRow = [&](int row) -> const uint16_t * {
    if (across.empty()) firstKept = row;
    while (firstKept + static_cast<int>(across.size()) <= row) {
      int r = firstKept + static_cast<int>(across.size());
      std::vector<uint16_t> out(static_cast<size_t>(cols) * 3);
      // One loop for each kind of picture, so the choice is not made at every pixel.
      if (pic.indexed()) {
        const uint8_t *indexes = pic.indexRow(static_cast<size_t>(r));
        scaleRow(ax, x0 - d.x, cols, [&](int sx) { return &pic.palette[indexes[sx] * 3u]; }, out.data());
      } else {
        const size_t bytes = pic.pixelBytes;
        const uint8_t *rgb = &pic.rgb[static_cast<size_t>(r) * pic.width * bytes];
        scaleRow(ax, x0 - d.x, cols, [&](int sx) { return rgb + static_cast<size_t>(sx) * bytes; }, out.data());
      }
      across.push_back(std::move(out));
    }
    return across[static_cast<size_t>(row - firstKept)].data();
  };
  std::vector<uint32_t> sums(static_cast<size_t>(cols) * 3);
  for (int y = y0; y < y1; y++) {
    size_t i = static_cast<size_t>(y - d.y);
    uint8_t *dst = pixelAt(canvas, x0, y);
    const int *s = &ay.source[static_cast<size_t>(ay.first[i])];
    const int32_t *w = &ay.weight[static_cast<size_t>(ay.first[i])];
    dropAbove(s[0]);
    // Row by row into the sums: loops the compiler turns into vector instructions.
    std::fill(sums.begin(), sums.end(), 0u);
    for (int t = 0; t < ay.count[i]; t++) {
      const uint16_t *row = scaledRow(s[t]);
      uint32_t wt = static_cast<uint32_t>(w[t]);
      for (size_t c = 0; c < sums.size(); c++) sums[c] += row[c] * wt;
    }
    constexpr int down = kWeightBits + 8;
    for (size_t c = 0; c < sums.size(); c++)
      dst[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (sums[c] + (1u << (down - 1))) >> down));
  }
}

// The picture unscaled with its top left corner at (ox, oy), repeated in both
// directions when repeat is set, within the clip rectangle.
void drawUnscaled(const WpsPicture &pic, int ox, int oy, bool repeat, const WpsRect &clip, WpsCanvas *canvas) {
  int pw = static_cast<int>(pic.width), ph = static_cast<int>(pic.height);
  for (int y = clip.y; y < clip.y + clip.h; y++) {
    int py = y - oy;
    if (repeat) py = ((py % ph) + ph) % ph;
    if (py < 0 || py >= ph) continue;
    uint8_t *dst = pixelAt(canvas, 0, y);
    size_t row = static_cast<size_t>(py) * pw;
    for (int x = clip.x; x < clip.x + clip.w; x++) {
      int px = x - ox;
      if (repeat) px = ((px % pw) + pw) % pw;
      if (px < 0 || px >= pw) continue;
      const uint8_t *c = pic.colour(row + static_cast<size_t>(px));
      std::copy(c, c + 3, dst + static_cast<size_t>(x) * 3);
    }
  }
}

}  // namespace

bool WpsParseFit(const std::string &word, WpsFit *fit) {
  std::string w;
  for (char c : word)
    if (!isspace(static_cast<unsigned char>(c))) w += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char *name;
    WpsFit fit;
  } names[] = {{"fill", WPS_FIT_FILL},
               {"fit", WPS_FIT_FIT},
               {"stretch", WPS_FIT_STRETCH},
               {"center", WPS_FIT_CENTER},
               {"tile", WPS_FIT_TILE}};
  for (const auto &n : names) {
    if (w == n.name) {
      *fit = n.fit;
      return true;
    }
  }
  return false;
}

const char *WpsFitName(WpsFit fit) {
  switch (fit) {
    case WPS_FIT_FILL: return "fill";
    case WPS_FIT_FIT: return "fit";
    case WPS_FIT_STRETCH: return "stretch";
    case WPS_FIT_CENTER: return "center";
    case WPS_FIT_TILE: return "tile";
  }
  return "fill";
}

double WpsFitScale(WpsFit fit, uint32_t pw, uint32_t ph, const WpsRect &r) {
  if (pw == 0 || ph == 0) return 1;
  double sx = static_cast<double>(r.w) / pw, sy = static_cast<double>(r.h) / ph;
  switch (fit) {
    case WPS_FIT_FILL:
    case WPS_FIT_STRETCH: return std::max(sx, sy);
    case WPS_FIT_FIT: return std::min(sx, sy);
    case WPS_FIT_CENTER:
    case WPS_FIT_TILE: return 1;
  }
  return 1;
}

void WpsDrawFitted(const WpsPicture &pic, WpsFit fit, const WpsRect &r, WpsCanvas *canvas) {
  if (pic.width == 0 || pic.height == 0 || r.w <= 0 || r.h <= 0) return;
  WpsRect clip;
  clip.x = std::max(0, r.x);
  clip.y = std::max(canvas->top, r.y);
  clip.w = std::min(canvas->width, r.x + r.w) - clip.x;
  clip.h = std::min(canvas->top + canvas->height, r.y + r.h) - clip.y;
  if (clip.w <= 0 || clip.h <= 0) return;
  double pw = pic.width, ph = pic.height;
  uint8_t average[3];
  switch (fit) {
    case WPS_FIT_FILL: {
      double s = std::max(r.w / pw, r.h / ph);
      double cw = r.w / s, ch = r.h / s;
      drawScaled(pic, (pw - cw) / 2, (ph - ch) / 2, cw, ch, r, clip, canvas);
      break;
    }
    case WPS_FIT_FIT: {
      averageColour(pic, average);
      fillRect(clip, average, canvas);
      double s = std::min(r.w / pw, r.h / ph);
      WpsRect d;
      d.w = std::max(1, static_cast<int>(std::lround(pw * s)));
      d.h = std::max(1, static_cast<int>(std::lround(ph * s)));
      d.x = r.x + (r.w - d.w) / 2;
      d.y = r.y + (r.h - d.h) / 2;
      drawScaled(pic, 0, 0, pw, ph, d, clip, canvas);
      break;
    }
    case WPS_FIT_STRETCH:
      drawScaled(pic, 0, 0, pw, ph, r, clip, canvas);
      break;
    case WPS_FIT_CENTER:
      averageColour(pic, average);
      fillRect(clip, average, canvas);
      drawUnscaled(pic, r.x + (r.w - static_cast<int>(pic.width)) / 2, r.y + (r.h - static_cast<int>(pic.height)) / 2,
                   false, clip, canvas);
      break;
    case WPS_FIT_TILE:
      drawUnscaled(pic, r.x, r.y, true, clip, canvas);
      break;
  }
}

namespace {

// The JPEG file at path decoded once, at the smallest scale that the largest of the
// rectangles it is fitted into needs.
bool decodeForMonitors(const std::string &path, const std::vector<WpsMonitor> &monitors,
                       const std::vector<std::string> &paths, WpsFit fit, WpsPicture *pic) {
  WpsJpeg jpeg;
  if (!jpeg.open(path)) return false;
  double need = 0;
  for (size_t i = 0; i < monitors.size() && i < paths.size(); i++)
    if (paths[i] == path) need = std::max(need, WpsFitScale(fit, jpeg.width(), jpeg.height(), monitors[i].r));
  jpeg.scaleToCover(need);
  return jpeg.decode(pic);
}

// Draws the monitors' pictures into band (its width, height and top already set).
void drawBand(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths,
              const std::map<std::string, std::unique_ptr<WpsPicture>> &pictures, WpsFit fit, WpsCanvas *band) {
  for (size_t i = 0; i < monitors.size() && i < paths.size(); i++) {
    auto it = pictures.find(paths[i]);
    if (it != pictures.end()) WpsDrawFitted(*it->second, fit, monitors[i].r, band);
  }
}

// The composing itself. Bands are independent of one another: with more than one, the
// machine's processors (up to four) take them in turn, each drawing into a band of its
// own; otherwise the one band is drawn into *band.
bool composeBands(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths, WpsFit fit,
                  int width, int height, int bandRows, WpsCanvas *band,
                  const std::function<bool(const WpsCanvas &band)> &take) {
  std::map<std::string, std::unique_ptr<WpsPicture>> pictures;
  for (const auto &path : paths) {
    if (path.empty() || pictures.count(path)) continue;
    auto pic = std::make_unique<WpsPicture>();
    if (!WpsMapBmp(path, pic.get()) && !decodeForMonitors(path, monitors, paths, fit, pic.get())) return false;
    pictures[path] = std::move(pic);
  }
  width = std::max(0, width);
  height = std::max(0, height);
  bandRows = std::max(1, std::min(bandRows, height));
  int bands = height == 0 ? 0 : (height + bandRows - 1) / bandRows;
  if (bands <= 1) {
    *band = WpsCanvas(width, height);
    if (bands == 0) return true;
    drawBand(monitors, paths, pictures, fit, band);
    return take(*band);
  }
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      WpsCanvas own(width, bandRows);
      for (int b; !failed && (b = next++) < bands;) {
        own.top = b * bandRows;
        own.height = std::min(bandRows, height - own.top);
        own.rgb.assign(static_cast<size_t>(width) * own.height * 3, 0);
        drawBand(monitors, paths, pictures, fit, &own);
        if (!take(own)) failed = true;
      }
    } catch (...) {  // out of memory: the image is not made
      failed = true;
    }
  };
  unsigned helpers = std::min({std::max(1u, std::thread::hardware_concurrency()), 4u, static_cast<unsigned>(bands)}) - 1;
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; i++) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error &) {
      break;  // no thread to be had: the others do the work
    }
  }
  work();
  for (auto &t : threads) t.join();
  return !failed;
}

}  // namespace

bool WpsComposePicturesInBands(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths,
                               WpsFit fit, int width, int height, int bandRows,
                               const std::function<bool(const WpsCanvas &band)> &take) {
  WpsCanvas band;
  return composeBands(monitors, paths, fit, width, height, bandRows, &band, take);
}

bool WpsComposePictures(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths, WpsFit fit,
                        int width, int height, WpsCanvas *out) {
  // One band of the whole height, drawn straight into out.
  return composeBands(monitors, paths, fit, width, height, height, out, [](const WpsCanvas &) { return true; });
}

WpsRect WpsBoundingBox(const std::vector<WpsMonitor> &monitors) {
  WpsRect b;
  for (const auto &m : monitors) {
    b.w = std::max(b.w, m.r.x + m.r.w);
    b.h = std::max(b.h, m.r.y + m.r.h);
  }
  return b;
}
