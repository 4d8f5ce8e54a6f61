// Menus: the FLTK item array of a menu window (menu bars) and pop-up menus.
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>

#include <cstring>
#include <vector>

#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/text.h"

namespace pmfltk {

using namespace pm;
using pm::Kind;
using pm::WindowInfo;

static void menuChosen(Fl_Widget *, void *data) {
  // user_data packs the menu window (high) and the item id (low 16 bits)
  uintptr_t v = reinterpret_cast<uintptr_t>(data);
  if (theBackend) pm::pmUserMenuSelect(HWND(v >> 16), USHORT(v & 0xFFFF));
}

void FltkBackend::buildMenuItems(Node *n, const std::vector<pm::MenuItemInfo> &src, const FontChoice &f,
                                 bool callbacks) {
  for (const auto &m : src) {
    Fl_Menu_Item it;
    memset(&it, 0, sizeof it);
    if (m.style & MIS_SEPARATOR) {
      if (!n->items.empty()) n->items.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    n->labels.push_back(labelText(m.text));
    it.text = nullptr;  // set after the labels stop moving
    it.labelfont_ = f.face;
    it.labelsize_ = f.size;
    it.labelcolor_ = FL_FOREGROUND_COLOR;
    if (m.attr & MIA_DISABLED) it.flags |= FL_MENU_INACTIVE;
    if (m.attr & MIA_CHECKED) it.flags |= FL_MENU_TOGGLE | FL_MENU_VALUE;
    bool sub = (m.style & MIS_SUBMENU) || !m.submenu.empty();
    // text index kept in user_data_ until the labels are final
    it.user_data_ = reinterpret_cast<void *>(uintptr_t(n->labels.size() - 1));
    if (sub) {
      it.flags |= FL_SUBMENU;
      n->items.push_back(it);
      buildMenuItems(n, m.submenu, f, callbacks);
      Fl_Menu_Item end;
      memset(&end, 0, sizeof end);
      end.user_data_ = reinterpret_cast<void *>(~uintptr_t(0));
      n->items.push_back(end);
    } else {
      if (callbacks) it.callback_ = menuChosen;
      it.labeltype_ = FL_NORMAL_LABEL;
      it.user_data_ = reinterpret_cast<void *>(uintptr_t(n->labels.size() - 1) | (uintptr_t(m.id) << 32));
      n->items.push_back(it);
    }
  }
}

// Builds the FLTK item array of a menu window: each item's text from the kept labels,
// its user data the menu window and the item id.
void FltkBackend::applyMenu(Node *n) {
  n->labels.clear();
  n->items.clear();
  FontChoice f = choiceOfInfo(n->info);
  buildMenuItems(n, n->info.menuItems, f, true);
  Fl_Menu_Item end;
  memset(&end, 0, sizeof end);
  end.user_data_ = reinterpret_cast<void *>(~uintptr_t(0));
  n->items.push_back(end);
  for (auto &it : n->items) {
    uintptr_t v = reinterpret_cast<uintptr_t>(it.user_data_);
    if (v == ~uintptr_t(0)) {
      it.user_data_ = nullptr;
      continue;
    }
    size_t label = size_t(v & 0xFFFFFFFFu);
    USHORT id = USHORT(v >> 32);
    it.text = label < n->labels.size() ? n->labels[label].c_str() : "";
    it.user_data_ = reinterpret_cast<void *>((uintptr_t(n->hwnd) << 16) | id);
  }
  if (auto *mb = dynamic_cast<Fl_Menu_Bar *>(n->widget)) {
    mb->menu(n->items.data());
    mb->textfont(f.face);
    mb->textsize(f.size);
    mb->redraw();
  }
}

void FltkBackend::runPopup(HWND menu) {
  Node *n = node(menu);
  if (!n || !pm::pmQueryWindow(menu, &n->info) || !n->info.poppedUp) return;
  applyMenu(n);
  // Build a copy without callbacks: popup() only returns the chosen item.
  std::vector<Fl_Menu_Item> items = n->items;
  for (auto &it : items) it.callback_ = nullptr;
  LONG sx, sy;
  screenSize(&sx, &sy);
  int rootX = int(n->info.popupX), rootY = int(sy - n->info.popupY);
  // popup() takes coordinates of the window of the last event.
  int offX = Fl::event_x_root() - Fl::event_x();
  int offY = Fl::event_y_root() - Fl::event_y();
  const Fl_Menu_Item *chosen = items.data()->popup(rootX - offX, rootY - offY);
  Node *still = node(menu);
  if (!still) return;
  if (chosen && chosen->user_data_) {
    uintptr_t v = reinterpret_cast<uintptr_t>(chosen->user_data_);
    pm::pmUserMenuSelect(menu, USHORT(v & 0xFFFF));
  } else {
    pm::pmUserMenuDismiss(menu);
  }
}

}  // namespace pmfltk
