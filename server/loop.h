// zorvik-server's connections: one event loop (a thread of its own) that accepts on
// the listening sockets and holds any number of connections without a thread for each.
// It reads a connection's PROXY header and request block, answers it, sends the reply
// at the client's pace and receives an upload into its file, ending the connection
// that keeps no limit (request time-out, idle time-out, minimum upload rate). Only the
// blocking end of an upload (the sync and the store) runs on a small pool of threads.
#pragma once
#include <vector>

namespace asio {
class io_context;
}

// A service of its own on the loop's thread (the metrics' port), given before the loop
// starts: start is called there with the loop's context, and stop (which must end all
// its waits) when the loop is to end.
void sideservice(void (*start)(asio::io_context &), void (*stop)());

// Starts the loop over the listening sockets, which stay the caller's to close; false
// (said on standard error) when they cannot start. handed: the sockets are a service
// manager's (socket activation), left listening at the stop.
bool startloops(const std::vector<int> &listeners, bool handed = false);
// Calls beat on the loop's thread every ms milliseconds until the loop ends: a loop that
// is stuck misses its beats.
void beatevery(long long ms, void (*beat)());
// The stop's grace behind a balancer: from now on its health checks are answered busy.
void failhealthchecks();
// Stops accepting. On our own listening sockets no new handshake completes from now on
// (a new connection's first packet is dropped: its client sends it again a second
// later, to the next server, or is refused and retried elsewhere by a balancer); the
// connections already in the queue are taken and served, then the sockets are closed,
// so none is reset. A service manager's sockets are left to it, still listening, their
// queued connections kept for the next server. Returns the connections open.
int stopaccepting();
// The connections open, busy answers included.
int connectionsopen();
// Cuts off every connection still open (an upload being stored finishes first), ends
// the loop and waits for it and the pool. Returns the connections cut off.
int stoploops();
