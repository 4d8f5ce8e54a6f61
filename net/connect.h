// Opening the connection of one request: name resolution on a resolver thread,
// the server address, and a non-blocking connect that keeps the window alive.
#pragma once
#include <cstddef>

#include "platform/os2def.h"

// A connected non-blocking socket; -1 when the address cannot be resolved (also
// after a stop or quit during resolution); -2 when no socket can be opened; -3 when
// the connection fails, times out or is cancelled.
int makeconnection();
// Host address of MSERVERID as a 32-bit value whose lowest byte is the first byte
// on the wire: 0 with *remoteaddr set, 1 when it cannot be resolved.
int getaddr(ULONG *remoteaddr);
// Resolves name on a resolver thread while yielding: 1 with *hostaddr set, else 0.
int blockgetname(const char *name, ULONG *hostaddr);
// 0 connected; -1 after more than 60 seconds; -3 on an error; ST_CANCELLED on a stop.
int blockconnect(int s, const void *server, int sizeofserver);
// "%d.%d.%d.%d" from the lowest byte of addr up.
void addrtostr(char *addrout, size_t size, ULONG addr);

// The name lookup run by the resolver thread: 1 with *hostaddr set when found.
// Replaceable (tests put a slow one here); runs on the resolver thread.
typedef int (*LOOKUPFN)(const char *name, ULONG *hostaddr);
extern LOOKUPFN plookuphost;
int lookuphostipv4(const char *name, ULONG *hostaddr);
