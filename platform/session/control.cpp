// The running client's own interface on the session bus (org.zorvik.Client), and the
// other side of it: a command run on its own handing its work to that client.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/pm/pm.h"
#include "platform/session/internal.h"
#include "platform/text/utf8.h"

namespace session::detail {

namespace {

const char kClientName[] = "org.zorvik.Client";
const char kClientPath[] = "/org/zorvik/Client";
const char kClientInterface[] = "org.zorvik.Client1";
const char kAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";

// A call of Command: kept, with its caller's user being asked of the bus, until the
// program answers it.
struct Call {
  sd_bus_message *message = nullptr;
  sd_bus_slot *userQuery = nullptr;  // GetConnectionUnixUser of the caller, under way
  std::string item, command;
};

struct Control {
  void (*onCommand)(void *, unsigned long, const char *, const char *) = nullptr;
  void *ctx = nullptr;
  sd_bus_slot *object = nullptr;
  unsigned long next = 1;
  std::map<unsigned long, Call> calls;
};

Control *control = nullptr;

void forget(unsigned long id) {
  auto it = control->calls.find(id);
  if (it == control->calls.end()) return;
  sd_bus_slot_unref(it->second.userQuery);
  sd_bus_message_unref(it->second.message);
  control->calls.erase(it);
}

// The bus driver's answer to who the caller is: only a connection of this process's own
// user (the effective one, as the bus saw it connect) is served.
int onCallerUser(sd_bus_message *m, void *userdata, sd_bus_error *) {
  if (!ses || !control) return 0;
  unsigned long id = reinterpret_cast<uintptr_t>(userdata);
  auto it = control->calls.find(id);
  if (it == control->calls.end()) return 0;
  Call &c = it->second;
  c.userQuery = sd_bus_slot_unref(c.userQuery);
  uint32_t uid = 0;
  bool known = !sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &uid) > 0;
  if (!known || uid != static_cast<uint32_t>(geteuid())) {
    sd_bus_reply_method_errorf(c.message, kAccessDenied, "%s serves only its own user (uid %u)", kClientName,
                               static_cast<unsigned>(geteuid()));
    forget(id);
    flush(ses->user);
    return 0;
  }
  if (!control->onCommand) {
    sd_bus_reply_method_errorf(c.message, "org.freedesktop.DBus.Error.NotSupported", "no commands are taken");
    forget(id);
    flush(ses->user);
    return 0;
  }
  // The program may answer at once (which forgets the call): the strings are its own.
  std::string item = c.item, command = c.command;
  control->onCommand(control->ctx, id, item.c_str(), command.c_str());
  return 0;
}

// Command(s item, s command): the caller's user is asked of the bus first (without
// waiting here); the answer comes from SesCommandReply.
int onCommand(sd_bus_message *m, void *, sd_bus_error *error) {
  if (!ses || !control) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "not serving");
  const char *item = nullptr, *command = nullptr;
  if (sd_bus_message_read(m, "ss", &item, &command) < 0) return -EINVAL;
  const char *sender = sd_bus_message_get_sender(m);
  if (!sender) return sd_bus_error_set(error, kAccessDenied, "the caller is not known");
  unsigned long id = control->next++;
  Call &c = control->calls[id];
  c.message = sd_bus_message_ref(m);
  c.item = item;
  c.command = command;
  int r = sd_bus_call_method_async(ses->user, &c.userQuery, kBusName, kBusPath, kBusName, "GetConnectionUnixUser",
                                   onCallerUser, reinterpret_cast<void *>(static_cast<uintptr_t>(id)), "s", sender);
  if (r < 0) {
    forget(id);
    return sd_bus_error_set(error, kAccessDenied, "the caller's user cannot be asked");
  }
  flush(ses->user);
  return 1;
}

const sd_bus_vtable kClientVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("Command", "ss", SD_BUS_PARAM(item) SD_BUS_PARAM(command), "is",
                             SD_BUS_PARAM(code) SD_BUS_PARAM(text), onCommand, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES("Changed", "ss", SD_BUS_PARAM(item) SD_BUS_PARAM(file), 0),
    SD_BUS_VTABLE_END};

}  // namespace

void controlEnd() {
  if (!control) return;
  // Calls not answered yet are told that the client goes.
  for (auto &[id, c] : control->calls) {
    if (ses && ses->user) sd_bus_reply_method_errorf(c.message, "org.freedesktop.DBus.Error.NoReply", "the client ended");
    sd_bus_slot_unref(c.userQuery);
    sd_bus_message_unref(c.message);
  }
  control->calls.clear();
  sd_bus_slot_unref(control->object);
  if (ses && ses->user) {
    sd_bus_release_name_async(ses->user, nullptr, kClientName, nullptr, nullptr);
    flush(ses->user);
  }
  delete control;
  control = nullptr;
}

}  // namespace session::detail

using namespace session::detail;

BOOL SesCommandServe(void (*onCommand)(void *ctx, unsigned long call, const char *item, const char *command),
                     void *ctx) {
  if (!ses || !ses->user) return FALSE;
  if (control) return TRUE;
  control = new Control;
  control->onCommand = onCommand;
  control->ctx = ctx;
  if (sd_bus_add_object_vtable(ses->user, &control->object, kClientPath, kClientInterface, kClientVtable, nullptr) <
      0) {
    delete control;
    control = nullptr;
    return FALSE;
  }
  // Without SD_BUS_NAME_REPLACE_EXISTING or ALLOW_REPLACEMENT: a client that finds the
  // name owned waits in the bus's queue and gets it only when its owner goes.
  sd_bus_request_name_async(ses->user, nullptr, kClientName, SD_BUS_NAME_QUEUE, nullptr, nullptr);
  flush(ses->user);
  return TRUE;
}

void SesCommandReply(unsigned long call, int code, const std::string &text) {
  if (!ses || !control) return;
  auto it = control->calls.find(call);
  if (it == control->calls.end() || it->second.userQuery) return;
  if (ses->user) {
    std::string shown = hosttext::shown(text);
    sd_bus_reply_method_return(it->second.message, "is", static_cast<int32_t>(code), shown.c_str());
  }
  forget(call);
  flush(ses->user);
}

void SesCommandChanged(const std::string &item, const std::string &file) {
  if (!ses || !ses->user || !control) return;
  sd_bus_emit_signal(ses->user, kClientPath, kClientInterface, "Changed", "ss", hosttext::shown(item).c_str(),
                     hosttext::shown(file).c_str());
  flush(ses->user);
}

namespace {

bool isError(const sd_bus_error *e, const char *name) { return e && e->name && strcmp(e->name, name) == 0; }

bool nobodyThere(const sd_bus_error *e) {
  return isError(e, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
         isError(e, "org.freedesktop.DBus.Error.ServiceUnknown");
}

// A call made here and waited for, at most ms; never starting a service for it.
int callNow(sd_bus *bus, const char *destination, const char *path, const char *interface, const char *member,
            ULONG ms, sd_bus_error *error, sd_bus_message **reply, const char *argument) {
  sd_bus_message *m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, destination, path, interface, member);
  if (r >= 0) r = sd_bus_message_set_auto_start(m, 0);
  if (r >= 0 && argument) r = sd_bus_message_append(m, "s", argument);
  if (r >= 0) r = sd_bus_call(bus, m, static_cast<uint64_t>(ms) * 1000, error, reply);
  sd_bus_message_unref(m);
  return r;
}

struct Waiting {
  bool answered = false;
  SesCallResult *result;
};

int onAnswer(sd_bus_message *m, void *userdata, sd_bus_error *) {
  Waiting *w = static_cast<Waiting *>(userdata);
  w->answered = true;
  SesCallResult &res = *w->result;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error *e = sd_bus_message_get_error(m);
    res.text = e && e->message ? e->message : (e && e->name ? e->name : "");
    // Not delivered: nobody had the command.
    if (nobodyThere(e)) res.status = SES_CALL_NOTRUNNING;
    else if (isError(e, kAccessDenied)) res.status = SES_CALL_REFUSED;
    else if (isError(e, "org.freedesktop.DBus.Error.NoReply")) res.status = SES_CALL_ENDED;
    else res.status = SES_CALL_FAILED;
    return 0;
  }
  int32_t code = 0;
  const char *text = nullptr;
  if (sd_bus_message_read(m, "is", &code, &text) < 0) {
    res.status = SES_CALL_FAILED;
    res.text = "the answer has not the form (is)";
    return 0;
  }
  res.status = SES_CALL_ANSWERED;
  res.code = code;
  res.text = text ? text : "";
  return 0;
}

}  // namespace

SesCallResult SesCommandCall(const char *item, const char *command, ULONG answerMs, ULONG mostMs) {
  SesCallResult res;
  sd_bus *bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return res;  // no session bus: nobody to hand it to
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = nullptr;
  auto done = [&](SesCallStatus status, const char *text) {
    res.status = status;
    if (text) res.text = text;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return res;
  };
  // Who owns the name, if anyone: the client's own connection gets the ping and the
  // command, so both go to the same client.
  int r = callNow(bus, kBusName, kBusPath, kBusName, "GetNameOwner", answerMs, &error, &reply, kClientName);
  if (r == -ETIMEDOUT) return done(SES_CALL_NOBUS, nullptr);
  // Nobody owns it, or a bus that cannot be used (its policy refuses us): as none.
  if (r < 0) return done(SES_CALL_NOTRUNNING, nullptr);
  const char *owner = nullptr;
  if (sd_bus_message_read(reply, "s", &owner) < 0 || !owner) return done(SES_CALL_NOTRUNNING, nullptr);
  std::string client = owner;
  reply = sd_bus_message_unref(reply);
  // A client that answers the bus's ping takes the command; one that does not (stopped,
  // or its thread held up) never gets it.
  auto ping = [&]() {
    sd_bus_error_free(&error);
    return callNow(bus, client.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", answerMs, &error, nullptr, nullptr);
  };
  r = ping();
  if (r == -ETIMEDOUT) return done(SES_CALL_NOANSWER, nullptr);
  if (r < 0 && nobodyThere(&error)) return done(SES_CALL_NOTRUNNING, nullptr);
  if (r < 0) return done(SES_CALL_FAILED, error.message ? error.message : error.name);

  Waiting waiting{false, &res};
  sd_bus_message *m = nullptr;
  sd_bus_slot *slot = nullptr;
  r = sd_bus_message_new_method_call(bus, &m, client.c_str(), kClientPath, kClientInterface, "Command");
  if (r >= 0) r = sd_bus_message_set_auto_start(m, 0);
  if (r >= 0) r = sd_bus_message_append(m, "ss", hosttext::shown(item).c_str(), hosttext::shown(command).c_str());
  // The bus's own limit lies beyond ours, which decides.
  if (r >= 0)
    r = sd_bus_call_async(bus, &slot, m, onAnswer, &waiting, (static_cast<uint64_t>(mostMs) + answerMs + 1000) * 1000);
  sd_bus_message_unref(m);
  if (r < 0) return done(SES_CALL_FAILED, strerror(-r));
  // Waits for the answer, as long as the client goes on answering pings (a trigger takes
  // as long as its transfer), at most mostMs in all.
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(mostMs);
  auto alive = clock::now();
  SesCallStatus status = SES_CALL_ANSWERED;
  while (!waiting.answered) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      status = SES_CALL_ENDED;
      break;
    }
    if (r > 0) {
      alive = clock::now();
      continue;
    }
    auto now = clock::now();
    if (now >= deadline) {
      status = SES_CALL_TOOLONG;
      break;
    }
    auto next = std::min(deadline, alive + std::chrono::milliseconds(answerMs));
    if (now >= next) {
      r = ping();
      if (waiting.answered) break;
      if (r == -ETIMEDOUT) {
        status = SES_CALL_LOST;
        break;
      }
      if (r < 0) {
        status = SES_CALL_ENDED;
        break;
      }
      alive = clock::now();
      continue;
    }
    sd_bus_wait(bus, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(next - now).count()));
  }
  sd_bus_slot_unref(slot);
  if (waiting.answered) return done(res.status, nullptr);
  return done(status, nullptr);
}
