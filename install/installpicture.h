// The background picture installer.
#pragma once
#include <string>
#include <vector>

#include "platform/os2def.h"
#include "platform/wps/layout.h"

// Converts the downloaded picture infile (a 200-byte buffer holding its full
// name) into an 8-bit bitmap under the item's name, alternating between the plain
// name and the A-name, and makes it the desktop background. A file that is not a
// JPEG is installed unchanged. infile receives the destination's name. The new
// bitmap takes its name only when complete, and the other name's file (the picture
// shown so far) is removed only after that.
// 0: installed and set; 2002: installed, the desktop did not take it; otherwise
// the error of the failed delete or rename.
LONG installpicturefile(LONG item, char *infile, LONG tileflag);

// One picture per monitor.
//
// Reads BackgroundFit (fill, fit, stretch, center or tile; fill when missing or unknown)
// for the desktop, and says whether pictures go one per monitor: BackgroundPerMonitor
// 1 yes, 0 no, missing: yes when there is more than one monitor.
bool backgroundpermonitor(size_t monitors);
// The host path of the picture the item's last trigger installed: its bitmap for the
// whole screen, else the first monitor's; "" when there is none.
std::string currentpicture(LONG item);
// The kept picture of a monitor in the data directory, as a program file name; "" when
// it has none. Its two names alternate as the whole screen's do (Mon-<monitor>.bmp,
// Aon-<monitor>.bmp): the newest picture is the kept one.
std::string monitorpicture(const WpsMonitor &m);
// Converts the downloaded picture infile into monitor m's next kept picture, under the
// name the desktop does not show, as installpicturefile converts (the new file takes the
// name only when complete); 0 or the error of the failed rename. infile is gone
// afterwards; the picture shown so far stays until the desktop has taken the new one.
LONG convertmonitorpicture(const char *infile, const WpsMonitor &m);
// Lays the kept pictures out on the monitors (one that has none yet shows another's):
// 0 set, and the pictures shown before are removed; INSTALL_FILEONLY the desktop did
// not take them (both names stay); -1 no monitor has a picture.
// An adapter's remark (it cannot show one picture per monitor) is logged once a run.
LONG installmonitorpictures(const std::vector<WpsMonitor> &monitors);
// After the monitors changed: the kept pictures laid out again on the monitors there
// are now, without fetching (one picture per monitor; or, on plain X11, the single
// picture across the new screen), with a line saying so. Nothing before a first picture.
void relayoutbackground();
