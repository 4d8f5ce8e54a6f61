// Why the last network step failed, kept where the failure is seen (connection set-up,
// timed send and receive, bulk transfers) and told in plain words after the program's
// own activity line: what failed, with the server's host and port, and the likely cause.
#pragma once

enum NetCause {
  NC_NONE,         // nothing kept (no failure, or the user stopped it)
  NC_NOHOST,       // the server's name was not found
  NC_CONNECT,      // the connection was not made (error: the system's error number)
  NC_CONNTIMEOUT,  // no connection within the limit
  NC_CLOSED,       // the server closed the connection before its reply was whole
  NC_TIMEOUT,      // nothing moved within the limit
  NC_IOERROR,      // a send or receive failed (error: the system's error number)
  NC_BADREPLY,     // what came is not a Zorvik server's reply (error: the status read)
  NC_BADHEADER,    // a transfer's header announced sizes no Zorvik server sends
  NC_TOOLARGE,     // a text larger than the client takes (error: its size)
  NC_CUTOFF,       // the server ended the connection part way through a bulk transfer
};

// Keeps the cause of a failure (replacing any kept before).
void setnetcause(NetCause cause, int error = 0);
// A bulk transfer of total bytes whose connection the server closed or reset after done
// of them: when the kept cause says so, it becomes NC_CUTOFF with both counts.
void bulkcutoff(long done, long total);
// The kept cause; NC_NONE when none.
NetCause netcause();
// Logs the plain line for the kept cause in the activity list, then forgets it;
// nothing when none is kept.
void explainnetfailure();
// The plain line for cause and error at the client's server, into line (size bytes).
void netcausetext(char *line, unsigned long size, NetCause cause, int error);
// A reply status other than the ones the operation expects: when it is none that a
// Zorvik server sends, says so in a plain line (the server is likely something else).
void explainstatus(long status);
