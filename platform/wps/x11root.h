// Plain X11 desktop: the root window's background pixmap.
#pragma once
#include <string>

// Shows the BMP file as the background of the root window of $DISPLAY; false when
// the file cannot be read or there is no usable display.
bool WpsX11SetRootPicture(const std::string &hostPath);
