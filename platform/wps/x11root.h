// Plain X11 desktop: the monitors of the screen, and the root window's background.
#pragma once
#include <string>
#include <vector>

#include "platform/wps/layout.h"

// The monitors of the screen of $DISPLAY: RandR 1.5 monitors where the server has them,
// else Xinerama heads, else the whole screen as one; empty without a usable display.
std::vector<WpsMonitor> WpsX11Monitors();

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
