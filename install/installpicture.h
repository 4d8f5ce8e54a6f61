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
// The dark desktop's kept pictures (below) go: this one serves both schemes.
LONG installpicturefile(LONG item, char *infile, LONG tileflag);

// Light and dark. A Background trigger with a selection for a dark desktop keeps a
// picture for each scheme: the light one under the names above, the dark one under
// "Dark-" + the plain name, alternating with "Aark-" (per monitor Dark-Mon-<monitor>
// and Aark-Mon-<monitor>).
//
// Converts infile as installpicturefile does into the item's next picture for a scheme
// (dark: for a dark desktop), without showing it: 0 (infile then holds the destination's
// name) or the error installpicturefile would return.
LONG keeppicturefile(LONG item, char *infile, bool dark);
// Shows the item's kept pictures: a desktop that keeps a dark scheme's picture of its own
// (GNOME) gets both, the others the one for the scheme now (a scheme without a picture
// of its own shows the other's). 0, INSTALL_FILEONLY, or -1 when nothing is kept.
LONG showpicturepair(LONG item);
// The desktop's scheme changed (dark: it prefers dark now): with show, the pictures kept
// for it are shown without fetching, on a desktop that does not switch by itself, with
// one activity line; nothing when no dark desktop's picture is kept. Without show it is
// only noted, for the pictures installed next. Light until told.
void backgroundscheme(bool dark, bool show);
bool darkscheme();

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
std::string monitorpicture(const WpsMonitor &m, bool dark = false);
// Converts the downloaded picture infile into monitor m's next kept picture, under the
// name the desktop does not show, as installpicturefile converts (the new file takes the
// name only when complete); 0 or the error of the failed rename. infile is gone
// afterwards; the picture shown so far stays until the desktop has taken the new one.
LONG convertmonitorpicture(const char *infile, const WpsMonitor &m, bool dark = false);
// Lays the kept pictures out on the monitors (one that has none yet shows another's):
// 0 set, and the pictures shown before are removed; INSTALL_FILEONLY the desktop did
// not take them (both names stay); -1 no monitor has a picture. withdark: the dark
// desktop's kept pictures too (as showpicturepair shows them); without, the light ones
// serve both schemes and the dark ones go.
// An adapter's remark (it cannot show one picture per monitor) is logged once a run.
LONG installmonitorpictures(const std::vector<WpsMonitor> &monitors, bool withdark = false);
// After the monitors changed: the kept pictures laid out again on the monitors there
// are now, without fetching (one picture per monitor; or, on plain X11, the single
// picture across the new screen), with a line saying so. Nothing before a first picture.
void relayoutbackground();
