// The activity list's owner drawing: each line's tab-separated fields at fixed stops.
#include "app/logdraw.h"

#include <cstring>
#include <string>

#include "app/shell.h"
#include "platform/text/utf8.h"

LONG tabs[14] = {5, 120, 200, -300, 169, -222, 223, -288, 320, 380, 400, 420, 0, 0};
LONG tabscale = 1;

namespace {

const char kEllipsis[] = "\xE2\x80\xA6";  // "…"
constexpr LONG kFieldRoom = 660;          // a 220-byte line read as code page 850 is at most 660 bytes

// Bytes of field (n bytes) that fit with the ellipsis behind them between x and right:
// the longest start that ends on a character boundary.
LONG fittingBytes(HPS hps, const char *field, LONG n, LONG x, LONG right) {
  static POINTL pos[kFieldRoom + 1];
  if (n > kFieldRoom) n = kFieldRoom;
  LONG room = right - x - textwidth(hps, kEllipsis);
  if (room <= 0 || !GpiQueryCharStringPos(hps, 0, n, field, nullptr, pos)) return 0;
  LONG k = n;
  while (k > 0 && pos[k].x > room) k = (LONG)hosttext::fitLength(field, (size_t)n, (size_t)(k - 1));
  return k;
}

}  // namespace

const char *pullsub(char *subpiece, size_t size, const char *piece) {
  size_t n = 0;
  while (piece[n] && piece[n] != '\t') n++;
  if (size > 0) {
    size_t k = n < size - 1 ? n : size - 1;
    memcpy(subpiece, piece, k);
    subpiece[k] = 0;
  }
  return piece[n] == '\t' ? piece + n + 1 : piece + n;
}

LONG textwidth(HPS hps, const char *text) {
  static POINTL aptl[kFieldRoom + 1];
  LONG n = (LONG)strlen(text);
  if (n > kFieldRoom) n = kFieldRoom;
  if (!GpiQueryCharStringPos(hps, 0, n, text, nullptr, aptl)) return 0;
  return aptl[n].x;
}

BOOL DrawWithTabs(HPS hps, POINTL *point, const char *text, LONG color, LONG right) {
  char field[kFieldRoom + sizeof kEllipsis];
  GpiSetColor(hps, color);
  const char *rest = text;
  LONG after = 0;  // x behind the field drawn last
  for (int i = 0; *rest; i++) {
    rest = pullsub(field, kFieldRoom + 1, rest);
    LONG x;
    if (i < 14) {
      LONG t = tabs[i];
      x = t >= 0 ? t : -t - textwidth(hps, field);
      x = tabscale * x;
    } else {
      // Past the last stop the fields follow one another.
      x = after;
    }
    point->x = x;
    LONG n = (LONG)strlen(field);
    LONG w = textwidth(hps, field);
    if (x + w > right) {
      // The list is narrower than the line: this field ends in "…" where the list ends,
      // and nothing after it is drawn.
      LONG k = fittingBytes(hps, field, n, x, right);
      memcpy(field + k, kEllipsis, sizeof kEllipsis);
      GpiCharStringAt(hps, point, (LONG)strlen(field), field);
      return TRUE;
    }
    GpiCharStringAt(hps, point, n, field);
    after = x + (i >= 13 ? w : 0);
  }
  return FALSE;
}

LONG medraw(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  OWNERITEM *poi = (OWNERITEM *)PVOIDFROMMP(mp2);
  poi->fsState = poi->fsState != poi->fsStateOld ? 1 : 0;
  LONG back = GpiQueryBackColor(poi->hps);
  if (back == CLR_DEFAULT) back = CLR_PALEGRAY;
  WinFillRect(poi->hps, &poi->rclItem, back);
  POINTL pt;
  pt.x = poi->rclItem.xLeft;
  pt.y = poi->rclItem.yTop - FONTHEIGHT;
  // The whole line (activity lines are shorter than the buffer), as the screen shows it.
  char text[220];
  text[0] = 0;
  WinSendMsg(WinWindowFromID(hwnd, SHORT1FROMMP(mp1)), LM_QUERYITEMTEXT, MPFROM2SHORT(poi->idItem, sizeof text),
             MPFROMP(text));
  std::string shown = hosttext::shown(text);
  if (DrawWithTabs(poi->hps, &pt, shown.c_str(), CLR_BLACK, poi->rclItem.xRight)) poi->fsAttribute |= LIA_TEXTCUT;
  return 1;
}

MRESULT mesize(HWND hwnd) {
  FONTMETRICS fm;
  HPS hps = WinGetPS(hwnd);
  if (!GpiQueryFontMetrics(hps, sizeof fm, &fm)) fm.lMaxAscender = fm.lMaxDescender = 0;
  WinReleasePS(hps);
  return MRFROM2SHORT(fm.lMaxAscender + fm.lMaxDescender, 0);
}
