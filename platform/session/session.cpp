/*
 * Connects the program to the desktop's D-Bus services through one shared Session: wake-ups after
 * sleep or a clock change, metered networks, notifications and a tray item with a menu.
 * SesInitialize opens the user and system buses and hands their descriptors to the window system's
 * wait, which calls processBus; sd-bus then runs the handlers, and these update the Session or
 * call the program back. Requests go out asynchronously and are flushed at once, so answers arrive
 * later through that same wait. SesInitialize must come first, since the other calls do nothing or
 * return FALSE without a Session, and SesTerminate undoes it.
 */
#include "platform/session/session.h"

#include <sys/timerfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/pm/pm.h"

namespace {

// These names also serve as userdata and are compared by content in ownerFor, so they must stay
// valid for the whole run.
const char kBusName[] = "org.freedesktop.DBus";
const char kBusPath[] = "/org/freedesktop/DBus";
const char kLogin[] = "org.freedesktop.login1";
const char kLoginPath[] = "/org/freedesktop/login1";
const char kNetwork[] = "org.freedesktop.NetworkManager";
const char kNetworkPath[] = "/org/freedesktop/NetworkManager";
const char kWatcher[] = "org.kde.StatusNotifierWatcher";
const char kItemPath[] = "/StatusNotifierItem";
const char kItemInterface[] = "org.kde.StatusNotifierItem";
const char kMenuPath[] = "/MenuBar";
const char kMenuInterface[] = "com.canonical.dbusmenu";

// Lives from SesInitialize to SesTerminate. The addresses of its two bus pointers are the contexts
// given to WinWatchFd, so the object must not move while a bus is watched.
struct Session {
  HAB hab = 0;
  sd_bus *user = nullptr;    // the session bus
  sd_bus *system = nullptr;  // the system bus
  void (*onWake)(void *) = nullptr;
  void *wakeCtx = nullptr;
  // -1 when there is no timer; SesTerminate relies on this to know whether there is something to
  // close.
  int clockFd = -1;  // a wall-clock timer cancelled when that clock is set or the machine resumes
  // The unique bus names now owning the services whose signals are believed: a signal
  // counts only when it comes from the owner.
  std::string loginOwner, networkOwner;
  // NetworkManager's value as last heard; 0, unknown, until an answer comes or when the service
  // goes.
  uint32_t metered = 0;
  // The tray item.
  bool trayWanted = false;
  // True only after the watcher has accepted the registration, unlike trayWanted, which records
  // that the program asked for the item.
  bool trayPresent = false;
  SesTrayItem tray;
  // Kept because the item is registered under the same name again when a new watcher appears.
  std::string trayName;  // the well-known name the item is registered under
  std::string toolTip;
  // Sent with the layout. It stays 1, as the menu is set once, by the first successful
  // SesTrayShow.
  uint32_t menuRevision = 1;
};

Session *ses = nullptr;

void dropBus(sd_bus **bus);
void registerTray();

// Reads and handles everything that has come on a bus.
void processBus(void *ctx) {
  // The context is the address of the pointer, not the bus itself, so a bus dropped by a handler
  // is seen as null on the next round instead of being used after its release.
  sd_bus **slot = static_cast<sd_bus **>(ctx);
  for (;;) {
    if (*slot == nullptr) return;
    int r = sd_bus_process(*slot, nullptr);
    if (r < 0) {
      // The bus is gone (its daemon ended): go on without it.
      dropBus(slot);
      return;
    }
    // Zero means that nothing is left to handle. Stopping earlier could leave messages already
    // read into sd-bus's own queue, for which the descriptor would not wake the wait again.
    if (r == 0) return;
  }
}

// Used both when a connection fails and at the end of the session. A null slot is accepted, so a
// bus that was not opened or is already gone does no harm.
void dropBus(sd_bus **bus) {
  if (*bus == nullptr) return;
  int fd = sd_bus_get_fd(*bus);
  // Unwatched before the close, while the number still belongs to this connection; afterwards the
  // system may give it to another file.
  if (fd >= 0 && ses) WinUnwatchFd(ses->hab, fd);
  // The slot's address tells which bus is going. Without the session bus the item can't be shown.
  if (ses && bus == &ses->user) ses->trayPresent = false;
  sd_bus_flush_close_unref(*bus);
  *bus = nullptr;
}

// What was sent goes out now: the wait watches for input only.
void flush(sd_bus *bus) {
  if (bus) sd_bus_flush(bus);
}

// Opens a bus (user or system) and watches its descriptor; null when it cannot be reached.
sd_bus *openBus(bool user, sd_bus **slot) {
  // The caller stores the result in the slot. Until then the slot is null, and a processBus call
  // would return at once.
  sd_bus *bus = nullptr;
  if ((user ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus)) < 0) return nullptr;
  int fd = sd_bus_get_fd(bus);
  if (fd < 0 || !WinWatchFd(ses->hab, fd, processBus, slot)) {
    // Nothing is watched at this point, so closing the connection is all the clean-up needed.
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return bus;
}

// Reached from two sources, logind's signal and the wall-clock timer, so one resume may call
// onWake twice. The program's callback must bear that.
void wake() {
  if (ses && ses->onWake) ses->onWake(ses->wakeCtx);
}

// --- Service owners ---------------------------------------------------------------

std::string *ownerFor(const char *name) {
  // Gives the place where a service's owner is kept, or null for a name not tracked here. The
  // tray's watcher is such a name: its changes are handled in onNameOwnerChanged.
  if (!ses) return nullptr;
  if (strcmp(name, kLogin) == 0) return &ses->loginOwner;
  if (strcmp(name, kNetwork) == 0) return &ses->networkOwner;
  return nullptr;
}

void askMetered();

// The owner of a name changed: a new NetworkManager is asked again; without one the
// connection counts as not metered.
void ownerChanged(const char *name, const char *owner) {
  std::string *o = ownerFor(name);
  if (!o) return;
  *o = owner ? owner : "";
  if (strcmp(name, kNetwork) == 0) {
    // Reset before asking, so a value from the former NetworkManager does not outlive it while the
    // new answer is on its way.
    ses->metered = 0;
    if (!o->empty()) askMetered();
  }
}

int onNameOwnerChanged(sd_bus_message *m, void *, sd_bus_error *) {
  const char *name = nullptr, *old = nullptr, *now = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old, &now) < 0) return 0;
  // The watcher is treated apart from the other services: its owner is not stored. When it goes or
  // is replaced the item counts as absent, and a new watcher is given the registration again.
  if (name && strcmp(name, kWatcher) == 0) {
    if (ses && ses->user) {
      ses->trayPresent = false;
      if (now && *now) registerTray();
    }
    return 0;
  }
  // An empty new owner means that the name was given up; it is stored as "", which makes the
  // signal handlers drop what comes.
  if (name) ownerChanged(name, now);
  return 0;
}

int onGetNameOwner(sd_bus_message *m, void *userdata, sd_bus_error *) {
  // The userdata is the name that followOwner asked about, since the answer itself carries only
  // the owner.
  const char *name = static_cast<const char *>(userdata);
  const char *owner = nullptr;
  // The bus answers with an error when nobody owns the name. That is a normal case here and
  // becomes "".
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0) owner = "";
  ownerChanged(name, owner);
  return 0;
}

// Follows who owns a name: its changes from the bus itself, and its owner now.
void followOwner(sd_bus *bus, const char *name) {
  // The rule asks for changes of this one name (arg0) from the bus itself. It is queued ahead of
  // GetNameOwner, so no change can slip between the answer and the watch. The name's pointer goes
  // along as userdata and must outlive the call.
  std::string rule = std::string("type='signal',sender='") + kBusName + "',path='" + kBusPath + "',interface='" +
                     kBusName + "',member='NameOwnerChanged',arg0='" + name + "'";
  sd_bus_add_match_async(bus, nullptr, rule.c_str(), onNameOwnerChanged, nullptr, nullptr);
  sd_bus_call_method_async(bus, nullptr, kBusName, kBusPath, kBusName, "GetNameOwner", onGetNameOwner,
                           const_cast<char *>(name), "s", name);
}

// --- Sleep --------------------------------------------------------------------------

int onPrepareForSleep(sd_bus_message *m, void *, sd_bus_error *) {
  // Signals are dropped until logind's owner is known. The match made in SesInitialize names no
  // sender, so the check against the unique name is done here.
  if (!ses || ses->loginOwner.empty()) return 0;
  const char *sender = sd_bus_message_get_sender(m);
  if (!sender || ses->loginOwner != sender) return 0;  // not from logind
  // Starts as 1, "going to sleep", and the signal's false, sent after the resume, is what causes a
  // wake.
  int start = 1;
  if (sd_bus_message_read(m, "b", &start) < 0) return 0;
  if (!start) wake();
  return 0;
}

// A timer on the wall clock far ahead, cancelled by the kernel when that clock is set
// or the machine resumes from sleep.
bool armClock(int fd) {
  // The zeroed interval makes the timer fire once. The date, 365 days ahead, matters little: the
  // timer is there for its cancellation, which requires an absolute time on the real-time clock.
  struct itimerspec t {};
  t.it_value.tv_sec = time(nullptr) + 365L * 24 * 3600;
  return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &t, nullptr) == 0;
}

void onClock(void *) {
  if (!ses) return;
  uint64_t expirations;
  ssize_t r = read(ses->clockFd, &expirations, sizeof expirations);
  // Worked out at once, because armClock below makes a system call that can change errno.
  bool cancelled = r < 0 && errno == ECANCELED;
  // Nothing to read: a wake-up without cause, and the timer is still armed.
  if (r < 0 && errno == EAGAIN) return;
  // Armed again after both a cancellation and a plain expiry, so the date is again a year from the
  // present clock. Only a cancellation counts as a wake; reaching the date does not.
  armClock(ses->clockFd);
  if (cancelled) wake();
}

// --- Metered ------------------------------------------------------------------------

int onMetered(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  uint32_t v = 0;
  // On an error, or an answer that is not a uint32 in a variant, the value stays as it was; after
  // a change of owner that is 0.
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  if (sd_bus_message_enter_container(m, 'v', "u") < 0 || sd_bus_message_read(m, "u", &v) < 0) return 0;
  ses->metered = v;
  return 0;
}

// Called when NetworkManager gets an owner. The answer arrives in onMetered; later changes come
// through onNetworkProperties.
void askMetered() {
  if (!ses || !ses->system) return;
  sd_bus_call_method_async(ses->system, nullptr, kNetwork, kNetworkPath, "org.freedesktop.DBus.Properties", "Get",
                           onMetered, nullptr, "ss", kNetwork, "Metered");
  flush(ses->system);
}

int onNetworkProperties(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses || ses->networkOwner.empty()) return 0;
  const char *sender = sd_bus_message_get_sender(m);
  // Both sides are unique bus names, as a message's sender is given in that form, so the
  // well-known name would not match here.
  if (!sender || ses->networkOwner != sender) return 0;  // not from NetworkManager
  const char *interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || strcmp(interface, kNetwork) != 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  // Goes through the changed properties, name by name, and stops at Metered. If it is not among
  // them, the stored value stays.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char *name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return 0;
    if (strcmp(name, "Metered") == 0) {
      uint32_t v = 0;
      if (sd_bus_message_enter_container(m, 'v', "u") >= 0 && sd_bus_message_read(m, "u", &v) >= 0) ses->metered = v;
      return 0;
    }
    // The unread value has to be passed over, or leaving the entry would fail and the next one
    // could not be entered.
    if (sd_bus_message_skip(m, "v") < 0) return 0;
    sd_bus_message_exit_container(m);
  }
  return 0;
}

// --- Tray: the StatusNotifierItem -----------------------------------------------------

int appendPixmaps(sd_bus_message *reply) {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  const SesTrayItem &t = ses->tray;
  if (t.iconWidth > 0 && t.iconHeight > 0 &&
      t.iconArgb.size() == static_cast<size_t>(t.iconWidth) * static_cast<size_t>(t.iconHeight)) {
    // ARGB32 in network byte order.
    std::vector<uint8_t> bytes;
    // Four bytes a pixel: a 16 by 16 icon has 256 pixels and makes 1024 bytes. Alpha goes first,
    // so 0x80FF0000 becomes 80 FF 00 00 whatever the machine's byte order.
    bytes.reserve(t.iconArgb.size() * 4);
    for (uint32_t p : t.iconArgb)
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(p >> shift));
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", t.iconWidth, t.iconHeight);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

// One getter for the item's properties, chosen by name and read from the stored tray item when
// asked for. The types written must agree with those declared in kItemVtable.
int itemProperty(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply, void *,
                 sd_bus_error *) {
  if (!ses) return -ENOENT;
  const SesTrayItem &t = ses->tray;
  if (strcmp(property, "Category") == 0) return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (strcmp(property, "Id") == 0) return sd_bus_message_append(reply, "s", t.id.c_str());
  if (strcmp(property, "Title") == 0) return sd_bus_message_append(reply, "s", t.title.c_str());
  if (strcmp(property, "Status") == 0) return sd_bus_message_append(reply, "s", "Active");
  if (strcmp(property, "WindowId") == 0) return sd_bus_message_append(reply, "i", 0);
  if (strcmp(property, "IconName") == 0) return sd_bus_message_append(reply, "s", t.iconName.c_str());
  if (strcmp(property, "IconPixmap") == 0) return appendPixmaps(reply);
  // False tells the tray that a click should call Activate rather than open the menu.
  if (strcmp(property, "ItemIsMenu") == 0) return sd_bus_message_append(reply, "b", 0);
  if (strcmp(property, "Menu") == 0) return sd_bus_message_append(reply, "o", kMenuPath);
  if (strcmp(property, "ToolTip") == 0) {
    // A structure of icon name, pictures, title and text. The text comes from the Session and not
    // from the item, since SesTraySetToolTip can change it.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", t.iconName.c_str());
    if (r >= 0) r = appendPixmaps(reply);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", t.title.c_str(), ses->toolTip.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  return -ENOENT;
}

// Serves the primary and the secondary click alike; the position sent with them is not read. The
// callback runs before the answer is sent, so it should return quickly.
int itemActivate(sd_bus_message *m, void *, sd_bus_error *) {
  if (ses && ses->tray.onActivate) ses->tray.onActivate(ses->tray.ctx);
  return sd_bus_reply_method_return(m, "");
}

// Context menu and scroll requests get an empty answer, so the caller sees no error. The menu
// itself is offered through the Menu property.
int itemIgnored(sd_bus_message *m, void *, sd_bus_error *) { return sd_bus_reply_method_return(m, ""); }

// Ties the names seen on the bus to the handlers above. ToolTip lacks the constant flag because
// its text changes while the item is shown; NewToolTip is the signal sent for it.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", itemActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", itemActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", itemIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", itemIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// --- Tray: the com.canonical.dbusmenu menu ---------------------------------------------

const SesTrayItem::MenuEntry *entry(int id) {
  for (const auto &e : ses->tray.menu)
    if (e.id == id) return &e;
  return nullptr;
}

// Shared by the layout and the group query, so both describe an item in the same way. The
// dictionary is opened and closed here even if nothing goes into it.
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
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(reply, "i", id);
  if (r >= 0) r = appendItemProperties(reply, id);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
  // Only the root has children, and only if they were asked for. An entry reaches this with an
  // empty list, which still has to be written to match the signature.
  if (r >= 0 && id == 0 && withChildren) {
    for (const auto &e : ses->tray.menu) {
      r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
      // The nested call writes the entry's structure inside the variant just opened; false keeps
      // it from going further down.
      if (r >= 0) r = appendLayout(reply, e.id, false);
      if (r >= 0) r = sd_bus_message_close_container(reply);
      // Leaves at once with containers still open. That does no harm, as the caller then gives up
      // the reply instead of sending it.
      if (r < 0) return r;
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int menuGetLayout(sd_bus_message *m, void *, sd_bus_error *error) {
  int32_t parent = 0, depth = -1;
  if (sd_bus_message_read(m, "ii", &parent, &depth) < 0) return -EINVAL;
  // The error is checked before a reply is made. sd_bus_error_set returns a negative number, which
  // makes sd-bus send the error it has filled in.
  if (!ses || (parent != 0 && !entry(parent)))
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no such menu item");
  sd_bus_message *reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", ses->menuRevision);
  // A parent of 0 and depth -1 give the root with its entries; parent 0 and depth 0 give the root
  // alone; an entry's id gives that entry with no children.
  if (r >= 0) r = appendLayout(reply, parent, depth != 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int menuGetGroupProperties(sd_bus_message *m, void *, sd_bus_error *) {
  const int32_t *ids = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(m, 'i', reinterpret_cast<const void **>(&ids), &size) < 0) return -EINVAL;
  // The size counts bytes, so it is divided by four: 8 bytes are two ids. The source array lives
  // in the message.
  std::vector<int32_t> wanted(ids, ids + size / sizeof(int32_t));
  sd_bus_message *reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int32_t id : wanted) {
    // Stops at the first failure, so a later success cannot overwrite the error in r.
    if (r < 0) break;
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

int menuGetProperty(sd_bus_message *m, void *, sd_bus_error *error) {
  int32_t id = 0;
  const char *name = nullptr;
  if (sd_bus_message_read(m, "is", &id, &name) < 0) return -EINVAL;
  const auto *e = entry(id);
  // The root has no entry and so gets the error as well. Label is the one property served by this
  // call.
  if (!e || strcmp(name, "label") != 0)
    return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchProperty", "no such property");
  return sd_bus_reply_method_return(m, "v", "s", e->label.c_str());
}

// A menu entry chosen: "clicked" on one of ours. What it does is posted by the
// program's call, so the tray gets its answer at once.
bool clicked(int32_t id, const char *event) {
  // The root's id fails the search, so a click on it starts nothing. The result is for
  // information: the two callers do not use it.
  if (!ses || strcmp(event, "clicked") != 0 || !entry(id)) return false;
  if (ses->tray.onMenu) ses->tray.onMenu(ses->tray.ctx, id);
  return true;
}

int menuEvent(sd_bus_message *m, void *, sd_bus_error *error) {
  int32_t id = 0;
  const char *event = nullptr;
  if (sd_bus_message_read(m, "is", &id, &event) < 0) return -EINVAL;
  // Checked apart from clicked(), whose false does not tell an unknown id from an event that is
  // merely ignored, such as "opened".
  if (id != 0 && !entry(id)) return sd_bus_error_set(error, "com.canonical.dbusmenu.Error.NoSuchItem", "no such item");
  clicked(id, event);
  return sd_bus_reply_method_return(m, "");
}

int menuEventGroup(sd_bus_message *m, void *, sd_bus_error *) {
  std::vector<int32_t> errors;
  if (sd_bus_message_enter_container(m, 'a', "(isvu)") < 0) return -EINVAL;
  // The result is 0 at the end of the array, which ends the loop.
  while (sd_bus_message_enter_container(m, 'r', "isvu") > 0) {
    int32_t id = 0;
    const char *event = nullptr;
    uint32_t when = 0;
    if (sd_bus_message_read(m, "is", &id, &event) < 0 || sd_bus_message_skip(m, "v") < 0 ||
        sd_bus_message_read(m, "u", &when) < 0)
      return -EINVAL;
    sd_bus_message_exit_container(m);
    // An unknown id is reported and the remaining events still run: for 2, 7 and 3 with 7 missing,
    // 2 and 3 are handled and the answer is [7].
    if (id != 0 && !entry(id)) errors.push_back(id);
    else clicked(id, event);
  }
  sd_bus_message *reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  // The length is in bytes; with no errors an empty array is sent.
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', errors.data(), errors.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// The layout does not change before showing, so the tray is told that no update is needed.
int menuAboutToShow(sd_bus_message *m, void *, sd_bus_error *) { return sd_bus_reply_method_return(m, "b", 0); }

int menuAboutToShowGroup(sd_bus_message *m, void *, sd_bus_error *) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int menuProperty(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply, void *,
                 sd_bus_error *) {
  // The fixed facts of the menu object. An unlisted name gives -ENOENT.
  if (strcmp(property, "Version") == 0) return sd_bus_message_append(reply, "u", 3u);
  if (strcmp(property, "TextDirection") == 0) return sd_bus_message_append(reply, "s", "ltr");
  if (strcmp(property, "Status") == 0) return sd_bus_message_append(reply, "s", "normal");
  if (strcmp(property, "IconThemePath") == 0) return sd_bus_message_append(reply, "as", 0);
  return -ENOENT;
}

// The signatures must match what the handlers read and write. Where a handler reads less than is
// declared, as GetLayout does with the property names, the rest of the message is simply left.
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

// Sets the presence either way, so a refusal also clears an earlier success.
int onRegistered(sd_bus_message *m, void *, sd_bus_error *) {
  if (ses) ses->trayPresent = !sd_bus_message_is_method_error(m, nullptr);
  return 0;
}

// Registers the item with the watcher (now, or again when a watcher appears).
void registerTray() {
  // Does nothing unless the item was asked for, which lets onNameOwnerChanged call it whenever a
  // watcher appears. The presence changes later, when onRegistered gets the answer.
  if (!ses || !ses->user || !ses->trayWanted) return;
  sd_bus_call_method_async(ses->user, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                           "RegisterStatusNotifierItem", onRegistered, nullptr, "s", ses->trayName.c_str());
  flush(ses->user);
}

}  // namespace

BOOL SesInitialize(HAB hab, void (*onWake)(void *ctx), void *ctx) {
  if (ses) return ses->user || ses->system ? TRUE : FALSE;
  // Assigned before the buses are opened, since openBus takes the window system's handle from it
  // and the watched slots are its members.
  ses = new Session;
  ses->hab = hab;
  ses->onWake = onWake;
  ses->wakeCtx = ctx;
  ses->user = openBus(true, &ses->user);
  ses->system = openBus(false, &ses->system);
  if (ses->system) {
    // The owners are followed before the signals are matched, and both handlers drop signals whose
    // sender is not the stored owner.
    followOwner(ses->system, kLogin);
    followOwner(ses->system, kNetwork);
    sd_bus_match_signal_async(ses->system, nullptr, nullptr, kLoginPath, "org.freedesktop.login1.Manager",
                              "PrepareForSleep", onPrepareForSleep, nullptr, nullptr);
    std::string rule = std::string("type='signal',path='") + kNetworkPath +
                       "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" + kNetwork +
                       "'";
    sd_bus_add_match_async(ses->system, nullptr, rule.c_str(), onNetworkProperties, nullptr, nullptr);
    flush(ses->system);
  }
  ses->clockFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  // If the timer cannot be armed or watched it is given up and the session goes on; wake-ups then
  // come from logind alone.
  if (ses->clockFd >= 0 && (!armClock(ses->clockFd) || !WinWatchFd(hab, ses->clockFd, onClock, nullptr))) {
    close(ses->clockFd);
    ses->clockFd = -1;
  }
  // One open bus is enough. The timer has no part in the result.
  return ses->user || ses->system ? TRUE : FALSE;
}

void SesTerminate() {
  if (!ses) return;
  // Buses go first, while ses is still set: dropBus needs it to unwatch the descriptors.
  dropBus(&ses->user);
  dropBus(&ses->system);
  if (ses->clockFd >= 0) {
    // Unwatched before closing, so the wait does not hold a closed descriptor.
    WinUnwatchFd(ses->hab, ses->clockFd);
    close(ses->clockFd);
  }
  delete ses;
  ses = nullptr;
}

// NetworkManager's 1 means metered and 3 a guess that it is. Unknown, 0, counts as not metered, as
// it does when no NetworkManager runs.
BOOL SesMetered() { return ses && (ses->metered == 1 || ses->metered == 3) ? TRUE : FALSE; }

// TRUE means that the message was queued for the bus, not that it was shown.
BOOL SesNotify(const std::string &summary, const std::string &body, const std::string &imagePath) {
  if (!ses || !ses->user) return FALSE;
  sd_bus_message *m = nullptr;
  int r = sd_bus_message_new_method_call(ses->user, &m, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
  // In the order of Notify's arguments: the program's name, the number of a notification to
  // replace (0 for none), the icon, the title and the text. An empty list of actions follows.
  if (r >= 0) r = sd_bus_message_append(m, "susss", "Zorvik", 0u, "zorvik", summary.c_str(), body.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "as", 0);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0 && !imagePath.empty()) r = sd_bus_message_append(m, "{sv}", "image-path", "s", imagePath.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m);
  // -1 leaves the time on screen to the notification service.
  if (r >= 0) r = sd_bus_message_append(m, "i", -1);
  // The reply (the notification's number) is not needed: none is waited for.
  if (r >= 0) r = sd_bus_message_set_expect_reply(m, 0);
  if (r >= 0) r = sd_bus_send(ses->user, m, nullptr);
  sd_bus_message_unref(m);
  flush(ses->user);
  return r >= 0 ? TRUE : FALSE;
}

// TRUE means that the item is set up and its registration sent; SesTrayPresent tells whether a
// watcher took it. While an item is wanted, a further call returns TRUE and leaves the first item
// unchanged.
BOOL SesTrayShow(const SesTrayItem &item) {
  if (!ses || !ses->user) return FALSE;
  if (ses->trayWanted) return TRUE;
  // The item is copied before the objects go on the bus, because their handlers read it from the
  // Session. Its ctx must stay valid for the callbacks.
  ses->tray = item;
  ses->trayWanted = true;
  // The process number keeps the name apart from other programs' items: process 4242 gives
  // org.kde.StatusNotifierItem-4242-1.
  ses->trayName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  int r = sd_bus_add_object_vtable(ses->user, nullptr, kItemPath, kItemInterface, kItemVtable, nullptr);
  if (r >= 0) r = sd_bus_add_object_vtable(ses->user, nullptr, kMenuPath, kMenuInterface, kMenuVtable, nullptr);
  if (r < 0) {
    ses->trayWanted = false;
    return FALSE;
  }
  // The answer about the present owner has no effect for the watcher, as ownerFor does not know
  // it; the first registration is therefore made below, and this serves for watchers that come
  // later.
  followOwner(ses->user, kWatcher);
  // Requested ahead of the registration: messages on one connection are handled in order, so the
  // name is asked for before the watcher hears of it.
  sd_bus_request_name_async(ses->user, nullptr, ses->trayName.c_str(), 0, nullptr, nullptr);
  registerTray();
  return TRUE;
}

BOOL SesTrayPresent() { return ses && ses->trayPresent ? TRUE : FALSE; }

void SesTraySetToolTip(const std::string &text) {
  // An unchanged text is not announced again.
  if (!ses || text == ses->toolTip) return;
  ses->toolTip = text;
  // The text is kept even with no item shown; a tray that reads the property later gets it.
  if (!ses->user || !ses->trayWanted) return;
  // The signal carries no text: it tells the tray to read ToolTip again, which itemProperty
  // answers from the value just stored.
  sd_bus_emit_signal(ses->user, kItemPath, kItemInterface, "NewToolTip", "");
  flush(ses->user);
}
