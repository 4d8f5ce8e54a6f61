// The main window: its procedure, layout and placement in the settings file.
#pragma once
#include "app/shell.h"
#include "platform/pm/pm.h"

// Posted to the main window when the screen's monitors changed (from the watch's thread).
#define WM_MONITORSCHANGED (WM_USER + 40)
// The machine woke from sleep or its clock was set: a scheduler pass now.
#define WM_WAKE (WM_USER + 41)
// The tray icon was clicked (or its menu's Show/Hide chosen).
#define WM_TRAYTOGGLE (WM_USER + 42)
// The desktop turned light or dark.
#define WM_SCHEMECHANGED (WM_USER + 43)
// The tray menu's Previous Picture or Previous Quote (mp1: the item's kind).
#define WM_TRAYPREVIOUS (WM_USER + 44)

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Lays the children out for a client size (width low 16 bits, height high 16 bits) and
// saves the placement.
void resize(HWND hwnd, MPARAM size);
void savewinpos();
void readsizefromcfg(SWP *swp, const char *cname);
void writesizetocfg(const SWP *swp, const char *cname);
// The modal dialogs of the commands, owned by the main frame: 400 "Configure Zorvik", 200
// donate, 100 add category, 300 comment.
void configurezorvik();
void donate();
void addcat();
void sendcomment();
