// Message boxes, shown by the backend with their owner disabled meanwhile.
#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ caption, ULONG id, ULONG style) {
  State *s = windowSystem();
  if (!s) return MBID_ERROR;
  MessageBoxRequest r;
  r.parent = parent;
  r.owner = findWindow(owner) ? owner : 0;
  r.text = text ? text : "";
  r.title = caption ? caption : "";
  r.id = id;
  r.style = style;
  bool disabled = false;
  // Only an owner that was enabled is disabled and later restored, so one that was already
  // disabled stays so afterwards.
  if (r.owner && WinIsWindowEnabled(r.owner)) {
    WinEnableWindow(r.owner, FALSE);
    disabled = true;
  }
  ULONG res = s->backend->messageBox(r);
  // The owner may have been destroyed while the box was up, hence the second lookup.
  if (disabled && findWindow(r.owner)) WinEnableWindow(r.owner, TRUE);
  return res;
}
