// The tray item's menu: a com.canonical.dbusmenu object of one level, its entries those
// of the item.
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/session/internal.h"

namespace session::detail {

namespace {

const char kMenuInterface[] = "com.canonical.dbusmenu";

// Finds an entry by its id, the first one if ids repeat. Needs ses set. The pointer leads into
// ses->tray.menu and holds while that vector is unchanged. Id 0 stands for the root, which has no
// entry here, so callers test for 0 themselves.
const SesTrayItem::MenuEntry *entry(int id) {
  for (const auto &e : ses->tray.menu)
    if (e.id == id) return &e;
  return nullptr;
}

// Writes the a{sv} part shared by GetLayout and GetGroupProperties. The root says that it has a
// submenu; an entry gets its label and is shown enabled and visible; an unknown id gets an empty
// dictionary.
int appendItemProperties(sd_bus_message *reply, int id) {
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  if (id == 0) {
    r = sd_bus_message_append(reply, "{sv}", "children-display", "s", "submenu");
  } else if (const auto *e = entry(id)) {
    r = sd_bus_message_append(reply, "{sv}{sv}{sv}", "label", "s", e->label.c_str(), "enabled", "b", 1, "visible",
                              "b", 1);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

// One item of the layout: (ia{sv}av), the root holding the entries.
int appendLayout(sd_bus_message *reply, int id, bool withChildren) {
  // From here each step runs only if the one before succeeded, so the first error is what the
  // caller gets. A half-built reply is not sent.
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(reply, "i", id);
  if (r >= 0) r = appendItemProperties(reply, id);
  // The array of children is opened for an entry too, though it stays empty: the signature
  // requires it.
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
  if (r >= 0 && id == 0 && withChildren) {
    for (const auto &e : ses->tray.menu) {
      r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
      // Passing false ends the recursion at one level. With entries 1 and 2, the root holds two
      // variants, each with an empty list of children.
      if (r >= 0) r = appendLayout(reply, e.id, false);
      if (r >= 0) r = sd_bus_message_close_container(reply);
      if (r < 0) return r;
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// Answers with the revision and the layout below parent. As the menu has one level, depth matters
// only as zero or not: 0 gives the root alone, -1 or 1 gives it with its entries. The list of
// wanted property names is left unread, and the full set is sent.
int menuGetLayout(sd_bus_message *m, void *, sd_bus_error *error) {
  int32_t parent = 0, depth = -1;
  if (sd_bus_message_read(m, "ii", &parent, &depth) < 0) return -EINVAL;
  if (!ses || (parent != 0 && !entry(parent)))
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no such menu item");
  sd_bus_message *reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", ses->menuRevision);
  if (r >= 0) r = appendLayout(reply, parent, depth != 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  // Drops our reference whether or not the reply was sent; a null reply is accepted.
  sd_bus_message_unref(reply);
  return r;
}

int menuGetGroupProperties(sd_bus_message *m, void *, sd_bus_error *) {
  const int32_t *ids = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(m, 'i', reinterpret_cast<const void **>(&ids), &size) < 0) return -EINVAL;
  // The array read belongs to the message and its size is in bytes: 12 bytes make 3 ids. They are
  // copied into a vector of our own.
  std::vector<int32_t> wanted(ids, ids + size / sizeof(int32_t));
  sd_bus_message *reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int32_t id : wanted) {
    if (r < 0) break;
    // An id that is not in the menu is left out of the answer rather than failing the whole call.
    if (id != 0 && !entry(id)) continue;
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = appendItemProperties(reply, id);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Answers for the label of an entry; another property name, or the root's id 0, gets the
// NoSuchProperty error.
int menuGetProperty(sd_bus_message *m, void *, sd_bus_error *error) {
  int32_t id = 0;
  const char *name = nullptr;
  if (sd_bus_message_read(m, "is", &id, &name) < 0) return -EINVAL;
  const auto *e = entry(id);
  if (!e || strcmp(name, "label") != 0)
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchProperty", "no such property");
  return sd_bus_reply_method_return(m, "v", "s", e->label.c_str());
}

// A menu entry chosen: "clicked" on one of ours. What it does is posted by the
// program's call, so the tray gets its answer at once.
bool clicked(int32_t id, const char *event) {
  // Other events and the root's id end here without effect. Both callers ignore the result and
  // answer the tray either way.
  if (!ses || strcmp(event, "clicked") != 0 || !entry(id)) return false;
  if (ses->tray.onMenu) ses->tray.onMenu(ses->tray.ctx, id);
  return true;
}

int menuEvent(sd_bus_message *m, void *, sd_bus_error *error) {
  int32_t id = 0;
  const char *event = nullptr;
  if (sd_bus_message_read(m, "is", &id, &event) < 0) return -EINVAL;
  // An event on the root is accepted, though clicked() does nothing with it. The event's data and
  // time are left unread.
  if (id != 0 && !entry(id)) return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no such item");
  clicked(id, event);
  return sd_bus_reply_method_return(m, "");
}

// Handles the events in the order they come and answers with the ids not found: clicks on 1 and 9,
// where only 1 exists, run onMenu for 1 and return [9].
int menuEventGroup(sd_bus_message *m, void *, sd_bus_error *) {
  std::vector<int32_t> errors;
  if (sd_bus_message_enter_container(m, 'a', "(isvu)") < 0) return -EINVAL;
  while (sd_bus_message_enter_container(m, 'r', "isvu") > 0) {
    int32_t id = 0;
    const char *event = nullptr;
    uint32_t when = 0;
    // The data and the time are not used, but must be read past: a container can be left only when
    // its content is consumed.
    if (sd_bus_message_read(m, "is", &id, &event) < 0 || sd_bus_message_skip(m, "v") < 0 ||
        sd_bus_message_read(m, "u", &when) < 0)
      return -EINVAL;
    sd_bus_message_exit_container(m);
    if (id != 0 && !entry(id)) errors.push_back(id);
    else clicked(id, event);
  }
  sd_bus_message *reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', errors.data(), errors.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// False tells the tray that it need not fetch the layout again before showing the menu.
int menuAboutToShow(sd_bus_message *m, void *, sd_bus_error *) { return sd_bus_reply_method_return(m, "b", 0); }

int menuAboutToShowGroup(sd_bus_message *m, void *, sd_bus_error *) {
  // The two zeros are the lengths of two empty arrays: no menus to update, no unknown ids.
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

// One getter serves the four properties of the object, told apart by name. The values are fixed,
// which is why the table marks them constant.
int menuProperty(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply, void *,
                 sd_bus_error *) {
  if (strcmp(property, "Version") == 0) return sd_bus_message_append(reply, "u", 3u);
  if (strcmp(property, "TextDirection") == 0) return sd_bus_message_append(reply, "s", "ltr");
  if (strcmp(property, "Status") == 0) return sd_bus_message_append(reply, "s", "normal");
  if (strcmp(property, "IconThemePath") == 0) return sd_bus_message_append(reply, "as", 0);
  return -ENOENT;
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menuGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menuGetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", menuGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", menuEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menuEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", menuAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menuAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

}  // namespace

// Needs ses and its user bus. Returns sd-bus's result, negative on failure. The handlers get no
// userdata; they find the menu through ses.
int addMenuObject() {
  return sd_bus_add_object_vtable(ses->user, nullptr, kMenuPath, kMenuInterface, kMenuVtable, nullptr);
}

}  // namespace session::detail
