// Bulk transfers: a header block (status, packet size, total size) followed by
// exactly total raw bytes, moved in chunks with progress after every chunk.
#pragma once

// Progress: bytes moved so far and the total.
typedef void (*XFERCALLBACK)(long done, long total);

// Largest total that blockrecvdata keeps in memory.
#define MAXRECVDATA 999999
// Largest packet size a received header may announce.
#define MAXPACKETSIZE 1048576

// 0 when the whole file arrived; the header's status when not ST_OK; ST_RECVERROR on
// a receive error or an impossible header; ST_UNABLE on quit; ST_CANCELLED on a stop;
// ST_FILEERROR when the file cannot be created or written (the data is still read).
long blockrecvfile(int ns, const char *filename, XFERCALLBACK callback);
// The data (release with freemem), followed by at least 10 zero bytes, with *fsize its
// length; or null with *fsize 1 (header status not ST_OK, or quitting), 7 (receive
// error or impossible header), 6 (total of 1,000,000 or more) or 11 (stopped).
char *blockrecvdata(int ns, long *fsize, XFERCALLBACK callback);
// 0 when sent; -11 on a stop; -7 on a send error or quit; the error number of the
// failed file step (after a ST_FILEERROR block to the server) when the file cannot be
// opened, measured, read, or is empty or too large for the header.
long blocksendfile(int ns, const char *filename, XFERCALLBACK callback);
// 0 when sent; 11 on a stop; 7 on a send error; 1 on quit; 4 (after a
// ST_NOTAVAILABLE block) when there is nothing to send.
long blocksenddata(int ns, const char *data, long datasize, XFERCALLBACK callback);
