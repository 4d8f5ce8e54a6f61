#include "app/desktopsession.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/control.h"
#include "app/mainwnd.h"
#include "app/netreturn.h"
#include "app/shell.h"
#include "app/yield.h"
#include "install/installpicture.h"
#include "platform/session/session.h"
#include "platform/text/utf8.h"
#include "resources/icon/zorvik_icon.xpm"
#include "log/actlog.h"
#include "log/diaglog.h"
#include "resources/ids.h"
#include "scheduler/itemtable.h"
#include "scheduler/pass.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

namespace {

// The tray menu's entries; their ids are the main window's own commands, Show/Hide and
// the steps back through the history aside.
const int TRAY_SHOWHIDE = 1;
const int TRAY_PREVIOUSPICTURE = 2;
const int TRAY_PREVIOUSQUOTE = 3;

bool notifying = false;
// A failed fetch is told once for each kind (quote, picture, sound) until one succeeds.
bool failuretold[5] = {false, false, false, false, false};

bool windowaway() {
  if (mclogecho) return true;  // headless: no window to look at
  ULONG style = WinQueryWindowULong(hwndMainFrame, QWL_STYLE);
  return !WinIsWindowVisible(hwndMainFrame) || (style & WS_MINIMIZED) != 0;
}

// The key's value, trimmed; def when missing.
std::string setting(const char *key, const char *def) {
  char v[40] = "";
  if (!Read_Config(v, sizeof v, key, CONFIGFILE)) return def;
  trim(v);
  return v;
}

// The last line of the activity list, without its time stamp.
std::string lastlogline() {
  HWND list = WinWindowFromID(hwndMain, IDW_LOG);
  SHORT n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
  if (n <= 0) return "";
  char line[256] = "";
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(n - 1, sizeof line), MPFROMP(line));
  const char *tab = strchr(line, '\t');
  return tab ? tab + 1 : line;
}

// The quote pane's text as a notification shows it (UTF-8), cut to a notification's
// length at a word, else at a character.
std::string quotetext() {
  char text[2048] = "";
  WinQueryWindowText(WinWindowFromID(hwndMain, IDW_QUOTE), sizeof text, text);
  std::string s = hosttext::shown(text);
  const size_t most = 300;
  if (s.size() > most) {
    size_t end = hosttext::fitLength(s.data(), s.size(), most);
    size_t cut = s.rfind(' ', end);
    s = s.substr(0, cut == std::string::npos || cut < most / 2 ? end : cut) + "…";
  }
  return s;
}

void onwake(void *) { WinPostMsg(hwndMain, WM_WAKE, MPVOID, MPVOID); }

void onactivate(void *) { WinPostMsg(hwndMain, WM_TRAYTOGGLE, MPVOID, MPVOID); }

void onscheme(void *) { WinPostMsg(hwndMain, WM_SCHEMECHANGED, MPVOID, MPVOID); }

// The first row of the item table with content of kind.
LONG itemofkind(LONG kind) {
  for (LONG lp = 0; configtbl[lp].itemname != nullptr; lp++) {
    if (configtbl[lp].typegroup == kind) return lp;
  }
  return -1;
}

}  // namespace

// Previous Picture, Previous Quote: as --previous does, unless a fetch or a command is
// under way (the menu is served during its network waits too). Carried out from the
// queue, not inside the bus's callback, so the bus is never held while it runs.
void sessionprevious(LONG kind) {
  LONG item = itemofkind(kind);
  if (item < 0) return;
  if (handlingtimer(3) != 0) {
    mclog("A fetch is under way: try the step back again when it has ended.");
    return;
  }
  handlingtimer(1);
  previousitem(item);
  handlingtimer(0);
}

namespace {

void onmenu(void *, int id) {
  if (id == TRAY_PREVIOUSPICTURE || id == TRAY_PREVIOUSQUOTE) {
    LONG kind = id == TRAY_PREVIOUSPICTURE ? KIND_PICTURE : KIND_QUOTE;
    WinPostMsg(hwndMain, WM_TRAYPREVIOUS, MPFROMLONG(kind), MPVOID);
    return;
  }
  if (id == TRAY_SHOWHIDE) {
    WinPostMsg(hwndMain, WM_TRAYTOGGLE, MPVOID, MPVOID);
    return;
  }
  if (id == IDM_FILE_EXIT) exitrequested = 1;
  WinPostMsg(hwndMain, WM_COMMAND, MPFROMSHORT(id), MPVOID);
}

// The program's icon as ARGB pixels (the XPM's "None" is transparent).
void iconpixels(SesTrayItem *item) {
  const char *const *xpm = zorvik_icon_xpm;
  int w = 0, h = 0, colours = 0, cpp = 0;
  if (sscanf(xpm[0], "%d %d %d %d", &w, &h, &colours, &cpp) != 4 || cpp != 1 || w <= 0 || h <= 0) return;
  uint32_t table[256] = {};
  for (int i = 1; i <= colours; i++) {
    const char *c = strstr(xpm[i] + 1, "c ");
    unsigned rgb = 0;
    if (c && sscanf(c + 2, "#%6x", &rgb) == 1) table[(unsigned char)xpm[i][0]] = 0xFF000000u | rgb;
  }
  item->iconWidth = w;
  item->iconHeight = h;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) item->iconArgb.push_back(table[(unsigned char)xpm[1 + colours + y][x]]);
}

}  // namespace

int exitrequested = 0;

void sessionstart() {
  SesInitialize(hab, onwake, nullptr);
  SesSetDiagnostic(notelog);
  SesOnSchemeChange(onscheme, nullptr);
  itemtriggered = sessionitemdone;
  mclogafter = sessionlogline;
  netreturnstart();
  notifying = setting("Notify", "1") != "0";
  SesTrayItem item;
  item.id = "zorvik";
  item.title = "Zorvik";
  item.iconName = "zorvik";
  iconpixels(&item);
  item.menu = {{IDM_GETNEWQUOTE, "Get New Quote"},
               {TRAY_PREVIOUSQUOTE, "Previous Quote"},
               {TRAY_PREVIOUSPICTURE, "Previous Picture"},
               {IDM_FILE_CONFIGURE, "Configure Zorvik…"},
               {TRAY_SHOWHIDE, "Show/Hide"},
               {IDM_FILE_EXIT, "Exit"}};
  item.onActivate = onactivate;
  item.onMenu = onmenu;
  SesTrayShow(item);
  SesTraySetToolTip(lastlogline());
  // The commands of runs of their own (zorvik --trigger ITEM, ...) and of scripts.
  controlstart();
}

void sessionstartpass() {
  // The pass waits at most a second for the answers of NetworkManager and the power
  // profiles daemon.
  SesSetDiagnostic(notelog);  // before: the portal's answer is read there
  SesInitializeOnce(hab, 1000);
  backgroundscheme(SesPrefersDark() == TRUE, false);
  itemtriggered = sessionitemdone;
  notifying = setting("Notify", "1") != "0";
}

void sessionstarttrigger() {
  SesSetDiagnostic(notelog);  // before: the portal's answer is read there
  SesInitializeScheme(hab, 1000);
  backgroundscheme(SesPrefersDark() == TRUE, false);
}

void sessionstop() {
  controlstop();
  netreturnstop();
  itemtriggered = nullptr;
  mclogafter = nullptr;
  SesTerminate();
}

void sessionquotedone(LONG rc) {
  for (LONG lp = 0; configtbl[lp].itemname != nullptr; lp++) {
    if (configtbl[lp].typegroup == KIND_QUOTE) {
      sessionitemdone(lp, rc);
      return;
    }
  }
}

void sessionitemdone(LONG item, LONG rc) {
  netreturnitemdone(item, rc);
  LONG kind = configtbl[item].typegroup;
  if (kind < 0 || kind > 4) return;
  if (rc == 0) failuretold[kind] = false;
  if (!notifying || !windowaway()) return;
  if (rc == 0 && kind == KIND_QUOTE) {
    SesNotify("Zorvik", quotetext(), "");
  } else if (rc == 0 && kind == KIND_PICTURE) {
    SesNotify("Zorvik", "New background picture has been loaded.", currentpicture(item));
  } else if (rc == 1 && !failuretold[kind]) {
    failuretold[kind] = true;
    SesNotify("Zorvik", std::string(configtbl[item].displayname) + " could not be fetched: " + lastlogline(), "");
  }
}

BOOL sessionclosetotray() {
  if (exitrequested || WinSignalReceived()) return FALSE;
  return SesTrayPresent() && setting("CloseToTray", "0") == "1" ? TRUE : FALSE;
}

void sessiontogglewindow() {
  ULONG style = WinQueryWindowULong(hwndMainFrame, QWL_STYLE);
  if (WinIsWindowVisible(hwndMainFrame) && !(style & WS_MINIMIZED)) {
    WinShowWindow(hwndMainFrame, FALSE);
  } else {
    WinSetWindowPos(hwndMainFrame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_RESTORE | SWP_ACTIVATE | SWP_ZORDER);
  }
}

void sessionlogline(const char *line) { SesTraySetToolTip(line ? line : ""); }

void sessionschemechanged() { backgroundscheme(SesPrefersDark() == TRUE, true); }
