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

// How a chunk loop ended.
enum ChunkEnd {
  CHUNKS_DONE,     // every byte moved
  CHUNKS_STOPPED,  // the user stopped it (after the chunk under way)
  CHUNKS_NETFAIL,  // a send or receive failed (told in the diagnostic log)
  CHUNKS_QUIT,     // a quit request came (told in the diagnostic log)
  CHUNKS_OWNFAIL,  // the routine's own step for a chunk failed (told by that step)
};

// A routine's own step for each chunk: before it is sent (fill buffer with the n bytes
// at pos) or after it arrived (keep them). Nonzero ends the loop as CHUNKS_OWNFAIL.
typedef int (*CHUNKSTEP)(void *own, char *buffer, long pos, long n);

// The one chunk loop of the four bulk routines: total bytes in pieces of packet through
// buffer, a yield and the progress after each, the user's stop after the chunk under
// way, a quit at once. A failed send or receive is told with failnote and, when the
// server ended the connection, with how far the transfer came.
static ChunkEnd movechunks(int ns, int sending, char *buffer, long packet, long total, CHUNKSTEP step, void *own,
                           const char *failnote, XFERCALLBACK callback) {
  long remaining = total;
  while (remaining > 0) {
    long n = packet < remaining ? packet : remaining;
    long pos = total - remaining;
    if (sending && step(own, buffer, pos, n) != 0) return CHUNKS_OWNFAIL;
    if ((sending ? zsend(ns, buffer, n, 0) : zrecv(ns, buffer, n, 0)) < 0) {
      notelogn(failnote, serrno());
      bulkcutoff(pos + zlastmoved(), total);
      return CHUNKS_NETFAIL;
    }
    if (!sending && step(own, buffer, pos, n) != 0) return CHUNKS_OWNFAIL;
    remaining -= n;
    tramsleep(10);
    if (quitnow == 1) {
      notelog("Quit request during blockrecv");
      return CHUNKS_QUIT;
    }
    if (stoptransfer == 1) return CHUNKS_STOPPED;
    if (callback) callback(total - remaining, total);
  }
  // A stop asked for while the header came counts too, also for an empty transfer.
  return stoptransfer == 1 ? CHUNKS_STOPPED : CHUNKS_DONE;
}

// Received chunks into a file. A write that fails closes the file and is told once;
// the data is still read so that the connection stays in step.
struct FileSink {
  FILE *f;
  const char *filename;
  int fileok;
};
static int tofile(void *own, char *buffer, long, long n) {
  FileSink *k = (FileSink *)own;
  if (k->f && fwrite(buffer, 1, (size_t)n, k->f) != (size_t)n) {
    filenote("Error writing file", k->filename, fileerrno());
    fclose(k->f);
    k->f = nullptr;
    k->fileok = 0;
  }
  return 0;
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
  FileSink sink = {f, filename, fileok};
  ChunkEnd moved = movechunks(ns, 0, buffer, packet, total, tofile, &sink, "TCPIP error on recieve during blockrecv",
                            callback);
  f = sink.f;
  fileok = sink.fileok;
  if (moved == CHUNKS_NETFAIL || moved == CHUNKS_QUIT) {
    if (f) fclose(f);
    freemem(buffer);
    return moved == CHUNKS_QUIT ? ST_UNABLE : ST_RECVERROR;
  }
  // The file is installed (forced to the disk, then renamed) right after: the disk starts
  // on it now, while the picture is checked.
  bool flushed = !(f && fileok && moved == CHUNKS_DONE) || crt_fstartwrite(f) == 0;
  if (f && (fclose(f) != 0 || !flushed)) {
    filenote("Error writing file", filename, fileerrno());
    fileok = 0;
  }
  freemem(buffer);
  if (moved == CHUNKS_STOPPED) return ST_CANCELLED;
  if (!fileok) return ST_FILEERROR;
  return 0;
}

// Received chunks into memory (none kept when the total is too large to keep).
struct MemorySink {
  char *data;
  long pos;
};
static int tomemory(void *own, char *buffer, long, long n) {
  MemorySink *k = (MemorySink *)own;
  if (k->data) memcpy(k->data + k->pos, buffer, (size_t)n);
  k->pos += n;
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
  MemorySink sink = {data, 0};
  ChunkEnd moved =
      movechunks(ns, 0, buffer, packet, total, tomemory, &sink, "Error on recieve during blockrecv", callback);
  if (moved == CHUNKS_NETFAIL || moved == CHUNKS_QUIT) {
    if (moved == CHUNKS_NETFAIL && !data) setnetcause(NC_TOOLARGE, (int)total);  // the first cause, whatever ended it
    *fsize = moved == CHUNKS_QUIT ? ST_UNABLE : ST_RECVERROR;
    freemem(buffer);
    if (data) freemem(data);
    return nullptr;
  }
  long pos = sink.pos;
  freemem(buffer);
  *fsize = pos;
  if (!data) {
    setnetcause(NC_TOOLARGE, (int)total);
    *fsize = ST_NODATA;
    return nullptr;
  }
  if (moved == CHUNKS_STOPPED) {
    *fsize = ST_CANCELLED;
    freemem(data);
    return nullptr;
  }
  return data;
}

// Chunks to send read from a file. A file that shrank or cannot be read stops the
// transfer rather than send stale bytes.
struct FileSource {
  FILE *f;
  const char *filename;
  int err;
};
static int fromfile(void *own, char *buffer, long, long n) {
  FileSource *k = (FileSource *)own;
  if (fread(buffer, 1, (size_t)n, k->f) == (size_t)n) return 0;
  k->err = fileerrno();
  filenote("Error reading to send file", k->filename, k->err);
  return 1;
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
  FileSource source = {f, filename, 0};
  ChunkEnd moved = movechunks(ns, 1, buffer, chunk, size, fromfile, &source, "TCPIP error on send during blocksendfile",
                            callback);
  fclose(f);
  freemem(buffer);
  if (moved == CHUNKS_OWNFAIL) return source.err;
  if (moved == CHUNKS_NETFAIL || moved == CHUNKS_QUIT) return -7;
  return moved == CHUNKS_STOPPED ? -ST_CANCELLED : 0;
}

// Chunks to send copied from memory.
static int frommemory(void *own, char *buffer, long pos, long n) {
  memcpy(buffer, (const char *)own + pos, (size_t)n);
  return 0;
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
  ChunkEnd moved = movechunks(ns, 1, buffer, chunk, datasize, frommemory, (void *)data,
                            "TCPIP error on send during blocksenddata", callback);
  freemem(buffer);
  if (moved == CHUNKS_NETFAIL) return ST_RECVERROR;
  if (moved == CHUNKS_QUIT) return ST_UNABLE;
  return moved == CHUNKS_STOPPED ? ST_CANCELLED : 0;
}
