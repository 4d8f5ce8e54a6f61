// Icon resources: XPM pictures registered by id; the backend shows them on frames.
#include <map>

#include "platform/pm/pm.h"

namespace {
std::map<ULONG, const char *const *> &icons() {
  static std::map<ULONG, const char *const *> m;
  return m;
}
}  // namespace

BOOL WinAddIconTemplate(ULONG id, const char *const *xpm) {
  if (!xpm) return FALSE;
  icons()[id] = xpm;
  return TRUE;
}

const char *const *WinQueryIconTemplate(ULONG id) {
  auto it = icons().find(id);
  return it == icons().end() ? nullptr : it->second;
}
