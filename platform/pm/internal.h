// Internal state of the window system, shared by its source files.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pm/backend.h"

namespace pm::detail {

struct Item {
  std::string text;
  bool selected = false;
  ULONG handle = 0;
};

struct Win {
  HWND h = 0;
  Kind kind = Kind::Window;
  std::string cls;
  PFNWP proc = nullptr;
  ULONG classStyle = 0;
  HWND parent = 0;
  HWND owner = 0;
  USHORT id = 0;
  ULONG style = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::string text;
  std::map<ULONG, std::string> pres;  // presentation parameters, raw bytes
  std::vector<HWND> children;         // bottom to top
  uintptr_t userWord = 0;
  bool destroying = false;
  // frames and dialogs
  ULONG fcf = 0;
  bool minimized = false, maximized = false;
  LONG rx = 0, ry = 0, rcx = 0, rcy = 0;  // placement to restore after maximising
  bool isDialog = false;
  bool modal = false;
  bool dismissed = false;
  ULONG result = 0;
  // controls
  USHORT check = 0;
  std::vector<Item> items;
  LONG top = 0;
  LONG itemHeight = 0;
  bool measured = false;
  bool readOnly = false;
  LONG limit = -1;  // characters; -1 none
  LONG anchor = 0, cursor = 0;
  bool changed = false;
  LONG value = 0, lower = 0, upper = 0;
  std::vector<MenuItemInfo> menu;
  bool popped = false;
  LONG px = 0, py = 0;
};

struct Timer {
  HWND hwnd;
  ULONG id;
  ULONG period;
  int64_t next;
};

struct PS {
  HWND hwnd = 0;
  Surface *surface = nullptr;
  LONG color = CLR_DEFAULT;
  LONG back = CLR_DEFAULT;
  POINTL pos{0, 0};
  FontSpec font;
  RECTL area{0, 0, 0, 0};
  bool paint = false;
};

struct ClassInfo {
  PFNWP proc;
  ULONG style;
  ULONG cb;
  Kind kind;
};

struct State {
  Backend *backend = nullptr;
  std::map<HWND, std::unique_ptr<Win>> wins;
  std::vector<HWND> top;      // children of the desktop, bottom to top
  std::vector<HWND> objects;  // children of HWND_OBJECT
  HWND next = 0x100;
  std::map<std::string, ClassInfo> classes;
  std::deque<QMSG> posted;
  std::deque<std::function<void()>> input;
  std::vector<Timer> timers;
  ULONG nextTimerId = 0x8000;
  std::map<HPS, PS> ps;
  HPS nextPs = 1;
  std::vector<HPS> painting;  // presentation spaces of pmPaintWindow calls in progress
  HWND focus = 0;
  HWND active = 0;
  HWND signalFrame = 0;
};

State *S();
Win *W(HWND h);
void notify(HWND h, ULONG what);
// True when h and every ancestor are enabled.
bool enabledChain(HWND h);
FontSpec effectiveFont(HWND h);
std::string effectiveFontText(HWND h);
void queueInput(std::function<void()> f);
HPS newPS(HWND h, Surface *s);
void releasePS(HPS h);
PS *getPS(HPS h);
void measureItems(Win *w);
void clickButton(HWND b, bool byUser);
// Copies src into dest (room size) bounded and NUL-terminated; returns the count copied.
LONG copyOut(char *dest, LONG size, const std::string &src);
// Lays out a frame's menu and client for its size.
void layoutFrame(HWND frame);
PFNWP builtinProc(Kind k);
std::vector<MenuItemInfo> parseMenu(const MENUITEMDEF *items, ULONG count);
const std::vector<MENUITEMDEF> *menuTemplate(ULONG id);
MenuItemInfo *findMenuItem(std::vector<MenuItemInfo> &items, USHORT id);

}  // namespace pm::detail
