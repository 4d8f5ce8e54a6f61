// The server's news and tips: the same exchange as a quote, without a category.
#include "ops/newstips.h"

#include <cstring>

#include "log/actlog.h"
#include "net/netcause.h"
#include "net/tcpip.h"
#include "net/zorvikblock.h"
#include "ops/request.h"

// One text request; the texts are the operation's own for status 4, a failed
// transfer and success.
static void gettext(int request, const char *notavailable, const char *failed, const char *success) {
  Zorvikblock mdata;
  memset(&mdata, 0, sizeof mdata);
  mdata.request = request;
  int s = askserver(&mdata);
  if (s < 0) return;
  if (mdata.request == ST_BUSY) {
    mclog("The Zorvik server you're attached to is busy.");
  } else if (mdata.request == ST_NOTAVAILABLE) {
    mclog(notavailable);
  } else if (mdata.request == ST_OK) {
    recvpanetext(s, failed, success);
  } else {
    mclog2("Error from server ", mdata.request);
    explainstatus(mdata.request);
  }
  soclose(s);
}

void getnews() {
  gettext(REQ_NEWS, "The news file on this Zorvik server was unavailable.",
          "The Zorvik server was unable to deliver the news file.", "News Available.");
}

void gettips() {
  gettext(REQ_TIPS, "The tips file on this Zorvik server was unavailable.",
          "The Zorvik server was unable to deliver the tips file.", "Tips Available.");
}
