// A metered network connection: NetworkManager's Metered property, asked when a
// NetworkManager appears and followed through its PropertiesChanged.
#include <chrono>
#include <cstring>

#include "platform/session/internal.h"

namespace session::detail {

namespace {

const char kNetworkPath[] = "/org/freedesktop/NetworkManager";

// Takes the answer to Properties.Get, a variant holding a uint32. An error or an answer of another
// type leaves the stored value as it was.
int onMetered(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  uint32_t v = 0;
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  if (sd_bus_message_enter_container(m, 'v', "u") < 0 || sd_bus_message_read(m, "u", &v) < 0) return 0;
  ses->metered = v;
  return 0;
}

// A new NetworkManager is asked again; without one the connection counts as not metered.
void networkOwnerChanged() {
  ses->metered = 0;
  if (ses->network.owner.empty() || !ses->system) return;
  sd_bus_call_method_async(ses->system, nullptr, ses->network.name, kNetworkPath, "org.freedesktop.DBus.Properties",
                           "Get", onMetered, nullptr, "ss", ses->network.name, "Metered");
  flush(ses->system);
}

int onNetworkProperties(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses || ses->network.owner.empty()) return 0;
  const char *sender = sd_bus_message_get_sender(m);
  // The match rule names no sender, so the signal is checked here against the unique name that
  // owns the service. Until that owner is known, signals are dropped.
  if (!sender || ses->network.owner != sender) return 0;  // not from NetworkManager
  const char *interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || strcmp(interface, ses->network.name) != 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char *name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return 0;
    if (strcmp(name, "Metered") == 0) {
      uint32_t v = 0;
      if (sd_bus_message_enter_container(m, 'v', "u") >= 0 && sd_bus_message_read(m, "u", &v) >= 0) ses->metered = v;
      return 0;
    }
    // The value of another property must be skipped before its dictionary entry can be left.
    if (sd_bus_message_skip(m, "v") < 0) return 0;
    sd_bus_message_exit_container(m);
  }
  return 0;
}

}  // namespace

// Needs ses for the service's name and for the result. The private connection is not watched by
// the window system, so it is driven by the loop below. Without an answer in time, metered keeps
// its value.
void askMeteredOnce(ULONG msec) {
  sd_bus *bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  bool answered = false;
  // An error answer sets the flag too, so the loop does not wait out the time for it.
  auto onAnswer = [](sd_bus_message *m, void *userdata, sd_bus_error *e) {
    *static_cast<bool *>(userdata) = true;
    return onMetered(m, nullptr, e);
  };
  int r = sd_bus_call_method_async(bus, nullptr, ses->network.name, kNetworkPath, "org.freedesktop.DBus.Properties",
                                   "Get", onAnswer, &answered, "ss", ses->network.name, "Metered");
  // Waited for here, by the real clock: nothing else runs meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
  while (r >= 0 && !answered) {
    r = sd_bus_process(bus, nullptr);
    // A positive result means that something was handled: look at the flag and process again
    // before waiting. Zero means there is nothing to do until input comes.
    if (r != 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Waits for what is left, in microseconds: with msec 500 and 200 ms gone, 300000.
    r = sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
  }
  sd_bus_flush_close_unref(bus);
}

void watchMetered() {
  if (!ses->system) return;
  // Set before followOwner, whose first answer runs it and so asks for the initial value.
  // SesInitialize's flush sends what is queued here.
  ses->network.changed = networkOwnerChanged;
  followOwner(ses->system, &ses->network);
  std::string rule = std::string("type='signal',path='") + kNetworkPath +
                     "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" +
                     ses->network.name + "'";
  sd_bus_add_match_async(ses->system, nullptr, rule.c_str(), onNetworkProperties, nullptr, nullptr);
}

}  // namespace session::detail

using namespace session::detail;

// In NetworkManager's terms 1 is yes and 3 is a guessed yes; unknown (0), no (2) and guessed no
// (4) give FALSE.
BOOL SesMetered() { return ses && (ses->metered == 1 || ses->metered == 3) ? TRUE : FALSE; }
