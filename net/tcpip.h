// Socket calls of the client: the host's BSD sockets reached directly.
// Every socket operation of the client goes through these few calls, so the
// last socket error is kept here (serrno) and never clobbered by other work.
#pragma once
#include <errno.h>
#include <sys/select.h>

#include <cstdint>

#include "platform/os2def.h"

// A non-blocking connect that is still being made.
#define SOCEINPROGRESS EINPROGRESS

// Start-up: nothing to load on this host. Both are harmless when called twice.
void loadtcpip();
void freetcpip();
// 0 when the socket service works (a stream socket can be made), else the error.
int sock_init();

int selectcall(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout);
// Zero-time readiness poll of one socket, for reading (forwrite 0) or writing (1):
// 1 ready (also when an error or hang-up is pending), 0 not ready, negative on error.
int pollsocket(int s, int forwrite);
// 1 when the peer has closed its side and nothing it sent is left unread (every receive
// now gives 0 at once), else 0.
int peerclosed(int s);
long sendcall(int ns, const void *buf, long len, int flags);
long recvcall(int ns, void *buf, long len, int flags);
int socketcall(int domain, int type, int protocol);
int connectcall(int s, const void *addr, int len);
// The error of a non-blocking connect that has ended: 0 when it is made (also kept for
// serrno otherwise).
int connectresult(int s);
// Switches non-blocking mode on (on 1) or off (0); 0 or -1.
int nonblockcall(int s, int on);
int soclose(int s);
// The error number of the last failed socket call.
int serrno();
USHORT mybswap(USHORT x);
