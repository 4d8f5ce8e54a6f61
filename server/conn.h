// One client connection of zorvik-server as its request is answered: the reply is
// built here whole (blocks and bulk data, then at most one content file sent from
// the disk) before the event loop (server/loop.h) sends it at the client's pace, and
// an upload the reply invites is described here for the loop to receive.
#pragma once
#include <cstddef>
#include <string>

#include "net/zorvikblock.h"

// An upload that the reply's ST_OK invites: a temporary file in its folder, written as
// the data comes and then stored under its name (server/requests.h, storeupload).
struct Upload {
  int fd = -1;     // the temporary file, -1: no upload
  int dirfd = -1;  // its folder
  char tmp[160] = "";
  std::string name;  // a donation's name ("" for a comment)
  std::string key;   // a donation's "kind/category/name", for the log
  bool stored = false;  // stored under its name (storeupload)
};

struct Conn {
  char peer[64] = "";  // the client's address and port (behind a balancer, the one it names)
  char via[64] = "";   // behind a balancer: the balancer's address and port
  // For the access log: the request read (-1: none), the first status sent (-1: none)
  // and the bytes sent.
  int request = -1;
  int category = -1;  // the request's category field
  int status = -1;
  long long sent = 0;
  // The reply: these bytes, then filesize bytes of the content file filefd (-1: none),
  // whose name below the content folder is fileref.
  std::string out;
  int filefd = -1;
  long long filesize = 0;
  std::string fileref;
  Upload upload;
};

// Milliseconds on the monotonic clock.
long long nowms();

// Reply blocks, added to c.out.
void sendblock(Conn &c, int status, int category = 0, int misc = 0, const char *text = "");
// ST_OK bulk header with the packet size and the total (data follows when the total
// is above 0).
void sendbulkheader(Conn &c, long long total);
// The bulk header, then the data.
void sendbulk(Conn &c, const std::string &data);
