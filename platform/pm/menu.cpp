// Menus: templates and the item tree built from them, the menu window's procedure,
// menu bars and pop-up menus.
#include <algorithm>
#include <map>
#include <vector>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace pm::detail {

// The stack holds, for each open level, the list that takes its items. A level deeper than the
// deepest open one is lowered to it, and a negative level counts as 0.
std::vector<MenuItemInfo> parseMenu(const MENUITEMDEF *items, ULONG count) {
  // Builds the tree from the flat list by level.
  std::vector<MenuItemInfo> root;
  std::vector<std::vector<MenuItemInfo> *> stack{&root};
  for (ULONG i = 0; i < count; i++) {
    const MENUITEMDEF &d = items[i];
    size_t level = d.level < 0 ? 0 : (size_t)d.level;
    if (level >= stack.size()) level = stack.size() - 1;
    // Deeper lists are dropped before the push below, because growing this level's vector may move
    // its items and leave pointers to their submenus dangling.
    stack.resize(level + 1);
    MenuItemInfo mi;
    mi.id = d.id;
    mi.text = d.text ? d.text : "";
    mi.style = d.style;
    mi.attr = d.attr;
    stack.back()->push_back(mi);
    if (d.style & MIS_SUBMENU) stack.push_back(&stack.back()->back().submenu);
  }
  return root;
}

// Searches depth first. An item that opens a submenu matches only after its whole list and
// everything beneath has been tried, so a plain item sharing its id wins. The pointer holds only
// until the tree changes.
MenuItemInfo *findMenuItem(std::vector<MenuItemInfo> &items, USHORT id) {
  for (auto &mi : items) {
    if (mi.id == id && !(mi.style & MIS_SUBMENU)) return &mi;
    if (MenuItemInfo *f = findMenuItem(mi.submenu, id)) return f;
  }
  for (auto &mi : items) {
    if (mi.id == id) return &mi;
  }
  return nullptr;
}

}  // namespace pm::detail

namespace {

// Created on first use, so registration works from static initialisers, and never freed, so
// templates outlast other static objects at exit.
std::map<ULONG, std::vector<MENUITEMDEF>> &menuTemplates() {
  static auto *m = new std::map<ULONG, std::vector<MENUITEMDEF>>();
  return *m;
}

// Removes the first match only, trying the whole of this level before any submenu. Erasing an item
// that opens a submenu takes its subtree along.
bool deleteMenuItem(std::vector<MenuItemInfo> &items, USHORT id, bool sub) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->id == id) {
      items.erase(it);
      return true;
    }
  }
  if (sub) {
    for (auto &mi : items) {
      if (deleteMenuItem(mi.submenu, id, true)) return true;
    }
  }
  return false;
}

MenuItemInfo *menuItem(Win *w, USHORT id, bool sub) {
  if (!sub) {
    for (auto &mi : w->menu) {
      if (mi.id == id) return &mi;
    }
    return nullptr;
  }
  return findMenuItem(w->menu, id);
}

}  // namespace

// The pointer stays valid while other ids are registered, since map nodes do not move; registering
// the same id again replaces the items behind it.
const std::vector<MENUITEMDEF> *pm::detail::menuTemplate(ULONG id) {
  auto it = menuTemplates().find(id);
  return it == menuTemplates().end() ? nullptr : &it->second;
}

// The item records are copied but their text pointers are not, so the strings must outlive the
// registration. A null array is accepted only with a count of 0, giving an empty menu.
BOOL WinAddMenuTemplate(ULONG id, const MENUITEMDEF *items, ULONG count) {
  if (!items && count) return FALSE;
  menuTemplates()[id] = std::vector<MENUITEMDEF>(items, items + count);
  return TRUE;
}

namespace pm::detail {

MRESULT menuProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = findWindow(h);
  USHORT id = SHORT1FROMMP(mp1);
  bool sub = SHORT2FROMMP(mp1) != 0;
  switch (msg) {
    case MM_SETITEMATTR: {
      MenuItemInfo *mi = menuItem(w, id, sub);
      if (!mi) return MRFROMLONG(FALSE);
      USHORT mask = SHORT1FROMMP(mp2), val = SHORT2FROMMP(mp2);
      // Only bits in the mask change: attr 0x2000 with mask and value 0x4000 becomes 0x6000, and a
      // value of 0 then brings it back to 0x2000.
      mi->attr = (mi->attr & ~(ULONG)mask) | (val & mask);
      notify(h, CHG_ITEMS);
      return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMATTR: {
      MenuItemInfo *mi = menuItem(w, id, sub);
      return MRFROMLONG(mi ? (LONG)(mi->attr & SHORT1FROMMP(mp2)) : 0);
    }
    case MM_QUERYITEMTEXT: {
      // The high half of mp1 is the buffer size here, not the submenu flag, so submenus are
      // searched in any case.
      MenuItemInfo *mi = findMenuItem(w->menu, id);
      LONG max = SHORT2FROMMP(mp1);
      return MRFROMLONG(mi ? copyOut((char *)mp2, max, mi->text) : 0);
    }
    case MM_SETITEMTEXT: {
      MenuItemInfo *mi = findMenuItem(w->menu, id);
      if (!mi) return MRFROMLONG(FALSE);
      mi->text = mp2 ? (const char *)mp2 : "";
      notify(h, CHG_ITEMS);
      return MRFROMLONG(TRUE);
    }
    case MM_DELETEITEM:
      deleteMenuItem(w->menu, id, sub);
      notify(h, CHG_ITEMS);
      // This is the top row's count, so it stays the same when the item was in a submenu or was
      // not found.
      return MRFROMLONG((LONG)w->menu.size());
    case MM_QUERYITEMCOUNT:
      return MRFROMLONG((LONG)w->menu.size());
    case MM_ISITEMVALID: {
      MenuItemInfo *mi = menuItem(w, id, sub);
      return MRFROMLONG(mi && !(mi->attr & MIA_DISABLED));
    }
    default:
      return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm::detail

// ---- menu windows
HWND WinLoadMenu(HWND owner, HMODULE, ULONG idMenu) {
  const std::vector<MENUITEMDEF> *t = menuTemplate(idMenu);
  if (!windowSystem() || !t) return 0;
  HWND m = WinCreateWindow(HWND_OBJECT, WC_MENU, "", 0, 0, 0, 0, 0, owner, HWND_TOP, idMenu, nullptr, nullptr);
  if (Win *w = findWindow(m)) {
    w->menu = parseMenu(t->data(), (ULONG)t->size());
    notify(m, CHG_ITEMS);
  }
  return m;
}

BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG, ULONG fs) {
  Win *m = findWindow(menu);
  if (!m || m->kind != Kind::Menu) return FALSE;
  POINTL p{x, y};
  WinMapWindowPoints(parent, HWND_DESKTOP, &p, 1);
  FontSpec font = effectiveFont(menu);
  LONG width = 0;
  for (auto &mi : m->menu) {
    width = std::max(width, windowSystem()->backend->textWidth(font, mi.text.c_str(), (LONG)mi.text.size()));
  }
  width += 24;
  // Estimated size, used only for the constraints below: 5 items at a font height of 16 give 5 *
  // 20 + 4 = 104.
  LONG height = (LONG)m->menu.size() * (fontHeight(menu) + 4) + 4;
  LONG sw = 0, sh = 0;
  windowSystem()->backend->screenSize(&sw, &sh);
  // The inner max keeps the clamp's bounds in order when the menu is wider than the screen; x is
  // then 0.
  if (fs & PU_HCONSTRAIN) p.x = std::clamp<LONG>(p.x, 0, std::max<LONG>(0, sw - width));
  // With y growing upward, the point is kept at least the menu's height above the screen's bottom:
  // for a height of 104, y 50 becomes 104.
  if (fs & PU_VCONSTRAIN) p.y = std::clamp<LONG>(p.y, std::min(height, sh), sh);
  if (findWindow(owner)) m->owner = owner;
  m->popped = true;
  m->px = p.x;
  m->py = p.y;
  notify(menu, CHG_POPUP);
  return TRUE;
}

// The attribute is the inverse of f: enabling clears MIA_DISABLED. Submenus are searched too, and
// the result is FALSE when no item has the id.
BOOL WinEnableMenuItem(HWND menu, USHORT id, BOOL f) {
  return WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, f ? 0 : MIA_DISABLED)) != 0;
}

BOOL WinCheckMenuItem(HWND menu, USHORT id, BOOL f) {
  return WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, f ? MIA_CHECKED : 0)) != 0;
}
