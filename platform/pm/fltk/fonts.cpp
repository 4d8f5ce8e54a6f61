/*
 * Turns a font name, or a face and point size, into an FLTK face with pixel sizes. Names are split
 * and then follow the same path as ready pairs, so matching and scaling rules sit in one place.
 */
#include "platform/pm/fltk/fonts.h"

#include <FL/Fl.H>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace pmfltk {

namespace {

// FLTK font slots of our own, registered on first use. The names go through
// fontconfig, which picks a metric-compatible face (Nimbus Sans for Helvetica).
enum Slot { kHelv, kHelvBold, kTimes, kCourier, kSlots };

Fl_Font slotFont(Slot s) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    // FLTK reads the first character as the style: blank for plain, B for bold.
    Fl::set_font(Fl_Font(FL_FREE_FONT + kHelv), " Helvetica");
    Fl::set_font(Fl_Font(FL_FREE_FONT + kHelvBold), "BHelvetica");
    Fl::set_font(Fl_Font(FL_FREE_FONT + kTimes), " Times");
    Fl::set_font(Fl_Font(FL_FREE_FONT + kCourier), " Courier");
  }
  return Fl_Font(FL_FREE_FONT + s);
}

bool startsWithNoCase(const char *s, const char *prefix) {
  return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

FontChoice fontFromName(const char *ppName) {
  int points = 8;
  const char *face = "Helv";
  if (ppName && isdigit(static_cast<unsigned char>(ppName[0]))) {
    char *end = nullptr;
    long p = strtol(ppName, &end, 10);
    // Size and face are taken together or not at all: "200.Courier" gives 8-point Helv.
    if (end && *end == '.' && p > 0 && p <= 144) {
      points = int(p);
      face = end + 1;
    }
  }
  return fontFromSpec(points, face);
}

FontChoice fontFromSpec(int points, const char *face) {
  FontChoice f;
  if (!face) face = "";
  if (points <= 0 || points > 144) points = 8;
  Slot slot = kHelv;
  // Family prefixes win over "Bold", so "Courier Bold" gets the plain Courier slot.
  if (startsWithNoCase(face, "Tms Rmn") || startsWithNoCase(face, "Times")) {
    slot = kTimes;
  } else if (startsWithNoCase(face, "Courier") || startsWithNoCase(face, "System Monospaced")) {
    slot = kCourier;
  } else if (strcasestr(face, "Bold")) {
    slot = kHelvBold;
  }
  f.face = slotFont(slot);
  // Adding 4 rounds to the nearest pixel: 10 points give 114/8 = 14, with a line of 134/8 = 16.
  f.size = Fl_Fontsize((points * kGlyphPixelsPer8Points + 4) / 8);
  f.line = (points * kLinePixelsPer8Points + 4) / 8;
  return f;
}

}  // namespace pmfltk
