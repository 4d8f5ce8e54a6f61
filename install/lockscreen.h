// The lock screen's picture follows the desktop's (key BackgroundLockScreen).
#pragma once
#include <string>

// After the desktop took a picture (hostPath, a host path): with BackgroundLockScreen=1
// the lock screen gets it too, where the desktop keeps a picture of its own for it (KDE
// Plasma). On the desktops whose lock screen shows the desktop's picture anyway one
// activity line says so, once a run; a lock screen that could not be set is told once a
// run as well. BackgroundLockScreen 0 or missing: nothing.
void lockscreenpicture(const std::string &hostPath);
