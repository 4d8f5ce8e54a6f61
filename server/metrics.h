// zorvik-server's figures for monitoring (--metrics ADDR:PORT): counters kept as the
// connections end, and a small HTTP port on the event loop that serves them in
// Prometheus's text format (GET /metrics), with GET /ready (200, 503 from the start
// of a stop: a balancer or orchestrator sends no more clients) and GET /live (200
// while the event loop runs: it answers them itself). Nothing else: only GET, a
// request line and headers of at most 2 KB, a few connections at once, then closed.
#pragma once
#include <string>

// ---- counting (from any thread; cheap enough to count every connection)

// A connection ended: its request (-1 when none came), the first status sent (-1:
// none), the bytes sent and received, and how long it lasted.
void countconnection(int request, int status, long long sent, long long received, long long ms);
// A connection turned away: told busy past --max-clients (busy), or closed past the busy
// answers too (limit).
void countrefused(bool busy);
// A donation's or comment's upload ended: stored, or refused (dropped, cut short, too
// large, its name taken).
void countupload(bool stored);
// The stop has begun: /ready answers 503 and zorvik_draining is 1.
void markstopping();

// ---- the port

// Binds and listens on "ADDR:PORT" ("127.0.0.1:9123", "[::1]:9123"); false with why.
// The port is served on the event loop once it starts (server/loop.h), until it ends.
bool openmetrics(const std::string &addrport, std::string *why);
// The address listened on ("" when none), for the log.
std::string metricsaddress();
