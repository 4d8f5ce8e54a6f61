// The client in the desktop session: notifications, the tray item and its menu, and the
// pass after the machine wakes (platform/session underneath).
#pragma once
#include "platform/os2def.h"

// Starts what the session offers (after the main window exists and the settings are
// read): the wake-up watch, the pass after the network comes back (app/netreturn.h),
// notifications (key Notify, 1 by default), the tray item.
void sessionstart();
// For a run of one scheduler pass (--pass), instead: NetworkManager asked once whether
// the connection is metered (OnMetered), and notifications as sessionstart gives them;
// no tray item, no wake-up watch.
void sessionstartpass();
// For a run of one trigger (--trigger without a client to hand it to): the Settings portal
// asked once for the desktop's scheme, within the second a pass gives it; nothing else, and
// no notifications.
void sessionstarttrigger();
// Ends it (before the window system goes).
void sessionstop();
// After a command or a scheduled trigger of item (its row in the item table), with the
// trigger's result: the notification it calls for, if any.
void sessionitemdone(LONG item, LONG rc);
// Set when the user chose Exit (the menu's or the tray's): the close that follows ends
// the program even with CloseToTray.
extern int exitrequested;
// After Get New Quote: the notification for the quote, as after a scheduled one.
void sessionquotedone(LONG rc);
// TRUE when a close of the main window should hide it to the tray instead (the tray item
// is taken and the user set CloseToTray=1).
BOOL sessionclosetotray();
// Shows the main window when hidden or minimized, else hides it.
void sessiontogglewindow();
// The tray menu's step back for an item kind (KIND_PICTURE, KIND_QUOTE), from the queue.
void sessionprevious(LONG kind);
// The desktop's scheme changed (light or dark): the background pictures kept for it.
void sessionschemechanged();
// The tooltip's text after an activity line.
void sessionlogline(const char *line);
