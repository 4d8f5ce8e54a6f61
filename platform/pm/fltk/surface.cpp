// Drawing through fl_draw: colours, fonts, metrics and the Surface of a pm window.
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pm/fltk/surface.h"
#include "platform/pm/fltk/text.h"

namespace pmfltk {

using namespace pm;
using pm::Kind;
using pm::WindowInfo;

// Turns the window system's colours, fonts and bottom-up rectangles into fl_draw calls. setFont
// stores both the requested spec and the FLTK font chosen for it: drawing and measuring use the
// chosen font, while fontMetrics works from the spec. The current font and colour are global in
// FLTK, so each text call sets what it needs first.
Fl_Color rgbColor(ULONG rgb) { return fl_rgb_color(uchar(rgb >> 16), uchar(rgb >> 8), uchar(rgb)); }

FontChoice choiceOf(const pm::FontSpec &f) { return fontFromSpec(int(f.points), f.face.c_str()); }

FontChoice choiceOfInfo(const WindowInfo &info) {
  pm::FontSpec spec = pm::pmParseFont(info.font.empty() ? nullptr : info.font.c_str());
  return choiceOf(spec);
}

void FlSurface::fillRect(const RECTL &r, ULONG rgb) {
  if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
  fl_color(rgbColor(rgb));
  // The upper edge gives FLTK's y: with oy_ 0, h_ 100, yTop 30 and yBottom 10, the fill starts at
  // y 70 and is 20 high.
  fl_rectf(ox_ + r.xLeft, oy_ + h_ - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom);
}

void FlSurface::drawText(LONG x, LONG y, const char *text, LONG len, ULONG rgb) {
  if (!text || len <= 0) return;
  std::string u = shownText(text, size_t(len));
  fl_font(font_.face, font_.size);
  fl_color(rgbColor(rgb));
  // Here y is the baseline. The length comes from the converted string, which can hold more bytes
  // than len.
  fl_draw(u.c_str(), int(u.size()), ox_ + x, oy_ + h_ - y);
}

LONG FlSurface::textWidth(const char *text, LONG len) {
  if (!text || len <= 0) return 0;
  std::string u = shownText(text, size_t(len));
  fl_font(font_.face, font_.size);
  return LONG(std::lround(fl_width(u.c_str(), int(u.size()))));
}

void FlSurface::invertRect(const RECTL &r) {
  if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
  // fl_gc is shared with all other FLTK drawing, so the function must go back to GXcopy below.
  // Inverting the same area twice restores it.
  XSetFunction(fl_display, fl_gc, GXinvert);
  XFillRectangle(fl_display, fl_window, fl_gc, ox_ + r.xLeft, oy_ + h_ - r.yTop, unsigned(r.xRight - r.xLeft),
                 unsigned(r.yTop - r.yBottom));
  XSetFunction(fl_display, fl_gc, GXcopy);
}

void FlSurface::setFont(const pm::FontSpec &f) {
  spec_ = f;
  font_ = choiceOf(f);
}

void fillMetrics(const pm::FontSpec &spec, FONTMETRICS *fm) {
  FontChoice c = choiceOf(spec);
  memset(fm, 0, sizeof *fm);
  fl_font(c.face, c.size);
  // The real font's descender; the line is the mapped size's line (at least the font's
  // own height), the rest above the baseline.
  int d = fl_descent();
  // With fl_height() 14, a mapped line of 16 and a descent of 3, the line is 16 and the ascender
  // 13.
  int h = std::max(fl_height(), c.line);
  const char *family = spec.face.empty() ? "Helv" : spec.face.c_str();
  snprintf(fm->szFamilyname, sizeof fm->szFamilyname, "%s", family);
  snprintf(fm->szFacename, sizeof fm->szFacename, "%s", family);
  fm->lEmHeight = c.size;
  fm->lMaxAscender = h - d;
  fm->lMaxDescender = d;
  fm->lMaxBaselineExt = h;
  fm->lInternalLeading = std::max(0, h - int(c.size));
  fm->lExternalLeading = 0;
  fm->lXHeight = LONG(std::lround(c.size * 0.52));
  fm->lLowerCaseAscent = fm->lMaxAscender;
  fm->lLowerCaseDescent = d;
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The alphabet has 52 letters, so this is their plain average width.
  fm->lAveCharWidth = LONG(std::lround(fl_width(alphabet) / 52.0));
  fm->lMaxCharInc = LONG(std::lround(fl_width("W")));
  fm->sNominalPointSize = SHORT(spec.points * 10);
}

void FlSurface::fontMetrics(FONTMETRICS *fm) { fillMetrics(spec_, fm); }

}  // namespace pmfltk
