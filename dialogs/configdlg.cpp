// The configuration dialog.
#include "dialogs/configdlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/yield.h"
#include "log/actlog.h"
#include "ops/catlist.h"
#include "ops/contrib.h"
#include "platform/text/utf8.h"
#include "resources/ids.h"
#include "scheduler/calendar.h"
#include "scheduler/itemtable.h"
#include "scheduler/pass.h"
#include "scheduler/pickcategory.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/port.h"
#include "settings/routines.h"

LONG initting = 0;

namespace {

// The spin buttons of the interval and of the daily window, with their upper limits.
const struct {
  ULONG id;
  LONG upper;
} spins[] = {{IDC_DAYS, 365},      {IDC_HOURS, 23},   {IDC_MINUTES, 59},  {IDC_STARTHOUR, 23},
               {IDC_STARTMINUTE, 59}, {IDC_ENDHOUR, 23}, {IDC_ENDMINUTE, 59}};

LONG selectedrow(HWND hDlg) { return WinQueryLboxSelectedItem(WinWindowFromID(hDlg, IDC_ITEMS)); }

// True while the category list shows the dark desktop's selection: the box "For a dark
// desktop" is there (the Background item's) and ticked.
bool darkshown(HWND hDlg) {
  HWND box = WinWindowFromID(hDlg, IDC_DARK);
  return WinIsWindowVisible(box) && WinQueryButtonCheckstate(hDlg, IDC_DARK) == 1;
}

// The item's name as the user is told about a selection of it.
std::string selectionname(LONG row, bool dark) {
  std::string name = configtbl[row].displayname;
  return dark ? name + " (for a dark desktop)" : name;
}

void itemkey(char *key, size_t size, const char *prefix, LONG row) {
  snprintf(key, size, "%s%s", prefix, configtbl[row].itemname);
}

LONG spinvalue(HWND hDlg, ULONG id) {
  LONG v = 0;
  WinSendDlgItemMsg(hDlg, id, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
  return v;
}

void setspin(HWND hDlg, ULONG id, LONG value) {
  WinSendDlgItemMsg(hDlg, id, SPBM_SETCURRENTVALUE, MPFROMLONG(value), MPVOID);
}

// A setting of the item through val; 0 when missing.
LONG itemvalue(const char *prefix, LONG row) {
  char key[60], value[20] = "0";
  itemkey(key, sizeof key, prefix, row);
  Read_Config(value, sizeof value, key, CONFIGFILE);
  return val(value);
}

void writeitemvalue(const char *prefix, LONG row, LONG value) {
  char key[60], text[20];
  itemkey(key, sizeof key, prefix, row);
  snprintf(text, sizeof text, "%d", (int)value);
  Write_Config(key, text, CONFIGFILE);
}

// True when w is hDlg or lies inside it.
bool indialog(HWND hDlg, HWND w) {
  for (; w && w != HWND_DESKTOP; w = WinQueryWindow(w, QW_PARENT))
    if (w == hDlg) return true;
  return false;
}

// Stores the value of control `left` of the dialog, as when the focus leaves it.
void storecontrol(HWND hDlg, HWND left) {
  if (!left || WinQueryWindow(left, QW_PARENT) != hDlg) return;
  switch (WinQueryWindowUShort(left, QWS_ID)) {
    case IDC_CATEGORIES: {
      LONG row = selectedrow(hDlg);
      if (row == LIT_NONE)
        error("You must select an item first.");
      else
        saveselections(hDlg, row);
      savespins(hDlg);
      break;
    }
    case IDC_DAYS:
    case IDC_HOURS:
    case IDC_MINUTES:
      savespins(hDlg);
      break;
    case IDC_STARTHOUR:
    case IDC_STARTMINUTE:
    case IDC_ENDHOUR:
    case IDC_ENDMINUTE:
      savest(hDlg);
      break;
    case IDC_ENABLESTART:
      savest(hDlg);
      fixgrey(hDlg);
      break;
    case IDC_SERVER:
      // The field takes no more than MSERVERID holds.
      WinQueryDlgItemText(hDlg, IDC_SERVER, sizeof MSERVERID, MSERVERID);
      trim(MSERVERID);
      Write_Config("MSERVERID", MSERVERID, CONFIGFILE);
      break;
    case IDC_PORT: {
      // A text that is no port is not stored: the setting keeps the port it had.
      char text[64];
      WinQueryDlgItemText(hDlg, IDC_PORT, sizeof text, text);
      trim(text);
      if (portnumber(text) == 0) {
        char line[200];
        portrefusal(line, sizeof line, text);
        mclog(line);
        break;
      }
      strcopy(PORT, sizeof PORT, text);
      Write_Config("PORT", PORT, CONFIGFILE);
      break;
    }
    default:
      break;
  }
}

// The text of list item p as the program shows it (the server's bytes by the text rule).
std::string itemtext(HWND list, LONG p) {
  LONG len = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(p), MPVOID));
  std::vector<char> name((size_t)(len > 0 ? len : 0) + 1, '\0');
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(p, name.size()), MPFROMP(name.data()));
  return hosttext::shown(name.data());
}

// Tells the user which selected categories did not fit the stored text.
void reportunstored(HWND list, LONG row, bool dark, LONG first, LONG count) {
  std::string names;
  LONG p = first - 1;
  for (LONG shown = 0; (p = WinQueryLboxSelectedItem(list, (SHORT)p)) != LIT_NONE; shown++) {
    std::string entry = std::string(shown ? ", " : "") + "\"" + hosttext::fit(itemtext(list, p), 59) + "\"";
    if (names.size() + entry.size() >= 300 - 5) {
      names += ", ...";
      break;
    }
    names += entry;
  }
  char text[500];
  snprintf(text, sizeof text,
           "Too many categories are selected for %s: %ld of them could not be stored and will not be used. "
           "Not stored: %s",
           selectionname(row, dark).c_str(), (long)count, names.c_str());
  error(text);
}

// Stores positions (ascending) as the item's selection, as many whole numbers as the
// settings file holds; the number stored.
size_t storepositions(LONG row, bool dark, const std::vector<LONG> &positions) {
  std::string key = selectionkey("Select", row, dark);
  size_t room = configvalueroom(key.c_str());
  std::string text;
  size_t stored = 0;
  for (LONG p : positions) {
    // Built in two steps: GCC 12's -O3 takes "" + a string for an overlapping copy (-Wrestrict).
    std::string num = text.empty() ? "" : " ";
    num += std::to_string(p);
    if (text.size() + num.size() > room) break;  // whole numbers or none
    text += num;
    stored++;
  }
  Write_Config(key.c_str(), text.c_str(), CONFIGFILE);
  return stored;
}

// A name that can be kept: not empty, no "/" (the separator) and no control character
// (a line of the settings file holds none).
bool keepablename(const std::string &name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  return true;
}

// Names the user was told are not kept, once each per run.
std::set<std::pair<LONG, std::string>> toldunnamed;

void storenames(HWND list, LONG row, bool dark, const std::vector<LONG> &positions) {
  std::vector<std::string> parts(1);
  char key[60];
  selectnameskey(key, sizeof key, 1, row, dark);
  LONG count = WinQueryLboxCount(list);
  for (LONG p : positions) {
    if (p >= count) continue;
    std::string name = itemtext(list, p);
    if (!keepablename(name)) {
      if (toldunnamed.insert({row, name}).second) {
        char line[200];
        snprintf(line, sizeof line,
                 "Category \"%s\" of %s is stored without its name, which holds \"/\" or a control character: "
                 "should the server's list change, it stays at its position.",
                 hosttext::fit(name, 60).c_str(), selectionname(row, dark).c_str());
        mclog(line);
      }
      continue;
    }
    std::string entry = std::to_string(p) + ":" + name;
    selectnameskey(key, sizeof key, (int)parts.size(), row, dark);
    if (parts.back().size() + 1 + entry.size() > configvalueroom(key) && !parts.back().empty()) {
      parts.emplace_back();
      selectnameskey(key, sizeof key, (int)parts.size(), row, dark);
    }
    parts.back() += (parts.back().empty() ? "" : "/") + entry;
  }
  for (size_t k = 0; k < parts.size(); k++) {
    selectnameskey(key, sizeof key, (int)k + 1, row, dark);
    Write_Config(key, parts[k].c_str(), CONFIGFILE);
  }
  // Parts left from a longer selection are emptied.
  for (int k = (int)parts.size() + 1;; k++) {
    char old[2] = "";
    selectnameskey(key, sizeof key, k, row, dark);
    if (!Read_Config(old, sizeof old, key, CONFIGFILE) || old[0] == 0) break;
    Write_Config(key, "", CONFIGFILE);
  }
}

// Follows the server's list: a stored position whose kept name now stands elsewhere in
// list moves there, and one whose name is gone from the list leaves the selection;
// the activity list says so and both keys are stored again. Positions without a kept
// name (stored by hand, or before names were kept) stay as they are.
void followrenumbering(HWND list, LONG row, bool dark, std::vector<LONG> *positions) {
  std::map<LONG, std::string> names;
  bool kept = keptcategorynames(row, &names, dark);
  LONG count = WinQueryLboxCount(list);
  std::vector<std::string> texts;
  for (LONG q = 0; q < count; q++) texts.push_back(itemtext(list, q));
  std::vector<LONG> now;
  bool changed = false;
  for (LONG p : *positions) {
    auto it = names.find(p);
    if (it == names.end() || (p < count && texts[(size_t)p] == it->second)) {
      now.push_back(p);
      continue;
    }
    LONG q = (LONG)(std::find(texts.begin(), texts.end(), it->second) - texts.begin());
    char line[200];
    snprintf(line, sizeof line,
             q < count ? "Category \"%s\" of %s has moved in the server's list: selected at its new place."
                       : "Category \"%s\" of %s is no longer on the server: taken out of the selection.",
             hosttext::fit(it->second, 60).c_str(), selectionname(row, dark).c_str());
    mclog(line);
    if (q < count) now.push_back(q);
    changed = true;
  }
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  if (changed) now.resize(storepositions(row, dark, now));
  if (!kept || changed) storenames(list, row, dark, now);
  *positions = now;
}

}  // namespace

void fixgrey(HWND hwnd) {
  BOOL on = WinQueryButtonCheckstate(hwnd, IDC_ENABLESTART) == 1;
  for (ULONG id : {421u, 425u, 430u, 431u}) WinEnableControl(hwnd, id, on);
}

void loadselections(HWND hDlg, LONG row) {
  bool dark = darkshown(hDlg);
  char present[2];
  HWND list = WinWindowFromID(hDlg, IDC_CATEGORIES);
  // Without the key nothing is selected (the list may show the other scheme's selection).
  std::vector<LONG> positions;
  if (Read_Config(present, sizeof present, selectionkey("Select", row, dark).c_str(), CONFIGFILE)) {
    positions = selectedpositions(row, dark);
    if (WinQueryLboxCount(list) > 0) followrenumbering(list, row, dark, &positions);
  }
  initting = 1;
  LONG count = WinQueryLboxCount(list);
  for (LONG p = 0; p < count; p++) {
    BOOL on = std::find(positions.begin(), positions.end(), p) != positions.end();
    WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(p), MPFROMSHORT(on));
  }
  initting = 0;
}

void saveselections(HWND hDlg, LONG row) {
  if (initting == 1) return;
  HWND list = WinWindowFromID(hDlg, IDC_CATEGORIES);
  if (WinQueryLboxCount(list) == 0) return;
  std::vector<LONG> positions;
  for (LONG p = LIT_FIRST; (p = WinQueryLboxSelectedItem(list, (SHORT)p)) != LIT_NONE;) positions.push_back(p);
  bool dark = darkshown(hDlg);
  size_t stored = storepositions(row, dark, positions);
  storenames(list, row, dark, std::vector<LONG>(positions.begin(), positions.begin() + (long)stored));
  if (stored < positions.size())
    reportunstored(list, row, dark, positions[stored], (LONG)(positions.size() - stored));
}

void savespins(HWND hDlg) {
  if (initting == 1) return;
  LONG row = selectedrow(hDlg);
  if (row == LIT_NONE) return;
  LONG days = spinvalue(hDlg, IDC_DAYS), hours = spinvalue(hDlg, IDC_HOURS), minutes = spinvalue(hDlg, IDC_MINUTES);
  // Never more often than every ten minutes; the spin keeps showing what was chosen.
  if (days == 0 && hours == 0 && minutes < 10) minutes = 10;
  char key[60], text[20];
  itemkey(key, sizeof key, "Interval", row);
  threetostring(text, sizeof text, (int)days, (int)hours, (int)minutes);
  Write_Config(key, text, CONFIGFILE);
}

void savest(HWND hDlg) {
  if (initting == 1) return;
  LONG row = selectedrow(hDlg);
  if (row == LIT_NONE) return;
  LONG starth = spinvalue(hDlg, IDC_STARTHOUR), startm = spinvalue(hDlg, IDC_STARTMINUTE);
  LONG endh = spinvalue(hDlg, IDC_ENDHOUR), endm = spinvalue(hDlg, IDC_ENDMINUTE);
  LONG enabled = WinQueryButtonCheckstate(hDlg, IDC_ENABLESTART);
  writeitemvalue("Starth", row, starth);
  writeitemvalue("Startm", row, startm);
  writeitemvalue("Endh", row, endh);
  writeitemvalue("Endm", row, endm);
  writeitemvalue("Enablest", row, enabled);
}

void loadupforthisleftitem(HWND hDlg) {
  LONG row = selectedrow(hDlg);
  if (row == LIT_NONE) return;
  // The Background item has a second selection, for a dark desktop.
  WinShowWindow(WinWindowFromID(hDlg, IDC_DARK), configtbl[row].typegroup == KIND_PICTURE);
  getcatlist(hDlg, WinWindowFromID(hDlg, IDC_CATEGORIES), configtbl[row].typegroup);
  loadselections(hDlg, row);
  int days = 1, hours = 0, minutes = 0;
  char key[60], text[20];
  itemkey(key, sizeof key, "Interval", row);
  if (Read_Config(text, sizeof text, key, CONFIGFILE)) stringto3(text, &days, &hours, &minutes);
  LONG starth = itemvalue("Starth", row), startm = itemvalue("Startm", row);
  LONG endh = itemvalue("Endh", row), endm = itemvalue("Endm", row);
  LONG enabled = itemvalue("Enablest", row);
  initting = 1;
  setspin(hDlg, IDC_DAYS, days);
  setspin(hDlg, IDC_HOURS, hours);
  setspin(hDlg, IDC_MINUTES, minutes);
  setspin(hDlg, IDC_STARTHOUR, starth);
  setspin(hDlg, IDC_STARTMINUTE, startm);
  setspin(hDlg, IDC_ENDHOUR, endh);
  setspin(hDlg, IDC_ENDMINUTE, endm);
  WinCheckButton(hDlg, IDC_ENABLESTART, enabled == 1 ? 1 : 0);
  fixgrey(hDlg);
  initting = 0;
}

MRESULT ConfigDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      initting = 1;
      HWND items = WinWindowFromID(hwndDlg, IDC_ITEMS);
      for (LONG row = 0; configtbl[row].itemname; row++)
        WinSendMsg(items, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(configtbl[row].displayname));
      // The fields take no more than the texts they are stored in hold.
      WinSendDlgItemMsg(hwndDlg, IDC_SERVER, EM_SETTEXTLIMIT, MPFROMSHORT(sizeof MSERVERID - 1), MPVOID);
      WinSendDlgItemMsg(hwndDlg, IDC_PORT, EM_SETTEXTLIMIT, MPFROMSHORT(sizeof PORT - 1), MPVOID);
      WinSetDlgItemText(hwndDlg, IDC_SERVER, MSERVERID);
      WinSetDlgItemText(hwndDlg, IDC_PORT, PORT);
      for (const auto &s : spins)
        WinSendDlgItemMsg(hwndDlg, s.id, SPBM_SETLIMITS, MPFROMLONG(s.upper), MPFROMLONG(0));
      fixgrey(hwndDlg);
      initting = 0;
      return MRFROMLONG(FALSE);
    }
    case WM_CONTROL: {
      USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (id == IDC_ITEMS && code == LN_SELECT) {
        // Another item starts with its (light) selection.
        WinCheckButton(hwndDlg, IDC_DARK, 0);
        loadupforthisleftitem(hwndDlg);
      }
      if (id == IDC_ENABLESTART) fixgrey(hwndDlg);
      // The list was stored as it was left (the focus came to the box first): it now
      // shows the other selection.
      if (id == IDC_DARK && selectedrow(hwndDlg) != LIT_NONE) loadselections(hwndDlg, selectedrow(hwndDlg));
      return MRVOID;
    }
    case WM_FOCUSCHANGE: {
      MRESULT r = WinDefDlgProc(hwndDlg, msg, mp1, mp2);
      HWND left = HWNDFROMMP(mp1), gained = HWNDFROMMP(mp2);
      if (indialog(hwndDlg, gained)) storecontrol(hwndDlg, left);
      return r;
    }
    case WM_COMMAND: {
      LONG row = selectedrow(hwndDlg);
      switch (SHORT1FROMMP(mp1)) {
        case IDC_PING:
          goping(hwndDlg);
          return MRVOID;
        case IDC_REFRESH:
          if (row == LIT_NONE) {
            error("You must select an item first.");
          } else {
            CATDATA cd;
            cd.itemtype = 0;
            cd.cl = nullptr;
            setcatdatatype(&cd, configtbl[row].typegroup);
            killcd(&cd);
            loadupforthisleftitem(hwndDlg);
          }
          return MRVOID;
        case IDC_RESETTIMER:
          if (row == LIT_NONE)
            error("You must select an item first.");
          else
            setitemtriggertime(row, timenow());
          return MRFROMLONG(1);
        case IDC_CLOSE:
          // Enter on the default button moves no focus: what the focused control shows is
          // stored as if it had been left.
          storecontrol(hwndDlg, WinQueryFocus(HWND_DESKTOP));
          WinDismissDlg(hwndDlg, 1);
          return MRVOID;
        case IDC_TRIGGERNOW:
          if (row == LIT_NONE) {
            error("You must select an item first.");
          } else {
            message("Please Wait. Connecting to server.", hwndDlg);
            forcetrigger = 1;
            if (configtbl[row].triggerfunction) configtbl[row].triggerfunction(row);
            forcetrigger = 0;
            message(nullptr, hwndDlg);
          }
          return MRFROMLONG(1);
        default:
          // The cancel command of Escape among them: only "~Close" ends the dialog.
          return MRVOID;
      }
    }
    default:
      return WinDefDlgProc(hwndDlg, msg, mp1, mp2);
  }
}
