// Presentation-parameter font names ("8.Helv", "12.Helv", "10.Courier") mapped to
// FLTK faces and pixel sizes.
#pragma once
#include <FL/Enumerations.H>

namespace pmfltk {

struct FontChoice {
  Fl_Font face = FL_HELVETICA;
  Fl_Fontsize size = 12;
};

// Points to pixels: the sizes are chosen so that "8.Helv" gives a line height
// (ascender + descender) of 13 pixels, as the one-line fields expect.
constexpr int kPixelsPerTenPoints = 15;

// Parses "<points>.<face name>"; null or unparsable names give the default "8.Helv".
FontChoice fontFromName(const char *ppName);
// A face name and size in points (an empty face: Helvetica).
FontChoice fontFromSpec(int points, const char *face);

}  // namespace pmfltk
