// Cooperative waiting: the yield, the user's stop and quit flags, the transfer
// status window, the progress field and the timer hold.
#pragma once
#include "platform/os2def.h"

extern long quitnow;      // a quit for the main window arrived during a yield; never reset
extern long stoptransfer; // the user cancelled the running transfer

// Dispatches at most msec pending window messages; returns at once when none are pending.
void msleep(long msec);
void tramsleep(long msec);
// 1 sets the hold, 3 queries it, any other value clears it; returns 1 when held.
long handlingtimer(long setting);
// Bulk send chunk size: 8192.
long xfersize();
// Progress field of bulk transfers.
void statwndon();
void statwndoff();
void dispcallback(long done, long total);
