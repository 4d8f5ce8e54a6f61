// Presentation parameters (a window's font and colours, inherited from its parents),
// font names and the colour table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

// Keeps presentation parameters in a map per window and finds inherited ones by walking up the
// parents until a window has an entry. Setting a font works the other way, passing the change down
// to children without a font of their own. Font text is parsed only when a font is needed, and the
// colour table stands apart from this state.
std::string effectiveFontText(HWND h) {
  for (Win *w = findWindow(h); w; w = findWindow(w->parent)) {
    auto it = w->pres.find(PP_FONTNAMESIZE);
    if (it != w->pres.end()) return it->second;
  }
  return std::string();
}

FontSpec effectiveFont(HWND h) { return pmParseFont(effectiveFontText(h).c_str()); }

LONG fontHeight(HWND h) {
  FONTMETRICS fm{};
  windowSystem()->backend->fontMetrics(effectiveFont(h), &fm);
  // A missing or non-positive height becomes 1, so callers always get a positive line height.
  return fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 1;
}

}  // namespace pm::detail

namespace pm {

FontSpec pmParseFont(const char *s) {
  FontSpec f;
  if (!s || !*s) return f;
  // Splits at the first dot: "10.Helv" gives 10 points and face "Helv", while text without a dot
  // is all face. Sizes outside 1 to 999 keep the default.
  const char *dot = std::strchr(s, '.');
  if (!dot) {
    f.face = s;
    return f;
  }
  LONG pts = std::atoi(s);
  if (pts > 0 && pts < 1000) f.points = pts;
  f.face = dot + 1;
  return f;
}

ULONG pmColorToRGB(LONG color) {
  switch (color) {
    case CLR_WHITE: return 0xFFFFFF;
    case CLR_BLACK: return 0x000000;
    case CLR_DEFAULT: return 0x000000;
    case CLR_BACKGROUND: return 0xFFFFFF;
    case CLR_BLUE: return 0x0000FF;
    case CLR_RED: return 0xFF0000;
    case CLR_PINK: return 0xFF00FF;
    case CLR_GREEN: return 0x00FF00;
    case CLR_CYAN: return 0x00FFFF;
    case CLR_YELLOW: return 0xFFFF00;
    case CLR_NEUTRAL: return 0x000000;
    case CLR_DARKGRAY: return 0x808080;
    case CLR_DARKBLUE: return 0x000080;
    case CLR_DARKRED: return 0x800000;
    case CLR_DARKPINK: return 0x800080;
    case CLR_DARKGREEN: return 0x008000;
    case CLR_DARKCYAN: return 0x008080;
    case CLR_BROWN: return 0x808000;
    case CLR_PALEGRAY: return 0xCCCCCC;
    case SYSCLR_WINDOW: return 0xFFFFFF;
    case SYSCLR_WINDOWTEXT: return 0x000000;
    case SYSCLR_HILITEBACKGROUND: return 0x000080;
    case SYSCLR_HILITEFOREGROUND: return 0xFFFFFF;
    case SYSCLR_DIALOGBACKGROUND: return 0xCCCCCC;
    case SYSCLR_BUTTONMIDDLE: return 0xCCCCCC;
    // Other non-negative values are taken as RGB in their low 24 bits; unknown negative ones give
    // black.
    default: return color >= 0 ? ((ULONG)color & 0xFFFFFF) : 0;
  }
}

}  // namespace pm

// ---- presentation parameters
static void fontChanged(HWND h) {
  Win *w = findWindow(h);
  if (!w) return;
  w->measured = false;
  notify(h, CHG_FONT);
  // Walks a copy, since a notify may change the list, and looks up each handle again. A child with
  // its own font shields its whole subtree.
  for (HWND c : std::vector<HWND>(w->children)) {
    Win *cw = findWindow(c);
    if (cw && cw->pres.find(PP_FONTNAMESIZE) == cw->pres.end()) fontChanged(c);
  }
}

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cb, PVOID p) {
  Win *w = findWindow(hwnd);
  if (!w || (!p && cb)) return FALSE;
  std::string v((const char *)p, cb);
  if (id == PP_FONTNAMESIZE) {
    // Font text ends at the first zero byte; other values keep all cb bytes.
    size_t z = v.find('\0');
    if (z != std::string::npos) v.resize(z);
  }
  // An empty value is still an entry and stops inheritance.
  w->pres[id] = v;
  if (id == PP_FONTNAMESIZE) {
    fontChanged(hwnd);
  } else {
    notify(hwnd, CHG_FONT);
  }
  WinSendMsg(hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
  return TRUE;
}

ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, ULONG *pulId, ULONG cbMax, PVOID buf, ULONG fs) {
  // The nearest window wins over the order of ids: a child's id2 beats its parent's id1.
  for (Win *w = findWindow(hwnd); w; w = (fs & QPF_NOINHERIT) ? nullptr : findWindow(w->parent)) {
    for (ULONG id : {id1, id2}) {
      if (!id) continue;
      auto it = w->pres.find(id);
      if (it == w->pres.end()) continue;
      if (pulId) *pulId = id;
      std::string v = it->second;
      if (id == PP_FONTNAMESIZE) v.push_back('\0');
      // "10.Helv" needs 8 bytes with its zero; a smaller cbMax cuts the copy and the returned
      // count.
      ULONG n = (ULONG)std::min<size_t>(v.size(), cbMax);
      if (buf && n) std::memcpy(buf, v.data(), n);
      return n;
    }
  }
  return 0;
}
