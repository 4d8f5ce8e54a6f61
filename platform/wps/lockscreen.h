// The lock screen's picture, where the desktop keeps one of its own.
#pragma once
#include <string>

enum WpsLockScreen {
  WPS_LOCK_SET,           // the lock screen has the picture
  WPS_LOCK_REFUSED,       // the desktop's program failed
  WPS_LOCK_NOPROGRAM,     // the desktop's program is not installed
  WPS_LOCK_SHOWSDESKTOP,  // this desktop's lock screen shows the desktop's own picture
};

// Gives the lock screen the picture hostPath (a host path). KDE Plasma keeps it in
// kscreenlockerrc (groups Greeter, Wallpaper, org.kde.image, General; key Image, a file
// URI), written through kwriteconfig6 or kwriteconfig5, whichever is on PATH; the other
// desktops (GNOME since 3.36, and the rest) show the desktop's picture there and are
// left alone. The desktop is the host desktop the environment names (as for the sound
// theme), whatever sets the background.
WpsLockScreen WpsSetLockScreenPicture(const std::string &hostPath);
