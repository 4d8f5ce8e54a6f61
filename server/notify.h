// zorvik-server under systemd (Type=notify): readiness, a status line, the watchdog's
// keep-alive and the stop, sent to the service manager's NOTIFY_SOCKET. Without it
// (started by hand, by a test, by another supervisor) every call does nothing.
#pragma once

// READY=1: listening, and the upload folders swept.
void notifyready();
// STOPPING=1 with the stop's status line.
void notifystopping(const char *status);
// Milliseconds between keep-alives: half of the watchdog's WATCHDOG_USEC; without a
// watchdog, how often the status line is renewed while a service manager listens; 0
// when none does.
long long notifyinterval();
// From the event loop, every notifyinterval(): the status line with the connections
// open, and WATCHDOG=1 when a watchdog is set (a loop that is stuck sends none, and the
// service manager restarts the server).
void notifyalive(int connections);
