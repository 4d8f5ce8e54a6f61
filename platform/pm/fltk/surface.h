// Drawing for the window system through fl_draw: colours, the font chosen for a pm font,
// font metrics, and the Surface that window procedures paint on.
#pragma once
#include <FL/Enumerations.H>

#include "platform/pm/backend.h"
#include "platform/pm/fltk/fonts.h"

namespace pmfltk {

Fl_Color rgbColor(ULONG rgb);
FontChoice choiceOf(const pm::FontSpec &f);
// The font of a window as its snapshot names it.
FontChoice choiceOfInfo(const pm::WindowInfo &info);
void fillMetrics(const pm::FontSpec &spec, FONTMETRICS *fm);

// Draws a pm window's content with fl_draw: (ox, oy) is the window's upper left corner
// in FLTK's coordinates and h its height, so pm's y (upward from the bottom) maps to
// oy + h - y.
class FlSurface : public pm::Surface {
 public:
  FlSurface(int ox, int oy, int h) : ox_(ox), oy_(oy), h_(h) {}
  void fillRect(const RECTL &r, ULONG rgb) override;
  void drawText(LONG x, LONG y, const char *text, LONG len, ULONG rgb) override;
  LONG textWidth(const char *text, LONG len) override;
  void fontMetrics(FONTMETRICS *fm) override;
  void invertRect(const RECTL &r) override;
  void setFont(const pm::FontSpec &f) override;

 private:
  int ox_, oy_, h_;
  pm::FontSpec spec_;
  FontChoice font_ = fontFromName("8.Helv");
};

}  // namespace pmfltk
