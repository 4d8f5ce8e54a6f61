// The application shell's process-wide windows, fonts, notice boxes and edit-field pop-ups,
// shared by the start-up, the main window, the yield, the log list drawing, the operations
// and the dialogs. (Library zorvik_shell; the main window's procedure and the start-up
// are in zorvik_app, which may depend on the operations and dialogs.)
#pragma once
#include "platform/pm/pm.h"

extern char szAppName[30];  // "Zorvik": the main window's class and title, message box titles
extern HAB hab;
extern HMQ hmq;
extern HWND hwndMainFrame;  // the main frame
extern HWND hwndMain;       // its client
extern ULONG timerid;       // the one-minute timer of the client
extern SWP startswp;        // the placement read at start-up
extern LONG FONTHEIGHT;     // height of the one-line fields: 12, 13 once fontup has run
extern PFNWP oldebox;       // the quote pane's own procedure
extern PFNWP oldcommentbox; // the comment field's own procedure (dialog 300)

// Font "8.Helv" on the window; FONTHEIGHT becomes 13. Returns the window.
HWND fontup(HWND hwnd);
// Font "12.Helv" on the window. Returns the window.
HWND fontbig(HWND hwnd);
// Fills the area to be painted with the system window colour.
void MainPaint(HWND hwnd);
// The program's notice box: DisplayMessage(szAppName, text).
void error(const char *text);
// A system-modal box on the desktop with one OK button, window id 263.
void DisplayMessage(const char *title, const char *text);
// The About box, owned by the main frame.
void about();
// Subclass of the quote pane: the context menu pops up menu 2 (commands to the main client).
MRESULT ebhandler(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Subclass of the comment field of dialog 300: the context menu pops up menu 4 (commands to
// the dialog); set oldcommentbox to the field's own procedure.
MRESULT commenthandler(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
