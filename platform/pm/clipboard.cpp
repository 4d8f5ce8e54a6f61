// The clipboard's text, kept by the backend.
#include <string>

#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

BOOL WinSetClipbrdText(HAB, PCSZ text) {
  if (!windowSystem()) return FALSE;
  windowSystem()->backend->setClipboardText(text ? text : "");
  return TRUE;
}

LONG WinQueryClipbrdText(HAB, char *buf, LONG cchMax) {
  if (!windowSystem()) return 0;
  std::string t;
  if (!windowSystem()->backend->clipboardText(&t)) {
    if (buf && cchMax > 0) buf[0] = 0;
    return 0;
  }
  copyOut(buf, cchMax, t);
  // The result is the length of the whole clipboard text, not of the part that fits into buf, so a
  // caller can compare it with cchMax.
  return (LONG)t.size();
}
