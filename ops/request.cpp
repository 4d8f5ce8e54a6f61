// The steps that every fetch from the server shares.
#include "ops/request.h"

#include "app/shell.h"
#include "app/yield.h"
#include "log/actlog.h"
#include "net/bulk.h"
#include "net/connect.h"
#include "net/netcause.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "resources/ids.h"
#include "settings/routines.h"

int askserver(Zorvikblock *m) {
  int s = makeconnection();
  if (s < 0) {
    // The connection set-up has logged why; only a stop by the user is a cancel.
    if (stoptransfer == 1) mclog("Request Cancelled");
    return -1;
  }
  if (msend(s, m) < 0) {
    mclog2("Error on send", -4);
    explainnetfailure();
    soclose(s);
    return -1;
  }
  // A stop ends the send or the receive early as if it were done: the block is not the
  // server's reply then (its status would read as success), and the request is over.
  if (stoptransfer != 1 && mrecv(s, m) < 0) {
    mclog2("Error on recv", -5);
    explainnetfailure();
    soclose(s);
    return -1;
  }
  if (stoptransfer == 1) {
    mclog("Request Cancelled");
    soclose(s);
    return -1;
  }
  return s;
}

LONG recvpanetext(int s, const char *failtext, const char *success, bool (*refuse)(const char *text, void *arg),
                  void *arg) {
  long fsize = 0;
  statwndon();
  char *data = blockrecvdata(s, &fsize, dispcallback);
  statwndoff();
  if (!data) {
    mclog(fsize == ST_CANCELLED ? "Transfer Cancelled" : failtext);
    if (fsize != ST_CANCELLED) explainnetfailure();
    return 1;
  }
  data[fsize] = 0;  // the buffer has room behind the data
  if (refuse && refuse(data, arg)) {
    freemem(data);
    return RECV_REFUSED;
  }
  WinSetDlgItemText(hwndMain, IDW_QUOTE, data);
  freemem(data);
  mclog(success);
  return 0;
}
