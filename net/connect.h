// Opening the connection of one request: name resolution on a resolver thread,
// the server's addresses (IPv4 and IPv6), and non-blocking connects that keep the
// window alive.
#pragma once
#include <sys/socket.h>

#include <cstddef>

#include "platform/os2def.h"

// The addresses a server name stands for, in the order they are tried; their ports are
// 0 (the Port setting's is put in when connecting).
#define MAXHOSTADDRS 16
struct HostAddrs {
  int count;
  struct sockaddr_storage addr[MAXHOSTADDRS];
  socklen_t len[MAXHOSTADDRS];
};

// After this long without an answer the next address is tried beside the last (the
// connection attempt delay of "Happy Eyeballs", RFC 8305): an address that does not
// answer never holds the others back for the whole time-out.
#define CONNECTDELAYMS 250

// A connected non-blocking socket; -1 when the address cannot be resolved (also
// after a stop or quit during resolution); -2 when no socket can be opened; -3 when
// the connection fails, times out or is cancelled.
int makeconnection();
// The addresses of MSERVERID: 0 with *out holding at least one, 1 when it cannot be
// resolved. Digits and dots are a dotted IPv4 address read piece by piece (a piece above
// 255 carries into the next byte); an IPv6 address, bare or in brackets, or an IPv4 one
// in brackets, is taken as it is; anything else is a name for the resolver thread.
int getaddr(HostAddrs *out);
// Resolves name on a resolver thread while yielding: 1 with *out filled, else 0.
int blockgetname(const char *name, HostAddrs *out);
// Connects to port at the addresses in turn: the next attempt starts when the last one
// has failed or has not answered within CONNECTDELAYMS, and the first to connect is kept
// (the others are closed). 0 with *s the connected socket; -1 after more than 60
// seconds; -2 when no socket could be opened for any address; -3 when every attempt
// failed; ST_CANCELLED on a stop.
int blockconnect(const HostAddrs *addrs, USHORT port, int *s);
// "%d.%d.%d.%d" from the lowest byte of addr up.
void addrtostr(char *addrout, size_t size, ULONG addr);

// The name lookup run by the resolver thread: 1 with *out filled when found.
// Replaceable (tests put a slow one here); runs on the resolver thread.
typedef int (*LOOKUPFN)(const char *name, HostAddrs *out);
extern LOOKUPFN plookuphost;
// The host's resolver, both families, in the order it gives (its preference).
int lookuphost(const char *name, HostAddrs *out);
// Adds an address (sockaddr_in or sockaddr_in6) to the list; false when it is full.
bool addhostaddr(HostAddrs *out, const struct sockaddr *a, socklen_t len);
