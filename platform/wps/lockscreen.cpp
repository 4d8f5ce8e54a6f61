// The lock screen's picture: KDE Plasma's screen locker keeps its own.
#include "platform/wps/lockscreen.h"

#include <cstdlib>
#include <vector>

#include "platform/text/utf8.h"
#include "platform/wps/command.h"
#include "platform/wps/desktop.h"

// On KDE Plasma, turns the path into a file URI and stores it with the first kwriteconfig that
// runs; other desktops return at once.
WpsLockScreen WpsSetLockScreenPicture(const std::string &hostPath) {
  if (WpsHostDesktop() != WPS_KDE) return WPS_LOCK_SHOWSDESKTOP;
  char *abs = realpath(hostPath.c_str(), nullptr);
  // realpath gives null when the path cannot be resolved: it is then used as given.
  std::string uri = hosttext::fileUri(abs ? abs : hostPath);
  free(abs);
  for (const char *prog : {"kwriteconfig6", "kwriteconfig5"}) {
    WpsCommandResult r = WpsRunCommand({prog, "--file", "kscreenlockerrc", "--group", "Greeter", "--group", "Wallpaper",
                                        "--group", "org.kde.image", "--group", "General", "--key", "Image",
                                        uri},
                                       false, WpsCommandLimit());
    // A program that ran settles the result, even by failing; kwriteconfig5 is tried only when
    // kwriteconfig6 did not run.
    if (r.ran) return r.ok() ? WPS_LOCK_SET : WPS_LOCK_REFUSED;
  }
  return WPS_LOCK_NOPROGRAM;
}
