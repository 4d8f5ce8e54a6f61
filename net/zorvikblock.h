// The 90-byte request block of the Zorvik protocol, its request and status
// codes, and its byte-by-byte encoding. Shared by the client and zorvik-server.
//
// Wire layout (every integer signed 32-bit little-endian):
//   0  id[20]         sender's user id, zero-terminated
//   20 version        122 from the client
//   24 clienttype     1 from the client
//   28 request        request code, or status in replies and bulk headers
//   32 category       category number, item type, packet size, name count, error code
//   36 misc           item type or total size
//   40 datablock[50]  text of at most 49 characters, zero-terminated
// Bytes after a text's terminating zero and unused fields are zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#define ZBLOCKSIZE 90
#define ZIDSIZE 20
#define ZDATASIZE 50
#define ZVERSION 122
#define ZCLIENTTYPE 1

// Request codes (the request field of a block the client sends).
#define REQ_QUOTE 1
#define REQ_PICTURE 2
#define REQ_SOUND 3
#define REQ_ADDCATEGORY 6
#define REQ_DONATE 7
#define REQ_NEWS 8
#define REQ_TIPS 9
#define REQ_COMMENT 10
#define REQ_PING 11
#define REQ_CATLIST 12
#define REQ_TRAILER 13

// Status codes (the request field of a reply block or a bulk header); some are
// also local results of transfers.
#define ST_OK 0
#define ST_UNABLE 1
#define ST_EMPTY 2
#define ST_BUSY 3
#define ST_NOTAVAILABLE 4
#define ST_FILEERROR 5
#define ST_NODATA 6
#define ST_RECVERROR 7
#define ST_EMPTYPICTURE 8
#define ST_EMPTYSOUND 9
#define ST_EXISTS 10
#define ST_CANCELLED 11

// Item types carried in category or misc.
#define ZTYPE_QUOTE 1
#define ZTYPE_PICTURE 2
#define ZTYPE_SOUND 3

// The block as the program holds it. The text fields have one byte more than on
// the wire, so a received text that fills its whole field is still terminated.
struct Zorvikblock {
  char id[ZIDSIZE + 1];
  int32_t version;
  int32_t clienttype;
  int32_t request;
  int32_t category;
  int32_t misc;
  char datablock[ZDATASIZE + 1];
};

inline void zputlong(unsigned char *p, int32_t v) {
  uint32_t u = (uint32_t)v;
  p[0] = (unsigned char)(u & 0xff);
  p[1] = (unsigned char)((u >> 8) & 0xff);
  p[2] = (unsigned char)((u >> 16) & 0xff);
  p[3] = (unsigned char)((u >> 24) & 0xff);
}

inline int32_t zgetlong(const unsigned char *p) {
  uint32_t u = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
  return (int32_t)u;
}

// Text field: the bytes up to the first zero (at most the field), then zeros.
inline void zputtext(unsigned char *p, size_t field, const char *s) {
  size_t n = strnlen(s, field);
  memcpy(p, s, n);
  memset(p + n, 0, field - n);
}

inline void zgettext(char *dest, const unsigned char *p, size_t field) {
  size_t n = 0;
  while (n < field && p[n] != 0) n++;
  memcpy(dest, p, n);
  memset(dest + n, 0, field + 1 - n);
}

inline void zencode(const Zorvikblock *m, unsigned char out[ZBLOCKSIZE]) {
  zputtext(out, ZIDSIZE, m->id);
  zputlong(out + 20, m->version);
  zputlong(out + 24, m->clienttype);
  zputlong(out + 28, m->request);
  zputlong(out + 32, m->category);
  zputlong(out + 36, m->misc);
  zputtext(out + 40, ZDATASIZE, m->datablock);
}

inline void zdecode(const unsigned char in[ZBLOCKSIZE], Zorvikblock *m) {
  zgettext(m->id, in, ZIDSIZE);
  m->version = zgetlong(in + 20);
  m->clienttype = zgetlong(in + 24);
  m->request = zgetlong(in + 28);
  m->category = zgetlong(in + 32);
  m->misc = zgetlong(in + 36);
  zgettext(m->datablock, in + 40, ZDATASIZE);
}
