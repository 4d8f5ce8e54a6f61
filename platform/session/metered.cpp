// NetworkManager: whether the connection is metered (its Metered property) and whether
// the machine is connected (its State), asked when a NetworkManager appears and
// followed through its PropertiesChanged.
#include <cstring>

#include "platform/session/internal.h"

namespace session::detail {

namespace {

const char kNetworkPath[] = "/org/freedesktop/NetworkManager";
// NetworkManager's State when connected globally (NM_STATE_CONNECTED_GLOBAL).
const uint32_t kConnectedGlobal = 70;

// A u in a variant (m is at the variant); false when it holds something else.
bool readUint(sd_bus_message *m, uint32_t *v) {
  return sd_bus_message_enter_container(m, 'v', "u") >= 0 && sd_bus_message_read(m, "u", v) >= 0;
}

int onMetered(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  uint32_t v = 0;
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  if (!readUint(m, &v)) return 0;
  ses->metered = v;
  return 0;
}

// A State from NetworkManager: becoming connected after a lower State is told.
void setState(uint32_t v) {
  bool returned = ses->networkStateKnown && ses->networkState < kConnectedGlobal && v == kConnectedGlobal;
  ses->networkState = v;
  ses->networkStateKnown = true;
  if (returned && ses->onNetworkReturn) ses->onNetworkReturn(ses->networkReturnCtx);
}

int onState(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  uint32_t v = 0;
  const char *sender = sd_bus_message_get_sender(m);
  if (sd_bus_message_is_method_error(m, nullptr) || !sender || ses->network.owner != sender) return 0;
  if (readUint(m, &v)) setState(v);
  return 0;
}

// A new NetworkManager is asked again; without one the connection counts as not metered,
// and its State as not known (the first State of the next one is no change).
void networkOwnerChanged() {
  ses->metered = 0;
  ses->networkState = 0;
  ses->networkStateKnown = false;
  if (ses->network.owner.empty() || !ses->system) return;
  const char *name = ses->network.name;
  sd_bus_call_method_async(ses->system, nullptr, name, kNetworkPath, "org.freedesktop.DBus.Properties", "Get",
                           onMetered, nullptr, "ss", name, "Metered");
  sd_bus_call_method_async(ses->system, nullptr, name, kNetworkPath, "org.freedesktop.DBus.Properties", "Get",
                           onState, nullptr, "ss", name, "State");
  flush(ses->system);
}

int onNetworkProperties(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses || ses->network.owner.empty()) return 0;
  const char *sender = sd_bus_message_get_sender(m);
  if (!sender || ses->network.owner != sender) return 0;  // not from NetworkManager
  const char *interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || strcmp(interface, ses->network.name) != 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char *name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return 0;
    uint32_t v = 0;
    bool metered = strcmp(name, "Metered") == 0;
    if (metered || strcmp(name, "State") == 0) {
      if (!readUint(m, &v)) return 0;
      if (metered) ses->metered = v;
      else setState(v);
      sd_bus_message_exit_container(m);
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return 0;
    }
    sd_bus_message_exit_container(m);
  }
  return 0;
}

}  // namespace

void askMeteredOnce(sd_bus *bus, int *pending) {
  auto onAnswer = [](sd_bus_message *m, void *userdata, sd_bus_error *e) {
    --*static_cast<int *>(userdata);
    return onMetered(m, nullptr, e);
  };
  if (sd_bus_call_method_async(bus, nullptr, ses->network.name, kNetworkPath, "org.freedesktop.DBus.Properties",
                               "Get", onAnswer, pending, "ss", ses->network.name, "Metered") >= 0)
    ++*pending;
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

void SesOnNetworkReturn(void (*onReturn)(void *ctx), void *ctx) {
  if (!ses) return;
  ses->onNetworkReturn = onReturn;
  ses->networkReturnCtx = ctx;
}

BOOL SesNetworkDown() {
  return ses && ses->networkStateKnown && ses->networkState < kConnectedGlobal ? TRUE : FALSE;
}
