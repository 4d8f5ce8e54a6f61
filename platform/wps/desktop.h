// The host desktop as the environment names it, shared by the background and the
// event sounds.
#pragma once

enum WpsDesktop { WPS_NONE, WPS_GNOME, WPS_CINNAMON, WPS_MATE, WPS_XFCE, WPS_KDE, WPS_SWAY, WPS_X11 };

// ZORVIK_DESKTOP when it names a desktop above ("none" and unknown names: WPS_NONE;
// "command" looks further, as if it were not set), else XDG_CURRENT_DESKTOP (each
// of its ':'-separated names), DESKTOP_SESSION, SWAYSOCK, DISPLAY.
WpsDesktop WpsHostDesktop();

// The time limit for every program a desktop adapter runs.
unsigned long WpsCommandLimit();
