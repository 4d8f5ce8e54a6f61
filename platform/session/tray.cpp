// The tray item: a StatusNotifierItem registered with org.kde.StatusNotifierWatcher.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/pm/pm.h"
#include "platform/session/internal.h"
#include "platform/text/utf8.h"

namespace session::detail {

namespace {

// Publishes one tray icon on the session bus and keeps it registered with whichever watcher
// currently owns the watcher name. SesTrayShow stores the item in the shared session state, adds
// the bus objects, and follows the watcher's owner. Each owner change runs watcherChanged, which
// calls registerTray, and the answer arrives in onRegistered. A refusal starts a timer whose
// retryProc registers again. Property reads are answered from the stored item, so it must be
// filled before the objects are added.
const char kItemPath[] = "/StatusNotifierItem";
const char kItemInterface[] = "org.kde.StatusNotifierItem";

// Appends the icon as an array of (width, height, bytes) holding one picture, or none when the
// sizes are not positive or do not match the pixel count. The empty array is still written,
// because the property's signature requires one. IconPixmap and ToolTip both use this.
int appendPixmaps(sd_bus_message *reply) {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  const SesTrayItem &t = ses->tray;
  if (t.iconWidth > 0 && t.iconHeight > 0 &&
      t.iconArgb.size() == static_cast<size_t>(t.iconWidth) * static_cast<size_t>(t.iconHeight)) {
    // ARGB32 in network byte order.
    std::vector<uint8_t> bytes;
    bytes.reserve(t.iconArgb.size() * 4);
    // Shifting from the high byte down gives the same order on any host: 0xFF102030 becomes FF 10
    // 20 30.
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

// Serves every property in kItemVtable, picking by name. The type appended must match the
// signature declared there; a negative return makes sd-bus answer with an error.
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
  // False tells the tray host that the item handles activation itself, so a left click arrives as
  // Activate instead of just opening the menu.
  if (strcmp(property, "ItemIsMenu") == 0) return sd_bus_message_append(reply, "b", 0);
  if (strcmp(property, "Menu") == 0) return sd_bus_message_append(reply, "o", kMenuPath);
  if (strcmp(property, "ToolTip") == 0) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", t.iconName.c_str());
    if (r >= 0) r = appendPixmaps(reply);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", t.title.c_str(), ses->toolTip.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  return -ENOENT;
}

// The click position in the message is not read. The callback runs before the reply is sent, so a
// slow one keeps the caller waiting.
int itemActivate(sd_bus_message *m, void *, sd_bus_error *) {
  if (ses && ses->tray.onActivate) ses->tray.onActivate(ses->tray.ctx);
  return sd_bus_reply_method_return(m, "");
}

int itemIgnored(sd_bus_message *m, void *, sd_bus_error *) { return sd_bus_reply_method_return(m, ""); }

// Properties marked CONST are promised not to change while the object exists, so clients may cache
// them. ToolTip lacks the flag because SesTraySetToolTip changes it, announcing that with
// NewToolTip.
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

// A refused registration (a watcher coming up answers before its object is there) is
// made again after a delay that starts at kRetryFirstMs and doubles up to kRetryMostMs.
const ULONG kRetryFirstMs = 1000, kRetryMostMs = 60000;
const ULONG kRetryTimer = 1;
const char kRetryClass[] = "ZorvikTrayRetry";

void registerTray();

MRESULT retryProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER && static_cast<ULONG>(SHORT1FROMMP(mp1)) == kRetryTimer) {
    // PM timers repeat until stopped; stopping here makes each start a single retry.
    WinStopTimer(ses ? ses->hab : 0, hwnd, kRetryTimer);
    // The state is checked again, since the watcher may have left or the item been taken since the
    // timer was started.
    if (ses && !ses->trayPresent && !ses->watcher.owner.empty()) registerTray();
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void retryLater() {
  // The object window is never shown; it exists to receive WM_TIMER, is created at the first
  // refusal and is then reused.
  if (!ses->retryWindow) {
    if (!WinRegisterClass(ses->hab, kRetryClass, retryProc, 0, 0)) return;
    ses->retryWindow = WinCreateWindow(HWND_OBJECT, kRetryClass, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0,
                                       nullptr, nullptr);
    if (!ses->retryWindow) return;
  }
  ULONG delay = ses->retryDelayMs ? ses->retryDelayMs : kRetryFirstMs;
  // The next delay is stored, not the one used now. Successive waits are 1, 2, 4, 8, 16, 32 and
  // then 60 seconds: at 32000 the test against 30000 holds, so the cap is stored instead of 64000.
  ses->retryDelayMs = delay >= kRetryMostMs / 2 ? kRetryMostMs : delay * 2;
  WinStartTimer(ses->hab, ses->retryWindow, kRetryTimer, delay);
}

int onRegistered(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  // The call is answered, so its slot is released and the field cleared for the next registration.
  ses->registerCall = sd_bus_slot_unref(ses->registerCall);
  ses->trayPresent = !sd_bus_message_is_method_error(m, nullptr);
  if (ses->trayPresent) {
    ses->retryDelayMs = 0;
    ses->refusalTold = false;
    return 0;
  }
  // Told once until a registration is taken: the retries would repeat it.
  const sd_bus_error *e = sd_bus_message_get_error(m);
  if (!ses->refusalTold)
    refused("RegisterStatusNotifierItem", e && e->name ? e->name : "", e && e->message ? e->message : "");
  ses->refusalTold = true;
  // With no watcher on the bus a retry has no one to ask; watcherChanged registers when an owner
  // appears.
  if (!ses->watcher.owner.empty()) retryLater();
  return 0;
}

// Registers the item with the watcher; the answer to an earlier registration, when it
// has not come yet, no longer counts.
void registerTray() {
  if (!ses || !ses->user || !ses->trayWanted) return;
  // Releasing the slot cancels the pending call, so a late answer from an earlier watcher cannot
  // set trayPresent for the new one.
  ses->registerCall = sd_bus_slot_unref(ses->registerCall);
  // The watcher's name serves as both destination and interface. The argument is the item's own
  // bus name.
  sd_bus_call_method_async(ses->user, &ses->registerCall, ses->watcher.name, "/StatusNotifierWatcher",
                           ses->watcher.name, "RegisterStatusNotifierItem", onRegistered, nullptr, "s",
                           ses->trayName.c_str());
  flush(ses->user);
}

// A watcher appeared, went or was replaced: the item is registered with the new one at
// once.
void watcherChanged() {
  ses->trayPresent = false;
  // A new watcher starts with the shortest delay, and stopping the old timer avoids a second
  // registration on top of the immediate one.
  ses->retryDelayMs = 0;
  if (ses->retryWindow) WinStopTimer(ses->hab, ses->retryWindow, kRetryTimer);
  if (!ses->watcher.owner.empty()) registerTray();
  else ses->registerCall = sd_bus_slot_unref(ses->registerCall);
}

}  // namespace

// Needs a live session, as ses is not checked. Dropping the pending call and the timer keeps
// either from acting on the item afterwards.
void trayEnd() {
  ses->trayPresent = false;
  ses->registerCall = sd_bus_slot_unref(ses->registerCall);
  if (ses->retryWindow) {
    WinStopTimer(ses->hab, ses->retryWindow, kRetryTimer);
    WinDestroyWindow(ses->retryWindow);
    ses->retryWindow = NULLHANDLE;
  }
}

}  // namespace session::detail

using namespace session::detail;

// The first successful call wins: later ones return TRUE and ignore their item. TRUE means the
// setup was made, not that a watcher took the icon; SesTrayPresent tells that.
BOOL SesTrayShow(const SesTrayItem &item) {
  if (!ses || !ses->user) return FALSE;
  if (ses->trayWanted) return TRUE;
  ses->tray = item;
  // D-Bus strings must be valid UTF-8, so the texts are converted once here and itemProperty can
  // send them as they are.
  for (std::string *text : {&ses->tray.id, &ses->tray.title, &ses->tray.iconName}) *text = hosttext::shown(*text);
  for (auto &e : ses->tray.menu) e.label = hosttext::shown(e.label);
  ses->trayWanted = true;
  // The process id keeps names of concurrent clients apart; process 1234 gets
  // org.kde.StatusNotifierItem-1234-1.
  ses->trayName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  int r = sd_bus_add_object_vtable(ses->user, nullptr, kItemPath, kItemInterface, kItemVtable, nullptr);
  if (r >= 0) r = addMenuObject();
  if (r < 0) {
    ses->trayWanted = false;
    return FALSE;
  }
  // Requested before any registration goes out on this connection, so the bus handles the name
  // first and the watcher is given one already asked for.
  sd_bus_request_name_async(ses->user, nullptr, ses->trayName.c_str(), 0, nullptr, nullptr);
  // Registered as soon as the bus says who owns the watcher's name, and again whenever
  // that changes.
  ses->watcher.changed = watcherChanged;
  followOwner(ses->user, &ses->watcher);
  flush(ses->user);
  return TRUE;
}

BOOL SesTrayPresent() { return ses && ses->trayPresent ? TRUE : FALSE; }

// The text is kept even before the tray is shown, and the ToolTip property then serves it. The
// comparison is made after conversion, so an unchanged text sends no signal.
void SesTraySetToolTip(const std::string &text) {
  if (!ses) return;
  std::string shown = hosttext::shown(text);
  if (shown == ses->toolTip) return;
  ses->toolTip = shown;
  if (!ses->user || !ses->trayWanted) return;
  // The signal carries no text; a host reads the ToolTip property again to get it.
  sd_bus_emit_signal(ses->user, kItemPath, kItemInterface, "NewToolTip", "");
  flush(ses->user);
}
