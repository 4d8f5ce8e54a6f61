// The power profile: power-profiles-daemon's ActiveProfile, asked when a daemon appears
// and followed through its PropertiesChanged. Newer daemons own
// org.freedesktop.UPower.PowerProfiles (at /org/freedesktop/UPower/PowerProfiles)
// beside the older net.hadess.PowerProfiles (at /net/hadess/PowerProfiles), each name
// also its interface's; older ones only the older name. The newer is asked while it has
// an owner, else the older.
#include <cstring>

#include "platform/session/internal.h"

namespace session::detail {

namespace {

const char kNewerPath[] = "/org/freedesktop/UPower/PowerProfiles";
const char kOlderPath[] = "/net/hadess/PowerProfiles";
const char kProperties[] = "org.freedesktop.DBus.Properties";

// The name asked now (the newer while it has an owner), null when neither has one.
Owner *source() {
  if (!ses->power.owner.empty()) return &ses->power;
  if (!ses->powerOld.owner.empty()) return &ses->powerOld;
  return nullptr;
}

const char *pathOf(const Owner *o) { return o == &ses->power ? kNewerPath : kOlderPath; }

// ActiveProfile in a variant (m is at the variant); "" when it holds anything but a string.
std::string readProfile(sd_bus_message *m) {
  const char *s = nullptr;
  if (sd_bus_message_enter_container(m, 'v', "s") < 0 || sd_bus_message_read(m, "s", &s) < 0 || !s) return "";
  return s;
}

// The answer to a Get; only the daemon asked now is believed (an answer to an earlier
// ask may come after the owner changed).
int onProfile(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  Owner *o = source();
  const char *sender = sd_bus_message_get_sender(m);
  if (!o || !sender || o->owner != sender) return 0;
  ses->profile = sd_bus_message_is_method_error(m, nullptr) ? "" : readProfile(m);
  return 0;
}

void powerOwnerChanged() {
  ses->profile = "";
  Owner *o = source();
  if (!o || !ses->system) return;
  sd_bus_call_method_async(ses->system, nullptr, o->name, pathOf(o), kProperties, "Get", onProfile, nullptr, "ss",
                           o->name, "ActiveProfile");
  flush(ses->system);
}

// PropertiesChanged of one of the two objects (userdata: its Owner); counts only when it
// is the one asked now and the signal comes from its owner.
int onPowerProperties(sd_bus_message *m, void *userdata, sd_bus_error *) {
  if (!ses) return 0;
  Owner *o = static_cast<Owner *>(userdata);
  const char *sender = sd_bus_message_get_sender(m);
  if (o != source() || !sender || o->owner != sender) return 0;
  const char *interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || strcmp(interface, o->name) != 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char *name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return 0;
    if (strcmp(name, "ActiveProfile") == 0) {
      ses->profile = readProfile(m);
      return 0;
    }
    if (sd_bus_message_skip(m, "v") < 0) return 0;
    sd_bus_message_exit_container(m);
  }
  return 0;
}

void watchObject(Owner *o) {
  o->changed = powerOwnerChanged;
  followOwner(ses->system, o);
  std::string rule = std::string("type='signal',path='") + pathOf(o) + "',interface='" + kProperties +
                     "',member='PropertiesChanged',arg0='" + o->name + "'";
  sd_bus_add_match_async(ses->system, nullptr, rule.c_str(), onPowerProperties, nullptr, o);
}

// The ask of a run of one pass: the newer name, and after its refusal (no such name, or
// no such object) the older one. It lives as long as askOnce's bus, which ends before
// askOnce returns.
struct OnceAsk {
  sd_bus *bus = nullptr;
  int *pending = nullptr;
} onceAsk;

bool onceAnswer(sd_bus_message *m) {
  --*onceAsk.pending;
  if (!ses || sd_bus_message_is_method_error(m, nullptr)) return false;
  ses->profile = readProfile(m);
  return true;
}

int onOlderAnswer(sd_bus_message *m, void *, sd_bus_error *) {
  onceAnswer(m);
  return 0;
}

void askOnceAt(const char *name, const char *path, sd_bus_message_handler_t answer) {
  if (sd_bus_call_method_async(onceAsk.bus, nullptr, name, path, kProperties, "Get", answer, nullptr, "ss", name,
                               "ActiveProfile") >= 0)
    ++*onceAsk.pending;
}

int onNewerAnswer(sd_bus_message *m, void *, sd_bus_error *) {
  if (!onceAnswer(m) && ses) askOnceAt(ses->powerOld.name, kOlderPath, onOlderAnswer);
  return 0;
}

}  // namespace

void watchPower() {
  if (!ses->system) return;
  watchObject(&ses->power);
  watchObject(&ses->powerOld);
}

void askPowerOnce(sd_bus *bus, int *pending) {
  onceAsk = {bus, pending};
  askOnceAt(ses->power.name, kNewerPath, onNewerAnswer);
}

}  // namespace session::detail

using namespace session::detail;

BOOL SesPowerSaver() { return ses && ses->profile == "power-saver" ? TRUE : FALSE; }
