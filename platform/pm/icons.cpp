// Icon resources: XPM pictures registered by id; the backend shows them on frames.
#include <map>

#include "platform/pm/pm.h"

namespace {
std::map<ULONG, const char *const *> &icons() {
  // Never destroyed: the exit routine may still ask for an icon after static destructors ran.
  static auto *m = new std::map<ULONG, const char *const *>();
  return *m;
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
