// Fetching a quote, a picture or a sound: one request to the server for a random
// entry of one of the item's selected categories, then the data, then the hand-over.
#include "ops/fetch.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/shell.h"
#include "app/yield.h"
#include "history/changed.h"
#include "history/neveragain.h"
#include "install/installpicture.h"
#include "install/installsound.h"
#include "platform/wps/wps.h"
#include "log/actlog.h"
#include "net/bulk.h"
#include "net/netcause.h"
#include "net/tcpip.h"
#include "net/zio.h"
#include "net/zorvikblock.h"
#include "platform/dos/dos.h"
#include "ops/catlist.h"
#include "ops/request.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"
#include "scheduler/pickcategory.h"
#include "settings/clientglobals.h"

// The log texts for a reply to a fetch that is not the data.
#define BUSYTEXT "The Zorvik server you're attached to is busy."
#define NOTAVAILTEXT "The Zorvik server was unable to obtain the information you requested."

void mclogrecv(LONG ret, LONG cat) {
  char line[100];
  switch (ret) {
    case ST_BUSY:
      mclog(BUSYTEXT);
      return;
    case ST_NOTAVAILABLE:
      mclog("The file requested was unavailable on the Zorvik server you attached to.");
      return;
    case ST_EMPTY:
      snprintf(line, sizeof line, "Quote Category %d is empty on the server.", (int)cat);
      break;
    case ST_EMPTYPICTURE:
      snprintf(line, sizeof line, "Picture Category %d is empty on the server.", (int)cat);
      break;
    case ST_EMPTYSOUND:
      snprintf(line, sizeof line, "Sound Category %d is empty on the server.", (int)cat);
      break;
    case ST_CANCELLED:
      mclog("Transfer Cancelled.");
      return;
    default:
      snprintf(line, sizeof line, "Unknown error from block receive: %d.", (int)ret);
      mclog(line);
      // A failed transfer has its cause kept; a status in place of the transfer is the server's.
      if (netcause() != NC_NONE) explainnetfailure();
      else explainstatus(ret);
      return;
  }
  mclog(line);
}

// The name of category cat (counted from 1) of the item's kind, as the kept list has it,
// else as the item's selection kept it (SelectNames<item>: a run from the command line
// holds no list); where neither knows it, its number and that its name is not known.
// dark: a category of the selection for a dark desktop.
static std::string categoryname(LONG item, LONG cat, bool dark = false) {
  CATDATA cd = {0, nullptr};
  setcatdatatype(&cd, configtbl[item].typegroup);
  CATLIST node = cd.cl ? *cd.cl : nullptr;
  for (LONG i = 1; node && i < cat; i++) node = node->next;
  if (node && cat >= 1 && node->text) return node->text;
  std::map<LONG, std::string> kept;
  keptcategorynames(item, &kept, dark);
  auto it = kept.find(cat - 1);
  if (it != kept.end()) return it->second;
  return "category " + std::to_string((long)cat) + ", its name not known";
}

// The request for a random entry of one of the item's selected categories. The
// connected socket with the reply in m, or -1: nothing selected (*logged 0), or the
// exchange failed (*logged 1, the socket closed).
int fetchunreached = 0;

static int fetchrequest(LONG item, int request, Zorvikblock *m, LONG *randcat, int *logged) {
  memset(m, 0, sizeof *m);
  m->request = request;
  *randcat = pickrandomcategory(item);
  *logged = 0;
  if (*randcat == -1) return -1;
  m->category = *randcat;
  int s = askserver(m);
  if (s < 0) *logged = 1;
  fetchunreached = s < 0 ? 1 : 0;
  return s;
}

// A reply other than ST_OK: its log line. emptystatus and emptytext are the
// operation's own code and text for an empty category.
static void logreply(const Zorvikblock *m, int emptystatus, const char *emptytext, LONG randcat) {
  char line[100];
  if (m->request == ST_BUSY) {
    mclog(BUSYTEXT);
  } else if (m->request == ST_NOTAVAILABLE) {
    mclog(NOTAVAILTEXT);
  } else if (m->request == emptystatus) {
    snprintf(line, sizeof line, emptytext, (int)randcat);
    mclog(line);
  } else {
    mclog2("Error from server ", m->request);
    explainstatus(m->request);
  }
}

// A fetch's result when the content the server sent is on the never-again list: nothing
// of it was installed, and the fetch is made again.
#define FETCH_REFUSED 2

// Runs the item's fetch, and again while it brings content on the never-again list,
// NEVERAGAIN_TRIES times in all; then the content shown now stays (1).
static LONG fetchnotrefused(LONG item, LONG (*once)(LONG item, int attempt)) {
  for (int attempt = 1;; attempt++) {
    LONG rc = once(item, attempt);
    if (rc != FETCH_REFUSED) return rc;
    if (attempt >= NEVERAGAIN_TRIES || stoptransfer == 1 || quitnow == 1) {
      neveragaingaveup(item, attempt);
      return 1;
    }
  }
}

struct QuoteCheck {
  LONG item;
  int attempt;
};

static bool refusequote(const char *text, void *arg) {
  const QuoteCheck *q = (const QuoteCheck *)arg;
  std::string hash;
  return neveragainrefused(q->item, nullptr, text, q->attempt, &hash);
}

static LONG tripquoteonce(LONG item, int attempt) {
  Zorvikblock mdata;
  LONG randcat;
  int logged;
  int s = fetchrequest(item, REQ_QUOTE, &mdata, &randcat, &logged);
  if (s < 0) return logged ? 1 : -1;
  LONG rc = 1;
  if (mdata.request == ST_OK) {
    QuoteCheck check = {item, attempt};
    rc = recvpanetext(s, "The Zorvik server was unable to deliver the information you requested.",
                      "New Quote Available.", refusequote, &check);
    if (rc == RECV_REFUSED) rc = FETCH_REFUSED;
    if (rc == 0) {
      HWND pane = WinWindowFromID(hwndMain, IDW_QUOTE);
      std::string text((size_t)WinQueryWindowTextLength(pane) + 1, '\0');
      text.resize((size_t)WinQueryWindowText(pane, (LONG)text.size(), text.data()));
      itemchanged(item, nullptr, text.c_str(), categoryname(item, randcat).c_str());
    }
  } else {
    logreply(&mdata, ST_EMPTY, "Quote Category %d is empty on the server.", randcat);
  }
  soclose(s);
  return rc;
}

LONG tripquote(LONG item) { return fetchnotrefused(item, tripquoteonce); }

// The picture after a ST_OK reply: its info block (read into *info), then the file. 0 or
// the transfer's result.
static long recvpicture(int s, const char *filename, Zorvikblock *info) {
  // When the info block cannot be read the connection is gone: the transfer's receive
  // error is logged at once, rather than after a second minute of waiting for the
  // transfer (a quit still takes the transfer's way).
  memset(info, 0, sizeof *info);
  if (mrecv(s, info) < 0 && quitnow != 1) return ST_RECVERROR;
  statwndon();
  long ret = blockrecvfile(s, filename, dispcallback);
  statwndoff();
  return ret;
}

// The line for an installer's result other than success.
static void loginstallresult(LONG r) {
  if (r == INSTALL_FILEONLY) {
    mclog("New background picture available, you may have to change the desktop background settings "
          "yourself.");
  } else {
    char line[100];
    snprintf(line, sizeof line, "Error installing new picture file. Error %d", (int)r);
    mclog(line);
  }
}

// One picture of category cat into filename (the server asked, the file received), the
// failures logged; a picture on the never-again list is asked for again, a few times at
// most. True when one came (*hash: its mark for the never-again list).
static bool fetchpicture(LONG item, LONG cat, const char *filename, std::string *hash) {
  for (int attempt = 1; attempt <= NEVERAGAIN_TRIES; attempt++) {
    Zorvikblock mdata, info;
    memset(&mdata, 0, sizeof mdata);
    mdata.request = REQ_PICTURE;
    mdata.category = cat;
    int s = askserver(&mdata);
    if (s < 0) return false;
    fetchunreached = 0;
    bool ok = false, refused = false;
    if (mdata.request == ST_OK) {
      long ret = recvpicture(s, filename, &info);
      if (ret != 0) {
        mclogrecv(ret, cat);
      } else if (neveragainrefused(item, DosHostPath(filename).c_str(), nullptr, attempt, hash)) {
        DosDelete(filename);
        refused = true;
      } else {
        ok = true;
      }
    } else {
      logreply(&mdata, ST_EMPTYPICTURE, "Picture category %d is empty on the server.", cat);
    }
    soclose(s);
    if (!refused) return ok;
    if (attempt == NEVERAGAIN_TRIES) neveragaingaveup(item, attempt);
    if (stoptransfer == 1 || quitnow == 1) break;
  }
  return false;
}

// The user stopped the transfer, or the program ends: no more pictures.
static bool stopped() { return stoptransfer == 1 || quitnow == 1; }

static const char NODARKPICTURE[] = "No new background picture for a dark desktop: the one kept for it stays.";

// One picture for each monitor, each from a category of the selection, none repeated
// while the selection has enough; with a selection for a dark desktop a second one for
// each monitor from that. A monitor whose fetch fails keeps its picture and gets a line;
// the trigger succeeds when any monitor got a new one.
static LONG tripbackgroundpermonitor(LONG item, const std::vector<WpsMonitor> &monitors) {
  std::vector<LONG> cats = pickcategories(item, monitors.size());
  if (cats.empty()) return -1;
  std::vector<LONG> darkcats = pickcategories(item, monitors.size(), true);
  bool pair = !darkcats.empty();
  char filename[200];
  snprintf(filename, sizeof filename, "%simport.bin", DIRECTORY);
  size_t fetched = 0;
  std::vector<bool> got(monitors.size()), gotdark(monitors.size());
  fetchunreached = 1;
  for (size_t i = 0; i < monitors.size(); i++) {
    bool ok = false;
    for (bool dark : {false, true}) {
      if (dark && (!pair || stopped())) break;
      std::string hash;
      if (!fetchpicture(item, dark ? darkcats[i] : cats[i], filename, &hash)) {
        if (dark && !stopped()) mclog(NODARKPICTURE);
        continue;
      }
      LONG r = convertmonitorpicture(filename, monitors[i], dark);
      if (r == 0) {
        ok = ok || !dark;
        if (dark) gotdark[i] = true;
        neveragainsource(item, hash, DosHostPath(monitorpicture(monitors[i], dark).c_str()));
      } else {
        loginstallresult(r);
      }
    }
    if (ok) {
      fetched++;
      got[i] = true;
    } else {
      char line[160];
      snprintf(line, sizeof line, "No new background picture for monitor %.60s: it keeps the one it had.",
               monitors[i].name.c_str());
      mclog(line);
    }
    if (stopped()) break;  // the user stopped it: not the others either
  }
  if (fetched == 0) return 1;
  LONG r = installmonitorpictures(monitors, pair);
  if (r == 0) {
    mclog("New background picture has been loaded.");
    // Every monitor's picture shown now (the dark desktop's where it has them) goes into
    // the history, those it kept too, so that going back puts each monitor's back.
    bool dark = pair && darkscheme();
    std::vector<HistoryMonitorFile> files;
    for (size_t i = 0; i < monitors.size(); i++) {
      std::string kept = monitorpicture(monitors[i], dark);
      if (kept.empty()) continue;  // it shows another's
      bool came = dark ? gotdark[i] : got[i];
      files.push_back({monitors[i].name, DosHostPath(kept.c_str()),
                       came ? categoryname(item, dark ? darkcats[i] : cats[i], dark) : ""});
    }
    itemchangedmonitors(item, files);
    return 0;
  }
  loginstallresult(r);
  return 1;
}

static LONG tripbackgroundonce(LONG item, int attempt) {
  char filename[200];
  snprintf(filename, sizeof filename, "%simport.bin", DIRECTORY);
  Zorvikblock mdata;
  LONG randcat;
  int logged;
  int s = fetchrequest(item, REQ_PICTURE, &mdata, &randcat, &logged);
  if (s < 0) return logged ? 1 : -1;
  LONG rc = 1;
  if (mdata.request == ST_OK) {
    Zorvikblock mb;
    long ret = recvpicture(s, filename, &mb);
    std::string hash;
    if (ret != 0) {
      mclogrecv(ret, randcat);
    } else if (neveragainrefused(item, DosHostPath(filename).c_str(), nullptr, attempt, &hash)) {
      DosDelete(filename);
      rc = FETCH_REFUSED;
    } else {
      LONG r = installpicturefile(item, filename, mb.request);
      if (r == 0 || r == INSTALL_FILEONLY) neveragainsource(item, hash, DosHostPath(filename));
      if (r == 0) {
        mclog("New background picture has been loaded.");
        itemchanged(item, DosHostPath(filename).c_str(), nullptr, categoryname(item, randcat).c_str());
        rc = 0;
      } else {
        loginstallresult(r);
      }
    }
  } else {
    logreply(&mdata, ST_EMPTYPICTURE, "Picture category %d is empty on the server.", randcat);
  }
  soclose(s);
  return rc;
}

// A picture for each scheme, the light one from the item's selection and the dark one
// from its selection for a dark desktop, kept both and shown as the desktop takes them. A
// dark picture that does not come leaves the one kept before (or the light one) for it.
static LONG tripbackgroundpair(LONG item, LONG darkcat) {
  LONG cat = pickrandomcategory(item);
  if (cat == -1) return -1;
  char filename[200];
  fetchunreached = 1;
  bool came[2] = {false, false};
  for (bool dark : {false, true}) {
    if (dark && stopped()) break;
    // The keeping names the file after the picture: each fetch starts from import.bin.
    snprintf(filename, sizeof filename, "%simport.bin", DIRECTORY);
    std::string hash;
    if (!fetchpicture(item, dark ? darkcat : cat, filename, &hash)) {
      if (dark && !stopped()) mclog(NODARKPICTURE);
      continue;
    }
    LONG r = keeppicturefile(item, filename, dark);
    if (r == 0) {
      came[dark] = true;
      neveragainsource(item, hash, DosHostPath(filename));
    } else {
      loginstallresult(r);
    }
  }
  if (!came[0] && !came[1]) return 1;
  LONG r = showpicturepair(item);
  if (r != 0) {
    loginstallresult(r);
    return 1;
  }
  mclog("New background picture has been loaded.");
  bool shown = darkscheme() && came[1];  // the dark desktop's picture is the one shown now
  itemchanged(item, currentpicture(item).c_str(), nullptr,
              categoryname(item, shown ? darkcat : cat, shown).c_str());
  return 0;
}

LONG tripbackground(LONG item) {
  std::vector<WpsMonitor> monitors = WpsMonitors();
  if (backgroundpermonitor(monitors.size()) && !monitors.empty()) return tripbackgroundpermonitor(item, monitors);
  LONG darkcat = pickrandomcategory(item, true);
  if (darkcat != -1) return tripbackgroundpair(item, darkcat);
  return fetchnotrefused(item, tripbackgroundonce);
}

static LONG tripsoundonce(LONG item, int attempt) {
  char filename[200];
  snprintf(filename, sizeof filename, "%simport.bin", DIRECTORY);
  Zorvikblock mdata;
  LONG randcat;
  int logged;
  int s = fetchrequest(item, REQ_SOUND, &mdata, &randcat, &logged);
  if (s < 0) return logged ? 1 : -1;
  LONG rc = 1;
  if (mdata.request == ST_OK) {
    statwndon();
    long ret = blockrecvfile(s, filename, dispcallback);
    statwndoff();
    std::string hash;
    if (ret != 0) {
      mclogrecv(ret, randcat);
    } else if (neveragainrefused(item, DosHostPath(filename).c_str(), nullptr, attempt, &hash)) {
      DosDelete(filename);
      rc = FETCH_REFUSED;
    } else {
      LONG r = installsoundfile(item, filename);
      char line[200];
      if (r == 0) {
        snprintf(line, sizeof line, "New sound available for %s", configtbl[item].displayname);
        rc = 0;
      } else if (r == INSTALL_FILEONLY) {
        snprintf(line, sizeof line, "New sound available for %s, you may have to change the sound settings yourself.",
                 configtbl[item].displayname);
      } else {
        snprintf(line, sizeof line, "Error installing new sound file. Error %d", (int)r);
      }
      mclog(line);
      if (r == 0) itemchanged(item, DosHostPath(filename).c_str(), nullptr, categoryname(item, randcat).c_str());
    }
  } else {
    logreply(&mdata, ST_EMPTYSOUND, "Sound category %d is empty on the server.", randcat);
  }
  soclose(s);
  return rc;
}

LONG tripsound(LONG item) { return fetchnotrefused(item, tripsoundonce); }
