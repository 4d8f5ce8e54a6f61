// Drawing of the owner-drawn activity list: tab-separated fields at fixed stops.
#pragma once
#include <cstddef>

#include "platform/pm/pm.h"

extern LONG tabs[14];  // a value >= 0 starts a field there; -v ends it at v
extern LONG tabscale;  // multiplier of every start x

// Draws one line of list id SHORT1FROMMP(mp1) inside hwnd; mp2 is the OWNERITEM. A line
// wider than the list ends in "…" and sets LIA_TEXTCUT in its fsAttribute. Returns 1.
LONG medraw(HWND hwnd, MPARAM mp1, MPARAM mp2);
// Draws the fields of text (UTF-8) at their stops. A field that would reach past x `right`
// is cut before the first character that does not fit with "…" behind it, and the fields
// after it are not drawn: TRUE then, else FALSE.
BOOL DrawWithTabs(HPS hps, POINTL *point, const char *text, LONG color, LONG right);
// Copies the field before the first tab (or the end) into subpiece (room size); returns
// the position behind the tab, or the end.
const char *pullsub(char *subpiece, size_t size, const char *piece);
LONG textwidth(HPS hps, const char *text);
// Line height (font ascender + descender) in the low 16 bits, width 0 in the high ones.
MRESULT mesize(HWND hwnd);
