// Notifications: org.freedesktop.Notifications.Notify on the session bus.
#include <cctype>
#include <cstring>

#include "platform/session/internal.h"
#include "platform/text/utf8.h"

namespace session::detail {

namespace {

// The picture's path for the image-path hint: as it is when it is UTF-8 (as every
// string on the bus must be), else as a file URI, whose escapes keep every byte.
std::string imageHint(const std::string &path) {
  if (hosttext::isUtf8(path.data(), path.size())) return path;
  return hosttext::fileUri(path);
}

int onNotified(sd_bus_message *m, void *, sd_bus_error *) {
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error *e = sd_bus_message_get_error(m);
    refused("Notify", e && e->name ? e->name : "", e && e->message ? e->message : "");
  }
  return 0;
}

}  // namespace

}  // namespace session::detail

using namespace session::detail;

BOOL SesNotify(const std::string &summary, const std::string &body, const std::string &imagePath) {
  if (!ses || !ses->user) return FALSE;
  std::string s = hosttext::shown(summary), b = hosttext::shown(body);
  std::string image = imagePath.empty() ? "" : imageHint(imagePath);
  sd_bus_message *m = nullptr;
  int r = sd_bus_message_new_method_call(ses->user, &m, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
  if (r >= 0) r = sd_bus_message_append(m, "susss", "Zorvik", 0u, "zorvik", s.c_str(), b.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "as", 0);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0 && !image.empty()) r = sd_bus_message_append(m, "{sv}", "image-path", "s", image.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "i", -1);
  // The answer is not waited for; a refusal is told when it comes.
  if (r >= 0) r = sd_bus_call_async(ses->user, nullptr, m, onNotified, nullptr, 0);
  sd_bus_message_unref(m);
  flush(ses->user);
  if (r < 0) refused("Notify", "", strerror(-r));
  return r >= 0 ? TRUE : FALSE;
}
