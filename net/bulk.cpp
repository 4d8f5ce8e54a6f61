// Bulk transfers.
#include "net/bulk.h"

#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/yield.h"
#include "log/diaglog.h"
#include "net/netcause.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "platform/dos/dos.h"
#include "settings/routines.h"

// A header that would never make progress or asks for impossible buffers.
static int badheader(const Zorvikblock *m) {
  long packet = m->category, total = m->misc;
  if (total < 0 || packet > MAXPACKETSIZE || (packet < 1 && total != 0)) {
    char line[120];
    snprintf(line, sizeof line, "Bulk header refused: packet size %ld, total %ld", packet, total);
    notelog(line);
    setnetcause(NC_BADHEADER);
    return 1;
  }
  return 0;
}

#define FILEBUFSIZE 65536

// Room for one chunk (and a zero behind it). An empty transfer's packet size may be
// anything its header allows, a negative one too: it asks for no room then.
static long chunkroom(long packet, long total) {
  long chunk = packet < total ? packet : total;
  return (chunk > 0 ? chunk : 0) + 1;
}

// The error number of a failed file step, never 0.
static int fileerrno() { return errno != 0 ? errno : EIO; }

static void filenote(const char *what, const char *filename, int err) {
  char line[400];
  snprintf(line, sizeof line, "%s: %s, errno = %d", what, filename, err);
  notelog(line);
}

long blockrecvfile(int ns, const char *filename, XFERCALLBACK callback) {
  stoptransfer = 0;
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  mrecv(ns, &m);
  if (m.request != ST_OK) return m.request;
  if (badheader(&m)) return ST_RECVERROR;
  long packet = m.category, total = m.misc;
  errno = 0;
  FILE *f = crt_fopen(filename, "wb");
  int fileok = f != nullptr;
  if (!f) filenote("Error creating/opening file", filename, fileerrno());
  long remaining = total;
  // The file's buffer lies behind the chunk buffer and holds several chunks: the default
  // one (a disk block) would split every chunk into two writes. Every path closes the
  // file before it releases the buffer.
  long room = chunkroom(packet, total);
  char *buffer = (char *)getmem(room + FILEBUFSIZE);
  if (!buffer) {
    if (f) fclose(f);
    notelog("No memory for blockrecv");
    return ST_RECVERROR;
  }
  if (f) setvbuf(f, buffer + room, _IOFBF, FILEBUFSIZE);
  while (remaining > 0) {
    long n = packet < remaining ? packet : remaining;
    if (zrecv(ns, buffer, n, 0) < 0) {
      notelogn("TCPIP error on recieve during blockrecv", serrno());
      bulkcutoff(total - remaining + zlastmoved(), total);
      if (f) fclose(f);
      freemem(buffer);
      return ST_RECVERROR;
    }
    if (f && fwrite(buffer, 1, (size_t)n, f) != (size_t)n) {
      // Keep reading so the connection stays in step, but never report success.
      filenote("Error writing file", filename, fileerrno());
      fclose(f);
      f = nullptr;
      fileok = 0;
    }
    remaining -= n;
    tramsleep(10);
    if (quitnow == 1) {
      notelog("Quit request during blockrecv");
      if (f) fclose(f);
      freemem(buffer);
      return ST_UNABLE;
    }
    if (stoptransfer == 1) break;
    if (callback) callback(total - remaining, total);
  }
  if (f && fclose(f) != 0) {
    filenote("Error writing file", filename, fileerrno());
    fileok = 0;
  }
  freemem(buffer);
  if (stoptransfer == 1) return ST_CANCELLED;
  if (!fileok) return ST_FILEERROR;
  return 0;
}

char *blockrecvdata(int ns, long *fsize, XFERCALLBACK callback) {
  stoptransfer = 0;
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  mrecv(ns, &m);
  if (m.request != ST_OK) {
    *fsize = ST_UNABLE;
    return nullptr;
  }
  if (badheader(&m)) {
    *fsize = ST_RECVERROR;
    return nullptr;
  }
  long packet = m.category, total = m.misc;
  char *data = nullptr;
  if (total <= MAXRECVDATA) data = (char *)getmem(total + 10);
  char *buffer = (char *)getmem(chunkroom(packet, total));
  if (!buffer || (total <= MAXRECVDATA && !data)) {
    notelog("No memory for blockrecv");
    if (buffer) freemem(buffer);
    if (data) freemem(data);
    *fsize = ST_RECVERROR;
    return nullptr;
  }
  long remaining = total, pos = 0;
  while (remaining > 0) {
    long n = packet < remaining ? packet : remaining;
    if (zrecv(ns, buffer, n, 0) < 0) {
      notelogn("Error on recieve during blockrecv", serrno());
      bulkcutoff(total - remaining + zlastmoved(), total);
      if (!data) setnetcause(NC_TOOLARGE, (int)total);  // the first cause, whatever ended it
      *fsize = ST_RECVERROR;
      freemem(buffer);
      if (data) freemem(data);
      return nullptr;
    }
    if (data) memcpy(data + pos, buffer, (size_t)n);
    pos += n;
    remaining -= n;
    tramsleep(10);
    if (quitnow == 1) {
      notelog("Quit request during blockrecv");
      *fsize = ST_UNABLE;
      freemem(buffer);
      if (data) freemem(data);
      return nullptr;
    }
    if (stoptransfer == 1) break;
    if (callback) callback(total - remaining, total);
  }
  freemem(buffer);
  *fsize = pos;
  if (!data) {
    setnetcause(NC_TOOLARGE, (int)total);
    *fsize = ST_NODATA;
    return nullptr;
  }
  if (stoptransfer == 1) {
    *fsize = ST_CANCELLED;
    freemem(data);
    return nullptr;
  }
  return data;
}

long blocksendfile(int ns, const char *filename, XFERCALLBACK callback) {
  stoptransfer = 0;
  errno = 0;
  FILE *f = crt_fopen(filename, "rb");
  if (!f) {
    int err = fileerrno();
    filenote("Error opening to send file", filename, err);
    senderr(ns, ST_FILEERROR);
    return err;
  }
  if (fseeko(f, 0, SEEK_END) != 0) {
    int err = fileerrno();
    senderr(ns, ST_FILEERROR);
    fclose(f);
    filenote("Error seeking to send file", filename, err);
    return err;
  }
  off_t end = ftello(f);
  if (end <= 0 || end > INT32_MAX) {
    // Nothing to send, or more than the header's total can announce.
    int err = end < 0 ? fileerrno() : end == 0 ? ENODATA : EFBIG;
    senderr(ns, ST_FILEERROR);
    fclose(f);
    filenote("Error getting filesize to send file", filename, err);
    return err;
  }
  long size = (long)end;
  long chunk = xfersize();
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = ST_OK;
  m.category = (int32_t)chunk;
  m.misc = (int32_t)size;
  msend(ns, &m);
  char *buffer = (char *)getmem(chunk + 1);
  if (fseeko(f, 0, SEEK_SET) != 0 || !buffer) {
    int err = fileerrno();
    fclose(f);
    if (buffer) freemem(buffer);
    filenote("Error seeking to send file", filename, err);
    return err;
  }
  long remaining = size;
  while (remaining > 0) {
    long n = chunk < remaining ? chunk : remaining;
    if (fread(buffer, 1, (size_t)n, f) != (size_t)n) {
      // The file shrank or cannot be read: stop rather than send stale bytes.
      int err = fileerrno();
      filenote("Error reading to send file", filename, err);
      freemem(buffer);
      fclose(f);
      return err;
    }
    if (zsend(ns, buffer, n, 0) < 0) {
      notelogn("TCPIP error on send during blocksendfile", serrno());
      bulkcutoff(size - remaining + zlastmoved(), size);
      freemem(buffer);
      fclose(f);
      return -7;
    }
    remaining -= n;
    tramsleep(10);
    if (quitnow == 1) {
      notelog("Quit request during blockrecv");
      freemem(buffer);
      fclose(f);
      return -7;
    }
    if (stoptransfer == 1) break;
    if (callback) callback(size - remaining, size);
  }
  fclose(f);
  freemem(buffer);
  return stoptransfer == 1 ? -ST_CANCELLED : 0;
}

long blocksenddata(int ns, const char *data, long datasize, XFERCALLBACK callback) {
  stoptransfer = 0;
  if (datasize <= 0) {
    senderr(ns, ST_NOTAVAILABLE);
    notelog("Can't sent zero length data block.");
    return ST_NOTAVAILABLE;
  }
  long chunk = xfersize();
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  m.request = ST_OK;
  m.category = (int32_t)chunk;
  m.misc = (int32_t)datasize;
  msend(ns, &m);
  char *buffer = (char *)getmem(chunk + 1);
  if (!buffer) {
    notelog("No memory for blocksenddata");
    return ST_RECVERROR;
  }
  long remaining = datasize, pos = 0;
  while (remaining > 0) {
    long n = chunk < remaining ? chunk : remaining;
    memcpy(buffer, data + pos, (size_t)n);
    if (zsend(ns, buffer, n, 0) < 0) {
      notelogn("TCPIP error on send during blocksenddata", serrno());
      bulkcutoff(datasize - remaining + zlastmoved(), datasize);
      freemem(buffer);
      return ST_RECVERROR;
    }
    pos += n;
    remaining -= n;
    tramsleep(10);
    if (quitnow == 1) {
      notelog("Quit request during blockrecv");
      freemem(buffer);
      return ST_UNABLE;
    }
    if (stoptransfer == 1) break;
    if (callback) callback(datasize - remaining, datasize);
  }
  freemem(buffer);
  return stoptransfer == 1 ? ST_CANCELLED : 0;
}
