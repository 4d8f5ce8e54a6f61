// Presentation spaces: painting, owner drawing and text measuring through the backend's
// surfaces.
#include <algorithm>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

// Hands out presentation spaces and draws through them. A handle is a key in the state's ps map:
// newPS adds the entry, getPS finds it, releasePS erases it. With a surface, calls draw on it;
// without one they still succeed but draw nothing, and text is measured by the backend. For a
// backend paint, pmPaintWindow puts its space on the painting list and sends WM_PAINT, and
// WinBeginPaint picks it up there. List items go to the list's owner through WM_DRAWITEM instead.
HPS newPS(HWND h, Surface *s) {
  State *st = windowSystem();
  HPS id = st->nextPs++;
  PS p;
  p.hwnd = h;
  p.surface = s;
  p.font = effectiveFont(h);
  st->ps[id] = p;
  if (s) s->setFont(p.font);
  return id;
}

void releasePS(HPS h) {
  if (windowSystem()) windowSystem()->ps.erase(h);
}

// The pointer aims into the map and is valid until that handle is released; code that sends
// messages should keep the handle and look it up again.
PS *getPS(HPS h) {
  if (!windowSystem()) return nullptr;
  auto it = windowSystem()->ps.find(h);
  return it == windowSystem()->ps.end() ? nullptr : &it->second;
}

}  // namespace pm::detail

namespace {
LONG widthOf(PS *p, const char *t, LONG n) {
  if (n <= 0 || !t) return 0;
  return p->surface ? p->surface->textWidth(t, n) : windowSystem()->backend->textWidth(p->font, t, n);
}

// A plain (not owner-drawn) list line.
void drawPlainItem(Win *l, Surface &s, const RECTL &r, LONG index, bool selected) {
  s.fillRect(r, 0xFFFFFF);
  FONTMETRICS fm{};
  s.fontMetrics(&fm);
  const std::string &t = l->items[(size_t)index].text;
  // drawText takes the baseline, so the ascender is subtracted from the top edge: top 50 and
  // ascender 10 put the text at y 40.
  s.drawText(r.xLeft + 2, r.yTop - fm.lMaxAscender, t.c_str(), (LONG)t.size(), 0x000000);
  if (selected) s.invertRect(r);
}
}  // namespace

namespace pm {

bool pmDrawListItem(HWND list, LONG index, Surface &s, const RECTL &rect, bool selected) {
  Win *l = findWindow(list);
  if (!l || l->kind != Kind::ListBox || index < 0 || index >= (LONG)l->items.size()) return false;
  // Needed for a plain line too, since newPS sets the list's font on the surface.
  HPS hps = newPS(list, &s);
  if (!(l->style & LS_OWNERDRAW) || !l->owner) {
    drawPlainItem(l, s, rect, index, selected);
    releasePS(hps);
    return false;
  }
  if (!l->measured) {
    measureItems(l);
    // The record is looked up again after measuring; if the list is gone, nothing is drawn.
    if (!(l = findWindow(list))) {
      releasePS(hps);
      return false;
    }
  }
  OWNERITEM oi{};
  oi.hwnd = list;
  oi.hps = hps;
  // Both states go in equal, so the inversion below happens only when the owner leaves them
  // different.
  oi.fsState = selected ? 1 : 0;
  oi.fsStateOld = selected ? 1 : 0;
  oi.rclItem = rect;
  oi.idItem = index;
  oi.hItem = l->items[(size_t)index].handle;
  MRESULT r = WinSendMsg(l->owner, WM_DRAWITEM, MPFROMSHORT(l->id), MPFROMP(&oi));
  // A zero reply means the owner did not draw, so the plain line stands in. The owner's code has
  // run by now, so the list and the index are checked again.
  if (!r) {
    if ((l = findWindow(list)) && index < (LONG)l->items.size()) drawPlainItem(l, s, rect, index, selected);
  } else if (oi.fsState != oi.fsStateOld) {
    s.invertRect(rect);
  }
  releasePS(hps);
  return r && (oi.fsAttribute & LIA_TEXTCUT);
}

void pmPaintWindow(HWND hwnd, Surface &s, const RECTL &area) {
  if (!findWindow(hwnd)) return;
  HPS hps = newPS(hwnd, &s);
  PS *p = getPS(hps);
  // Set before WM_PAINT is sent; afterwards only the handle is used, not p.
  p->paint = true;
  p->area = area;
  windowSystem()->painting.push_back(hps);
  WinSendMsg(hwnd, WM_PAINT, MPVOID, MPVOID);
  auto &v = windowSystem()->painting;
  // Removed by value, so this doesn't rely on the handle still being the last one.
  v.erase(std::remove(v.begin(), v.end(), hps), v.end());
  releasePS(hps);
}

}  // namespace pm

HPS WinGetPS(HWND hwnd) {
  if (!windowSystem() || (hwnd != HWND_DESKTOP && !findWindow(hwnd))) return 0;
  return newPS(hwnd, nullptr);
}

BOOL WinReleasePS(HPS hps) {
  if (!getPS(hps)) return FALSE;
  releasePS(hps);
  return TRUE;
}

HPS WinBeginPaint(HWND hwnd, HPS, RECTL *prcl) {
  State *s = windowSystem();
  if (!s) return 0;
  // Newest first, so a nested paint of the same window gets the innermost space.
  for (auto it = s->painting.rbegin(); it != s->painting.rend(); ++it) {
    PS *p = getPS(*it);
    if (p && p->hwnd == hwnd) {
      if (prcl) *prcl = p->area;
      return *it;
    }
  }
  // Not drawn by a backend right now: a presentation space that draws nowhere.
  HPS h = newPS(hwnd, nullptr);
  getPS(h)->paint = true;
  if (prcl) WinQueryWindowRect(hwnd, prcl);
  return h;
}

BOOL WinEndPaint(HPS hps) {
  State *s = windowSystem();
  PS *p = getPS(hps);
  if (!p) return FALSE;
  // The presentation space of a backend paint call lives until that call ends.
  if (std::find(s->painting.begin(), s->painting.end(), hps) == s->painting.end()) releasePS(hps);
  return TRUE;
}

BOOL WinFillRect(HPS hps, const RECTL *r, LONG color) {
  PS *p = getPS(hps);
  if (!p || !r) return FALSE;
  if (p->surface) {
    // For filling, the default colour is white; for text in GpiCharString it is black.
    ULONG rgb = (color == CLR_DEFAULT || color == CLR_BACKGROUND) ? 0xFFFFFF : pmColorToRGB(color);
    p->surface->fillRect(*r, rgb);
  }
  return TRUE;
}

BOOL WinInvertRect(HPS hps, const RECTL *r) {
  PS *p = getPS(hps);
  if (!p || !r) return FALSE;
  if (p->surface) p->surface->invertRect(*r);
  return TRUE;
}

BOOL GpiSetColor(HPS hps, LONG c) {
  PS *p = getPS(hps);
  if (!p) return FALSE;
  p->color = c;
  return TRUE;
}

LONG GpiQueryColor(HPS hps) {
  PS *p = getPS(hps);
  return p ? p->color : CLR_NOINDEX;
}

BOOL GpiSetBackColor(HPS hps, LONG c) {
  PS *p = getPS(hps);
  if (!p) return FALSE;
  p->back = c;
  return TRUE;
}

LONG GpiQueryBackColor(HPS hps) {
  PS *p = getPS(hps);
  return p ? p->back : CLR_NOINDEX;
}

BOOL GpiMove(HPS hps, const POINTL *pt) {
  PS *p = getPS(hps);
  if (!p || !pt) return FALSE;
  p->pos = *pt;
  return TRUE;
}

LONG GpiCharString(HPS hps, LONG n, PCSZ t) {
  PS *p = getPS(hps);
  if (!p) return 0;
  if (n < 0 || (!t && n)) return 0;
  if (p->surface && n) {
    ULONG rgb = p->color == CLR_DEFAULT ? 0x000000 : pmColorToRGB(p->color);
    p->surface->drawText(p->pos.x, p->pos.y, t, n, rgb);
  }
  // The position moves on even without a surface, so successive strings join up: 3 characters of 6
  // pixels from x 10 leave it at 28.
  p->pos.x += widthOf(p, t, n);
  return 1;
}

LONG GpiCharStringAt(HPS hps, const POINTL *pt, LONG n, PCSZ t) {
  if (!GpiMove(hps, pt)) return 0;
  return GpiCharString(hps, n, t);
}

BOOL GpiQueryCharStringPos(HPS hps, ULONG, LONG n, PCSZ t, LONG *, POINTL *pts) {
  PS *p = getPS(hps);
  if (!p || n < 0 || !pts || (!t && n)) return FALSE;
  // Writes n + 1 points, so pts needs room for one more than the length. They count from the start
  // of the string, not from the current position: "abc" at 6 pixels a character gives 0, 6, 12,
  // 18.
  for (LONG i = 0; i <= n; i++) {
    pts[i].x = widthOf(p, t, i);
    pts[i].y = 0;
  }
  return TRUE;
}

BOOL GpiQueryFontMetrics(HPS hps, LONG cb, FONTMETRICS *fm) {
  PS *p = getPS(hps);
  // A buffer size below the full structure is refused and nothing is written.
  if (!p || !fm || cb < (LONG)sizeof(FONTMETRICS)) return FALSE;
  *fm = FONTMETRICS{};
  if (p->surface) {
    p->surface->fontMetrics(fm);
  } else {
    windowSystem()->backend->fontMetrics(p->font, fm);
  }
  return TRUE;
}
