// Plain X11 desktop: the monitors of the screen, and the root window's background.
#pragma once
#include <string>
#include <vector>

#include "platform/wps/layout.h"

// The monitors of the screen of $DISPLAY: RandR 1.5 monitors where the server has them,
// else Xinerama heads, else the whole screen as one; empty without a usable display.
std::vector<WpsMonitor> WpsX11Monitors();

// later: a run that ends soon after it sets the root (a trigger) does not wait while the
// server paints it and frees the previous picture. The wait and the connection's close
// come at WpsX11WaitRoot(), at the next call here, or at the process's end (it is
// always waited for: the root's pixmap must outlive the connection); the monitors'
// query keeps its connection for the setting. false (the default): every call here has
// finished with the server when it returns.
void WpsX11WaitLater(bool later);
// Waits until the server has done the last setting's requests (at once when none waits).
void WpsX11WaitRoot();

// The depth of the default screen of $DISPLAY; 0 without a usable display.
int WpsX11RootDepth();

// Shows picture files (BMP, or JPEG decoded in full colour at the scale the screen
// needs, upright) as the background of the root window of $DISPLAY: paths[i] fitted
// into monitors[i]'s rectangle (a path may repeat; an empty one leaves its monitor
// black; no monitors: paths[0] across the whole screen). False when a file cannot be
// read or there is no usable display.
bool WpsX11SetRootPictures(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths,
                           WpsFit fit);

// One BMP file across the whole screen, fitted as fit says.
bool WpsX11SetRootPicture(const std::string &hostPath, WpsFit fit = WPS_FIT_FILL);
