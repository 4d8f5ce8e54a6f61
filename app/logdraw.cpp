// The activity list's owner drawing: each line's tab-separated fields at fixed stops.
#include "app/logdraw.h"

#include <cstring>

#include "app/shell.h"

LONG tabs[14] = {5, 120, 200, -300, 169, -222, 223, -288, 320, 380, 400, 420, 0, 0};
LONG tabscale = 1;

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
  POINTL aptl[221];
  LONG n = (LONG)strlen(text);
  if (n > 220) n = 220;
  if (!GpiQueryCharStringPos(hps, 0, n, text, nullptr, aptl)) return 0;
  return aptl[n].x;
}

void DrawWithTabs(HPS hps, POINTL *point, const char *text, LONG color) {
  char field[220];
  GpiSetColor(hps, color);
  const char *rest = text;
  LONG after = 0;  // x behind the field drawn last
  for (int i = 0; *rest; i++) {
    rest = pullsub(field, sizeof field, rest);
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
    GpiCharStringAt(hps, point, n, field);
    after = x + (i >= 13 ? textwidth(hps, field) : 0);
  }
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
  char text[220];
  text[0] = 0;
  WinSendMsg(WinWindowFromID(hwnd, SHORT1FROMMP(mp1)), LM_QUERYITEMTEXT, MPFROM2SHORT(poi->idItem, 99),
             MPFROMP(text));
  DrawWithTabs(poi->hps, &pt, text, CLR_BLACK);
  return 1;
}

MRESULT mesize(HWND hwnd) {
  FONTMETRICS fm;
  HPS hps = WinGetPS(hwnd);
  if (!GpiQueryFontMetrics(hps, sizeof fm, &fm)) fm.lMaxAscender = fm.lMaxDescender = 0;
  WinReleasePS(hps);
  return MRFROM2SHORT(fm.lMaxAscender + fm.lMaxDescender, 0);
}
