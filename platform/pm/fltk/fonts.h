// Presentation-parameter font names ("8.Helv", "12.Helv", "10.Courier") mapped to
// FLTK faces and pixel sizes.
#pragma once
#include <FL/Enumerations.H>

namespace pmfltk {

struct FontChoice {
  Fl_Font face = FL_HELVETICA;
  Fl_Fontsize size = 11;  // glyph size in pixels
  int line = 13;          // the line: maximum ascender + descender, in pixels
};

// Points to pixels. The program's small font "8.Helv" has lines of 13 pixels (its
// one-line fields are that high) and narrow glyphs (a log line's time heading fits in
// the 115 pixels before the message column): a Helvetica face drawn at 11 pixels in a
// 13-pixel line gives both. Other sizes scale alike: glyphs 11/8 and lines 13/8 of
// the point size.
constexpr int kGlyphPixelsPer8Points = 11;
constexpr int kLinePixelsPer8Points = 13;

// Parses "<points>.<face name>"; null or unparsable names give the default "8.Helv".
FontChoice fontFromName(const char *ppName);
// A face name and size in points (an empty face: Helvetica).
FontChoice fontFromSpec(int points, const char *face);

}  // namespace pmfltk
