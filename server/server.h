// zorvik-server's options, limits and log, shared by its parts: the connection
// (conn.cpp), the content folder (content.cpp), the requests (requests.cpp), the event
// loops (loop.cpp) and the program (zorvik-server.cpp).
#pragma once
#include <string>
#include <vector>

struct Options {
  std::string content;  // the content folder's real path
  std::vector<std::string> binds;  // addresses to listen on (none given: 127.0.0.1)
  int port = 1123;
  int maxclients = 20000;  // connections held at once
  long long maxupload = 50LL * 1024 * 1024;
  int idletimeout = 60;      // seconds a connection may move no byte
  int requesttimeout = 10;   // seconds for the whole request block; an upload's head start
  long long minuploadrate = 1000;  // bytes per second an upload must average
  bool followsymlinks = false;     // serve links that lead out of the content folder
  int draintimeout = 30;           // seconds the stop waits for requests in service
  int stopgrace = 0;               // seconds the stop first fails the balancer's health checks
  bool proxyprotocol = false;      // connections start with a PROXY protocol header...
  std::vector<std::string> trustedproxies;  // ...and come from one of these addresses
  std::string accesslog;           // the access log's file, "" for none
  std::string metrics;             // ADDR:PORT of the metrics' port, "" for none
  bool jsonlogs = false;           // --log-format json
  long long staleage = 86400;      // seconds before another host's upload leftovers are removed
};

// Set once by main before the first connection is taken; read-only afterwards.
extern Options opt;

const int MAXNAME = 49;
const int MAXCATEGORIES = 1000;
const long long MAXQUOTEFILE = 16LL * 1024 * 1024;

// A name the server will create: one plain path component of 1..MAXNAME characters.
bool safename(const std::string &n);

// One line "zorvik-server: ..." of the server's log on standard error (with --log-format
// json an object, server/jsonlog.h), about the connection the thread works for if any;
// logwarning and logerror at their levels.
void logline(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logwarning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
