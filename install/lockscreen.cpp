/*
 * Asks for the setting on each call that has a path, passes the picture to the platform and turns
 * the result into at most one activity line; flags kept between calls hold back repeats.
 */
#include "install/lockscreen.h"

#include <cstring>

#include "log/actlog.h"
#include "platform/wps/lockscreen.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

void lockscreenpicture(const std::string &hostPath) {
  char value[20] = "";
  if (hostPath.empty() || !Read_Config(value, sizeof value, "BackgroundLockScreen", CONFIGFILE)) return;
  // Only exactly "1" after trimming switches this on; "01" or "yes" counts as off.
  trim(value);
  if (strcmp(value, "1") != 0) return;
  static bool toldshows = false, toldfailed = false;
  switch (WpsSetLockScreenPicture(hostPath)) {
    case WPS_LOCK_SET:
      // Success rearms the failure message: fail, fail, set, fail logs two lines, not one.
      toldfailed = false;
      return;
    case WPS_LOCK_SHOWSDESKTOP:
      if (!toldshows)
        mclog("BackgroundLockScreen: this desktop's lock screen shows the desktop's own picture, so it shows the new "
              "one too.");
      toldshows = true;
      return;
    case WPS_LOCK_REFUSED:
      if (!toldfailed)
        mclog("BackgroundLockScreen: the lock screen's picture could not be set (kwriteconfig failed); it keeps "
              "the one it had.");
      toldfailed = true;
      return;
    case WPS_LOCK_NOPROGRAM:
      // Shares its flag with the refused case, so a switch from one failure to the other stays
      // silent until a picture is set.
      if (!toldfailed)
        mclog("BackgroundLockScreen: the lock screen's picture could not be set: neither kwriteconfig6 nor "
              "kwriteconfig5 is installed.");
      toldfailed = true;
      return;
  }
}
