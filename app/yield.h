// Cooperative waiting: the yield, the user's stop and quit flags, the transfer
// status window, the progress field and the timer hold.
#pragma once
#include <cstdint>

#include "platform/os2def.h"
#include "platform/pm/pm.h"

extern long quitnow;      // a quit for the main window arrived during a yield; never reset
extern long stoptransfer; // the user cancelled the running transfer

// Dispatches at most msec pending window messages; returns at once when none are pending.
void msleep(long msec);
void tramsleep(long msec);
// Sleeps, using no processor, until descriptor fd (-1: none) is ready for events (POLLIN,
// POLLOUT), or the window needs the thread (a message, user input, a due timer or a signal is
// waiting), or the platform clock (DosQuerySysMsec) reaches deadline (WINWAIT_FOREVER: none).
// Dispatches nothing; the next msleep does, in the usual order and counts. It may return
// early, so callers test again what they wait for. 1 when fd is ready, else 0.
int yieldwait(int fd, short events, int64_t deadline);
// 1 sets the hold, 3 queries it, any other value clears it; returns 1 when held.
long handlingtimer(long setting);
// Bulk send chunk size: 8192.
long xfersize();
// Progress field of bulk transfers.
void statwndon();
void statwndoff();
void dispcallback(long done, long total);

// The transfer status window ("Zorvik Transfer Message" with a "Cancel Transfer" button):
// message(text, w) shows it and disables w; message(nullptr, w) closes it and enables and
// focuses w. Texts longer than 199 characters are cut.
void message(const char *msg, HWND tolock);
// Procedure of the status window's client class "msgwnd".
MRESULT msgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
extern HWND msgFrame;  // the status window's frame, or none
extern HWND statwnd;   // the progress field, or none
extern HWND txt;       // the "*Timer Held*" indicator; its existence is the hold
