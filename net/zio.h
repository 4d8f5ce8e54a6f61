// Timed send and receive over a non-blocking socket, and the request block
// exchange. Each wait is a zero-time poll with yields; when the socket is not ready the
// thread sleeps until it is, the window needs it, or the limit comes. The limit is
// 60 seconds without progress.
#pragma once
#include <cstdint>

#include "net/zorvikblock.h"

// len when all bytes moved or the user stopped; -1 on a socket error, on quit, or
// after more than 60 seconds without progress. len 0 returns 0 at once.
long zsend(int ns, const void *buf, long len, int flags);
long zrecv(int ns, void *buf, long len, int flags);
// The bytes the last zsend or zrecv moved, also when it failed part way.
long zlastmoved();
// One send or receive once the socket is ready: the count moved; 0 on a stop while
// waiting (realzrecv also when the peer has closed); -1 on error (realzrecv also
// after more than 60 seconds without the socket becoming readable).
long realzsend(int ns, const void *buf, long len, int flags);
long realzrecv(int ns, void *buf, long len, int flags);

// Sleeps until socket s (-1: none) is ready for reading (forwrite 0) or writing (1), the
// window needs the thread, or the second count unixtime() reaches until (0: no limit).
void waitsocket(int s, int forwrite, int64_t until);
// The platform clock's time (DosQuerySysMsec) at which unixtime() reaches the second until.
int64_t sysmsecat(int64_t until);

// Sends m with the client's id, version and client type stamped in (m is changed):
// 0, or -1 when quitting or the send failed.
int msend(int ns, Zorvikblock *m);
// Reads one block into m: 0, or -1 with m->request set to ST_RECVERROR.
int mrecv(int ns, Zorvikblock *m);
// Sends a block that carries only the status error.
void senderr(int ns, int error);
