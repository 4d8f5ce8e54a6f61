// Category lists: fetched with one request per item type and kept for the run.
#include "ops/catlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

CATLIST clQuote = nullptr;
CATLIST clPicture = nullptr;
CATLIST clSound = nullptr;
CATLIST clSyschange = nullptr;

void setcatdatatype(CATDATA *cd, LONG itemtype) {
  switch (itemtype) {
    case KIND_QUOTE: cd->cl = &clQuote; break;
    case KIND_PICTURE: cd->cl = &clPicture; break;
    case KIND_SOUND: cd->cl = &clSound; break;
    case KIND_SYSSOUND: cd->cl = &clSyschange; break;
    default: break;
  }
  cd->itemtype = itemtype;
}

void killcl(CATLIST tokill) {
  while (tokill) {
    CATLIST next = tokill->next;
    freemem(tokill->text);
    free(tokill);
    tokill = next;
  }
}

bool catlistempty(CATLIST list) { return !list || (!list->next && list->text[0] == 0); }

void killcd(CATDATA *tokill) {
  if (!tokill || !tokill->cl) return;
  killcl(*tokill->cl);
  *tokill->cl = nullptr;
}

// A node holding its own copy of the len bytes at s; null when memory runs out. The
// name is a guarded block like every text handed between parts; the node itself needs
// the alignment of its pointers, which guarded blocks do not give.
static CATLIST newnode(const char *s, size_t len) {
  CATLIST node = (CATLIST)calloc(1, sizeof(tagcatlist));
  if (!node) return nullptr;
  node->text = (char *)getmem((LONG)len + 1);
  if (!node->text) {
    free(node);
    return nullptr;
  }
  memcpy(node->text, s, len);  // getmem zeroed the terminator
  node->next = nullptr;
  return node;
}

LONG getcatlistfromserver(CATDATA *cdin) {
  if (!cdin || !cdin->cl) return 0;
  int s = makeconnection();
  if (s < 0) {
    mclog("Can't get category list from server (1)");
    return 0;
  }
  Zorvikblock mdata;
  memset(&mdata, 0, sizeof mdata);
  mdata.request = REQ_CATLIST;
  mdata.category = cdin->itemtype;
  if (msend(s, &mdata) < 0) {
    mclog("Can't get category list from server (2)");
    explainnetfailure();
    soclose(s);
    return 0;
  }
  if (stoptransfer != 1 && mrecv(s, &mdata) < 0) {
    mclog("Can't get category list from server (3)");
    explainnetfailure();
    soclose(s);
    return 0;
  }
  // A stop ends the send or the receive early as if it were done: the block is not the
  // server's reply then, and the list is not fetched.
  if (stoptransfer == 1) {
    mclog("Transfer cancelled");
    soclose(s);
    return 0;
  }
  if (mdata.request != ST_OK) {
    mclog("Invalid category request");
    explainstatus(mdata.request);
    soclose(s);
    return 0;
  }
  long count = mdata.category;
  long fsize = 0;
  char *data = blockrecvdata(s, &fsize, dispcallback);
  if (!data) {
    mclog(fsize == ST_CANCELLED ? "Transfer cancelled" : "Can't get category list from server (4)");
    if (fsize != ST_CANCELLED) explainnetfailure();
    soclose(s);
    return 0;
  }
  // The names follow one another, each ended by a zero byte (the last one may lack it);
  // nothing is read past the data. A count of 0 is an empty list, kept as one empty name
  // (a list head is never empty once fetched). A reply holding fewer names than its count
  // came cut: it is not taken, so that no selection is judged against a part of the list.
  CATLIST built = nullptr, *tail = &built;
  long at = 0, names = 0;
  for (long k = 0; k == 0 || k < count; k++) {
    if (k > 0 && at >= fsize) break;
    size_t len = count > 0 ? strnlen(data + at, (size_t)(fsize - at)) : 0;
    if (count > 0 && at < fsize) names++;
    CATLIST node = newnode(data + at, len);
    if (!node) {
      // The names built so far go too: a failed fetch leaves the head empty.
      mclog(k == 0 ? "Can't get category list from server (4)" : "Can't get category list from server (5)");
      killcl(built);
      soclose(s);
      freemem(data);
      return 0;
    }
    *tail = node;
    tail = &node->next;
    at += (long)len + 1;
  }
  if (names < count) {
    mclog("Can't get category list from server (4)");
    char line[200];
    snprintf(line, sizeof line, "The server announced %ld categories but sent %ld: the list was not taken.", count,
             names);
    mclog(line);
    killcl(built);
    soclose(s);
    freemem(data);
    return 0;
  }
  if (count <= 0) {
    static const char *const kinds[] = {"", "quote", "picture", "sound"};
    char line[100];
    snprintf(line, sizeof line, "The server lists no %s categories.",
             cdin->itemtype >= 1 && cdin->itemtype <= 3 ? kinds[cdin->itemtype] : "such");
    mclog(line);
  }
  killcl(*cdin->cl);
  *cdin->cl = built;
  soclose(s);
  freemem(data);
  return 1;
}

LONG getcatlistforthis(CATDATA *cd, HWND tolock) {
  killcd(cd);
  message("Please Wait. Getting category list from server.", tolock);
  LONG result = getcatlistfromserver(cd);
  message(nullptr, tolock);
  return result;
}

void getcatlist(HWND tolock, HWND lbtofill, LONG itemtype) {
  WinSendMsg(lbtofill, LM_DELETEALL, MPVOID, MPVOID);
  CATDATA cd;
  cd.itemtype = 0;
  cd.cl = nullptr;
  setcatdatatype(&cd, itemtype);
  if (!cd.cl) {
    mclog("Internal Error: Bad request type.");
    return;
  }
  if (!*cd.cl) getcatlistforthis(&cd, tolock);
  if (!*cd.cl) {
    mclog("Unable to get category list");
    error("Unable to get category list from server. Check the address and port and try again later.");
    return;
  }
  if (catlistempty(*cd.cl)) return;  // no line: there is nothing to choose
  for (CATLIST node = *cd.cl; node; node = node->next)
    WinSendMsg(lbtofill, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(node->text));
}
