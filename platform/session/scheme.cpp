// The desktop's colour scheme: the Settings portal's org.freedesktop.appearance
// color-scheme (ReadOne, or Read on portals older than it), asked when a portal appears
// and followed through its SettingChanged.
#include <chrono>
#include <cstring>

#include "platform/session/internal.h"

namespace session::detail {

namespace {

const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kSettings[] = "org.freedesktop.portal.Settings";
const char kAppearance[] = "org.freedesktop.appearance";
const char kColorScheme[] = "color-scheme";

// The scheme now (0 no preference, 1 prefer dark, 2 prefer light); a change between dark
// and not dark is passed on.
void setScheme(uint32_t v) {
  bool was = ses->scheme == 1;
  ses->scheme = v;
  if ((v == 1) != was && ses->onScheme) ses->onScheme(ses->schemeCtx);
}

// The value at m's read position (a variant, or a variant in a variant as Read gives it):
// 0, 1 or 2; anything else counts as no preference and is told.
void takeScheme(sd_bus_message *m, const char *from) {
  std::string what;
  for (int depth = 0; depth < 3 && what.empty(); depth++) {
    char type = 0;
    const char *contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) {
      what = "nothing";
    } else if (type == 'v') {
      if (sd_bus_message_enter_container(m, 'v', contents) < 0) what = "a variant that cannot be read";
    } else if (type == 'u') {
      uint32_t v = 0;
      if (sd_bus_message_read(m, "u", &v) < 0) {
        what = "a number that cannot be read";
      } else if (v > 2) {
        what = "the number " + std::to_string(v);
      } else {
        setScheme(v);
        return;
      }
    } else {
      what = std::string("a value of type ") + type;
    }
  }
  if (what.empty()) what = "variants nested too deep";
  if (ses->diagnostic) {
    std::string line = std::string("The Settings portal's ") + from + " of " + kAppearance + " " + kColorScheme +
                       " gave " + what + ": the desktop counts as light.";
    ses->diagnostic(line.c_str());
  }
  setScheme(0);
}

void askRead();

// An error answer: a portal without ReadOne is asked with Read; a portal without the
// setting means no preference; any other refusal is told.
void schemeRefused(sd_bus_message *m, const char *call) {
  const sd_bus_error *e = sd_bus_message_get_error(m);
  std::string name = e && e->name ? e->name : "", message = e && e->message ? e->message : "";
  if (strcmp(call, "ReadOne") == 0 && name == "org.freedesktop.DBus.Error.UnknownMethod") {
    askRead();
    return;
  }
  ses->schemeAnswered = true;
  // No such setting, or no portal at all: no preference, nothing to tell.
  if (name != "org.freedesktop.portal.Error.NotFound" && name != "org.freedesktop.DBus.Error.ServiceUnknown" &&
      name != "org.freedesktop.DBus.Error.NameHasNoOwner")
    refused(call, name, message);
  setScheme(0);
}

int onReadOne(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    schemeRefused(m, "ReadOne");
    return 0;
  }
  ses->schemeAnswered = true;
  takeScheme(m, "ReadOne");
  return 0;
}

int onRead(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses) return 0;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    schemeRefused(m, "Read");
    return 0;
  }
  ses->schemeAnswered = true;
  takeScheme(m, "Read");
  return 0;
}

void ask(const char *method, sd_bus_message_handler_t handler) {
  if (!ses->user) return;
  if (sd_bus_call_method_async(ses->user, nullptr, ses->portal.name, kPortalPath, kSettings, method, handler, nullptr,
                               "ss", kAppearance, kColorScheme) < 0)
    ses->schemeAnswered = true;  // nothing will come
  flush(ses->user);
}

void askRead() { ask("Read", onRead); }

// A new portal is asked; without one the desktop counts as light.
void portalOwnerChanged() {
  if (ses->portal.owner.empty()) {
    setScheme(0);
    return;
  }
  ask("ReadOne", onReadOne);
}

int onSettingChanged(sd_bus_message *m, void *, sd_bus_error *) {
  if (!ses || ses->portal.owner.empty()) return 0;
  const char *sender = sd_bus_message_get_sender(m);
  if (!sender || ses->portal.owner != sender) return 0;  // not from the portal
  const char *ns = nullptr, *key = nullptr;
  if (sd_bus_message_read(m, "ss", &ns, &key) < 0 || strcmp(ns, kAppearance) != 0 || strcmp(key, kColorScheme) != 0)
    return 0;
  takeScheme(m, "SettingChanged");
  return 0;
}

}  // namespace

void watchScheme() {
  if (!ses->user) return;
  ses->portal.changed = portalOwnerChanged;
  followOwner(ses->user, &ses->portal);
  std::string rule = std::string("type='signal',path='") + kPortalPath + "',interface='" + kSettings +
                     "',member='SettingChanged',arg0='" + kAppearance + "'";
  sd_bus_add_match_async(ses->user, nullptr, rule.c_str(), onSettingChanged, nullptr, nullptr);
  flush(ses->user);
}

void askSchemeOnce(ULONG msec) {
  if (!ses->user) return;
  ses->schemeAnswered = false;
  ask("ReadOne", onReadOne);
  // Waited for here, by the real clock: nothing else runs meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
  while (ses->user && !ses->schemeAnswered) {
    int r = sd_bus_process(ses->user, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || sd_bus_wait(ses->user, static_cast<uint64_t>(left.count())) < 0) break;
  }
}

}  // namespace session::detail

using namespace session::detail;

BOOL SesPrefersDark() { return ses && ses->scheme == 1 ? TRUE : FALSE; }

void SesOnSchemeChange(void (*changed)(void *ctx), void *ctx) {
  if (!ses) return;
  ses->onScheme = changed;
  ses->schemeCtx = ctx;
}
