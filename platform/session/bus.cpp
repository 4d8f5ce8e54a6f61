// The buses: opening them, watching their descriptors in the window system's wait, and
// following who owns the services' names.
#include <chrono>
#include <cstring>

#include "platform/pm/pm.h"
#include "platform/session/internal.h"

namespace session::detail {

Session *ses = nullptr;

namespace {
// The diagnostic line set for the session that is started next, or runs now.
void (*diagnosticLine)(const char *text) = nullptr;
}  // namespace

// Does nothing until a session exists and a sink has been set. Empty parts drop out with their
// colon: "Notify" with no name and the message "Invalid argument" gives "Notify refused: Invalid
// argument".
void refused(const char *call, const std::string &name, const std::string &message) {
  if (!ses || !ses->diagnostic) return;
  std::string line = std::string(call) + " refused";
  if (!name.empty()) line += ": " + name;
  if (!message.empty()) line += ": " + message;
  ses->diagnostic(line.c_str());
}

void flush(sd_bus *bus) {
  if (bus) sd_bus_flush(bus);
}

namespace {

void dropBus(sd_bus **bus) {
  if (*bus == nullptr) return;
  int fd = sd_bus_get_fd(*bus);
  if (fd >= 0 && ses) WinUnwatchFd(ses->hab, fd);
  if (ses && bus == &ses->user) {
    trayEnd();
    controlEnd();
  }
  sd_bus_flush_close_unref(*bus);
  *bus = nullptr;
}

// Reads and handles everything that has come on a bus.
void processBus(void *ctx) {
  sd_bus **slot = static_cast<sd_bus **>(ctx);
  for (;;) {
    // A handler run by the last round may have dropped the bus, so the slot is read afresh on each
    // round.
    if (*slot == nullptr) return;
    int r = sd_bus_process(*slot, nullptr);
    if (r < 0) {
      // The bus is gone (its daemon ended): go on without it.
      dropBus(slot);
      return;
    }
    if (r == 0) return;
  }
}

// Opens a bus (user or system) and watches its descriptor; null when it cannot be reached.
sd_bus *openBus(bool user, sd_bus **slot) {
  sd_bus *bus = nullptr;
  if ((user ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus)) < 0) return nullptr;
  int fd = sd_bus_get_fd(bus);
  // The slot is still null here, so a failure closes the connection directly instead of through
  // dropBus.
  if (fd < 0 || !WinWatchFd(ses->hab, fd, processBus, slot)) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return bus;
}

// The new owner is stored before changed() runs, because the callback reads it from the Owner.
void setOwner(Owner *o, const char *owner) {
  o->owner = owner ? owner : "";
  if (o->changed) o->changed();
}

int onNameOwnerChanged(sd_bus_message *m, void *userdata, sd_bus_error *) {
  Owner *o = static_cast<Owner *>(userdata);
  const char *name = nullptr, *old = nullptr, *now = nullptr;
  if (!ses || sd_bus_message_read(m, "sss", &name, &old, &now) < 0) return 0;
  if (name && strcmp(name, o->name) == 0) setOwner(o, now);
  return 0;
}

int onGetNameOwner(sd_bus_message *m, void *userdata, sd_bus_error *) {
  const char *owner = nullptr;
  if (!ses) return 0;
  // An error answer counts as no owner; changed() still runs, with "".
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0) owner = "";
  setOwner(static_cast<Owner *>(userdata), owner);
  return 0;
}

}  // namespace

void askOnce(ULONG msec) {
  sd_bus *bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  int pending = 0;
  askMeteredOnce(bus, &pending);
  askPowerOnce(bus, &pending);
  // Waited for here, by the real clock: nothing else runs meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
  int r = 0;
  while (r >= 0 && pending > 0) {
    r = sd_bus_process(bus, nullptr);
    if (r != 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    r = sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
  }
  sd_bus_flush_close_unref(bus);
}

void followOwner(sd_bus *bus, Owner *o) {
  // The match is queued before the question, so a change of owner in between is not missed. Both
  // callbacks keep the pointer o, which must live as long as the bus.
  std::string rule = std::string("type='signal',sender='") + kBusName + "',path='" + kBusPath + "',interface='" +
                     kBusName + "',member='NameOwnerChanged',arg0='" + o->name + "'";
  sd_bus_add_match_async(bus, nullptr, rule.c_str(), onNameOwnerChanged, nullptr, o);
  sd_bus_call_method_async(bus, nullptr, kBusName, kBusPath, kBusName, "GetNameOwner", onGetNameOwner, o, "s",
                           o->name);
}

}  // namespace session::detail

using namespace session::detail;

BOOL SesInitialize(HAB hab, void (*onWake)(void *ctx), void *ctx) {
  if (ses) return ses->user || ses->system ? TRUE : FALSE;
  ses = new Session;
  ses->hab = hab;
  ses->diagnostic = diagnosticLine;
  ses->onWake = onWake;
  ses->wakeCtx = ctx;
  ses->user = openBus(true, &ses->user);
  ses->system = openBus(false, &ses->system);
  watchSleep();
  watchMetered();
  watchPower();
  watchScheme();
  flush(ses->system);
  return ses->user || ses->system ? TRUE : FALSE;
}

BOOL SesInitializeOnce(HAB hab, ULONG msec) {
  if (ses) return ses->user || ses->system ? TRUE : FALSE;
  ses = new Session;
  ses->hab = hab;
  ses->diagnostic = diagnosticLine;
  ses->user = openBus(true, &ses->user);
  auto start = std::chrono::steady_clock::now();
  askOnce(msec);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  askSchemeOnce(spent.count() >= static_cast<long long>(msec) ? 0 : msec - static_cast<ULONG>(spent.count()));
  return ses->user ? TRUE : FALSE;
}

BOOL SesInitializeScheme(HAB hab, ULONG msec) {
  if (ses) return ses->user ? TRUE : FALSE;
  ses = new Session;
  ses->hab = hab;
  ses->diagnostic = diagnosticLine;
  ses->user = openBus(true, &ses->user);
  askSchemeOnce(msec);
  return ses->user ? TRUE : FALSE;
}

void SesSetDiagnostic(void (*line)(const char *text)) {
  diagnosticLine = line;
  if (ses) ses->diagnostic = line;
}

void SesTerminate() {
  if (!ses) return;
  dropBus(&ses->user);
  dropBus(&ses->system);
  unwatchClock();
  delete ses;
  ses = nullptr;
  diagnosticLine = nullptr;
}
