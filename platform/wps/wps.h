// The desktop object: setup strings applied to the host desktop.
//
// The host desktop is reached through an adapter chosen from the environment:
//   ZORVIK_DESKTOP            names the adapter outright: gnome, cinnamon, mate, xfce,
//                             kde, sway, x11, command, wlroots or none;
//   ZORVIK_BACKGROUND_COMMAND a command that sets the background; "%f" in it is
//                             replaced by the picture's file (added at the end when
//                             absent); split into words, never run through a shell;
//   otherwise XDG_CURRENT_DESKTOP (or DESKTOP_SESSION), then SWAYSOCK, then
//   WAYLAND_DISPLAY (any other Wayland compositor: swaybg draws the picture, see
//   wlroots.h), then DISPLAY (plain X11: the picture becomes the root window's
//   background pixmap).
// External programs run with an argument vector and a time limit.
#pragma once
#include <string>
#include <vector>

#include "platform/os2def.h"
#include "platform/wps/layout.h"

typedef ULONG HOBJECT;

// The object with the given object ID; "<WP_DESKTOP>" gives a handle when a desktop
// adapter is available, 0 otherwise (and for every other ID).
HOBJECT WinQueryObject(const char *objectid);

// Applies a setup string ("KEY=value;KEY=value;", '^' escapes the next character) to
// an object. The desktop takes "BACKGROUND=<file>[,...]" with a program file name:
// TRUE when the host desktop took the picture. Beside it "DARKBACKGROUND=<file>" gives a
// desktop that keeps a picture of its own for a dark scheme (WpsDesktopKeepsDark) that
// picture (missing: the same picture for both); the others ignore it.
BOOL WinSetObjectData(HOBJECT hobj, const char *setup);

// TRUE when the desktop keeps a picture for a dark scheme beside the light one and
// switches between them by itself: GNOME (picture-uri-dark).
BOOL WpsDesktopKeepsDark();

// The adapter that WinQueryObject would use now ("gnome", ..., "none").
const char *WpsDesktopAdapter();

// Time limit for each external program an adapter runs (default 20000 ms).
void WpsSetCommandTimeLimit(ULONG msec);

// Beyond the desktop object: pictures laid out on each monitor.
//
// How a picture fits where the client lays it out itself (plain X11, the composed image,
// sway's mode); default fill. Desktops that place a single picture themselves (GNOME,
// Cinnamon, MATE, XFCE, KDE) keep their own settings for it.
void WpsSetBackgroundFit(WpsFit fit);
WpsFit WpsBackgroundFit();

// later: the run ends soon after it sets the background (a trigger, a pass) and goes on
// with its bookkeeping while the window system finishes showing the picture (plain X11:
// the server paints the root and frees the previous picture). The wait comes at
// WpsWaitBackground(), at the next setting or monitors' query, or at the process's end.
// false (the default): a setting has been shown when it returns.
void WpsSetBackgroundWaitLater(bool later);
void WpsWaitBackground();

// The monitors the adapter lays pictures out on: sway's outputs; other Wayland
// compositors' from hyprctl or wlr-randr; on X (plain X11 and
// the desktops running on it) RandR 1.5 monitors, else Xinerama heads, else the screen;
// empty when none can be found.
std::vector<WpsMonitor> WpsMonitors();

// One picture per monitor: hostPaths[i], a BMP file, for monitors[i]. Plain X11, sway, swaybg,
// XFCE, KDE Plasma (its shell's scripting interface, through dbus-send) and the command
// place each on its own monitor; GNOME, Cinnamon and MATE get one image of the
// monitors' bounding box with each picture in its monitor's rectangle, set as "spanned"
// (written beside the first picture, alternately as Spanned.bmp and Apanned.bmp so the
// desktop sees a new name; the one shown before goes once the desktop has taken the
// new one, and stays while it refuses). The caller alternates the names of the
// pictures it hands over in the same way. KDE gets that image too when its shell does not answer, and
// *note says that it could not show a picture on each monitor; under swaybg *note says
// what to install when it is missing, or why it did not start. TRUE when the desktop
// took the pictures.
// darkPaths (when given): the dark scheme's pictures, for a desktop that keeps them
// (WpsDesktopKeepsDark): its own spanned image, alternating as Dark-Spanned.bmp and
// Aark-Spanned.bmp; the other desktops ignore them.
BOOL WpsSetMonitorBackgrounds(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &hostPaths,
                              std::string *note, const std::vector<std::string> *darkPaths = nullptr);
