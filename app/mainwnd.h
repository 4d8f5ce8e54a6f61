// The main window: its procedure, layout, placement in the settings file, the About box
// and the subclass procedures of the two edit fields that have pop-up menus.
#pragma once
#include "platform/pm/pm.h"

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Lays the children out for a client size (width low 16 bits, height high 16 bits) and
// saves the placement.
void resize(HWND hwnd, MPARAM size);
void savewinpos();
void readsizefromcfg(SWP *swp, const char *cname);
void writesizetocfg(const SWP *swp, const char *cname);
void about();
// Subclass of the quote pane: the context menu pops up menu 2.
MRESULT ebhandler(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Subclass of the comment field of dialog 300: the context menu pops up menu 4.
MRESULT commenthandler(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
