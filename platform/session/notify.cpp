// Notifications: org.freedesktop.Notifications.Notify on the session bus.
#include "platform/session/internal.h"

using namespace session::detail;

BOOL SesNotify(const std::string &summary, const std::string &body, const std::string &imagePath) {
  if (!ses || !ses->user) return FALSE;
  sd_bus_message *m = nullptr;
  int r = sd_bus_message_new_method_call(ses->user, &m, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
  if (r >= 0) r = sd_bus_message_append(m, "susss", "Zorvik", 0u, "zorvik", summary.c_str(), body.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "as", 0);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0 && !imagePath.empty()) r = sd_bus_message_append(m, "{sv}", "image-path", "s", imagePath.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "i", -1);
  // The reply (the notification's number) is not needed: none is waited for.
  if (r >= 0) r = sd_bus_message_set_expect_reply(m, 0);
  if (r >= 0) r = sd_bus_send(ses->user, m, nullptr);
  sd_bus_message_unref(m);
  flush(ses->user);
  return r >= 0 ? TRUE : FALSE;
}
