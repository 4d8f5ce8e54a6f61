/*
 * Holds one record of why the last network step failed and turns it into a line for the activity
 * list. Network code stores a cause through setnetcause, bulkcutoff may then sharpen it, and
 * explainnetfailure words it, logs it and clears it. The record is plain file-level state without
 * a lock, and a newer cause replaces an older one, so a failure must be explained before the next
 * is stored.
 */
#include "net/netcause.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "log/actlog.h"
#include "net/bulk.h"
#include "net/zorvikblock.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"

namespace {

NetCause kept = NC_NONE;
int kepterror = 0;
long cutdone = 0, cuttotal = 0;  // NC_CUTOFF's counts

}  // namespace

void setnetcause(NetCause cause, int error) {
  kept = cause;
  kepterror = error;
}

void bulkcutoff(long done, long total) {
  // Only a close, a reset or a broken pipe counts as the server ending the transfer; a time-out or
  // other error keeps its own cause. With NC_CLOSED kept, done 300 and total 1000 give NC_CUTOFF
  // with "300 of 1000 bytes".
  bool ended = kept == NC_CLOSED || (kept == NC_IOERROR && (kepterror == ECONNRESET || kepterror == EPIPE));
  if (!ended) return;
  kept = NC_CUTOFF;
  kepterror = 0;
  cutdone = done;
  cuttotal = total;
}

NetCause netcause() { return kept; }

void netcausetext(char *line, unsigned long size, NetCause cause, int error) {
  // The server as the user entered it; long names are cut so the cause still shows.
  char at[80];
  // At most 50 + 6 + 9 characters plus the terminator, 66 bytes, so this always fits.
  snprintf(at, sizeof at, "%.50s port %.9s", MSERVERID, PORT);
  switch (cause) {
    case NC_NOHOST:
      snprintf(line, size, "No host named \"%.50s\" was found: check the server's name (File, Configure Zorvik) "
               "and the network.", MSERVERID);
      break;
    case NC_CONNECT:
      if (error == ECONNREFUSED)
        snprintf(line, size, "%s refused the connection: is the Zorvik server running, and is the port right?", at);
      else if (error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN)
        snprintf(line, size, "%s cannot be reached from here: check the network connection.", at);
      else if (error == ETIMEDOUT)
        snprintf(line, size, "%s did not answer (timed out): check the address, the port and any firewall.", at);
      else
        snprintf(line, size, "Could not connect to %s: %s.", at, strerror(error));
      break;
    case NC_CONNTIMEOUT:
      snprintf(line, size, "%s did not answer within 60 seconds: check the address, the port and any firewall.", at);
      break;
    case NC_CLOSED:
      snprintf(line, size, "%s closed the connection before its reply was whole: is it a Zorvik server? If so, "
               "try again later.", at);
      break;
    case NC_TIMEOUT:
      snprintf(line, size, "%s sent nothing for 60 seconds (timed out): try again later.", at);
      break;
    case NC_IOERROR:
      if (error == ECONNRESET || error == EPIPE)
        snprintf(line, size, "%s broke off the connection: try again later.", at);
      else
        snprintf(line, size, "The connection to %s failed: %s.", at, strerror(error));
      break;
    case NC_BADREPLY:
      snprintf(line, size, "%s answered, but not as a Zorvik server does (status %d): check the address and port.",
               at, error);
      break;
    case NC_BADHEADER:
      snprintf(line, size, "%s sent a transfer no Zorvik server sends: check the address and port.", at);
      break;
    // Here error carries the text's size, not a system error number.
    case NC_TOOLARGE:
      snprintf(line, size, "%s sent a text of %d bytes, more than the %d the client takes.", at, error, MAXRECVDATA);
      break;
    // The counts come from bulkcutoff's last change, not from the arguments.
    case NC_CUTOFF:
      snprintf(line, size, "%s closed the connection after %ld of %ld bytes: try again later.", at, cutdone, cuttotal);
      break;
    case NC_NONE:
      snprintf(line, size, "%s", "");
      break;
  }
}

void explainnetfailure() {
  if (kept == NC_NONE) return;
  char line[200];
  netcausetext(line, sizeof line, kept, kepterror);
  // Must follow the formatting, since it resets both cause and error.
  setnetcause(NC_NONE);
  mclog(line);
}

void explainstatus(long status) {
  // Statuses in this range log nothing and leave any kept cause in place.
  if (status >= ST_OK && status <= ST_CANCELLED) return;
  setnetcause(NC_BADREPLY, (int)status);
  explainnetfailure();
}
