// Wayland compositors that speak wlr-layer-shell (Wayfire, Hyprland, river, labwc,
// niri and the like, wlroots' family and its neighbours): the background is drawn by
// swaybg, one for each output, each in a session of its own so that it outlives the
// program that started it. The swaybg instances are found again through a pid file
// beside the pictures (the data directory): a newer picture starts new instances and,
// once they run, ends the ones the file names, each checked to be the very process that
// was recorded (its start time and command line) before it is signalled.
//
// The outputs come from `hyprctl monitors -j` where HYPRLAND_INSTANCE_SIGNATURE is set,
// else from `wlr-randr` (its text, which every version prints).
#pragma once
#include <string>
#include <vector>

#include "platform/wps/layout.h"

// A Wayland session: WAYLAND_DISPLAY is set, and XDG_SESSION_TYPE does not say x11.
bool WpsWaylandSession();

// One output as the output lister reports it.
struct WpsWlrootsOutput {
  WpsMonitor m;          // its name, and its place and size in the layout's units
  bool enabled = false;  // it shows something
};

// wlr-randr's text: one unindented line per output ("NAME \"description\""), then
// indented lines (Enabled, Modes with the current one marked, Position, Transform,
// Scale). The size is the current mode's, turned by the transform and divided by the
// scale; 0 x 0 when no mode is marked current.
std::vector<WpsWlrootsOutput> WpsParseWlrRandr(const std::string &text);
// `hyprctl monitors -j`: a JSON array of objects with name, x, y, width, height, scale,
// transform and (newer versions) disabled. Empty for anything else.
std::vector<WpsWlrootsOutput> WpsParseHyprMonitors(const std::string &json);

// The enabled outputs, from the lister the environment calls for; empty when it does
// not answer within limitMs.
std::vector<WpsMonitor> WpsWlrootsMonitors(unsigned long limitMs);
// What a change of monitors is made of, as one text: every output's name, whether it
// is on, and its place and size (nothing that changes with a workspace). "" when the
// lister does not answer.
std::string WpsWlrootsOutputState(unsigned long limitMs);

// The output lister the environment calls for (hyprctl or wlr-randr) is installed.
bool WpsWlrootsListerInstalled();

// Shows paths[i] on monitors[i]'s output as fit says, one swaybg each; with no monitors
// and one path, that picture on every output (one swaybg for "*", which also covers
// outputs that come later). The pid file goes beside paths[0]. Each new swaybg counts
// as running once it has connected and found its output; if one does not (it ends, or
// limitMs passes), the new ones are ended and the ones shown before stay. True when all
// run; the ones shown before are then ended. swaybg does not heed a JPEG's EXIF
// orientation: a photograph that has one is handed over as an upright copy beside it
// (NAME.upright.jpg), recorded in the pid file and removed once no swaybg shows it.
// *note (when given) gets a line for the user when swaybg is not installed, or why a
// swaybg did not start.
bool WpsWlrootsShow(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths, WpsFit fit,
                    unsigned long limitMs, std::string *note);

// The hash the pid file records of a swaybg's command line (/proc/PID/cmdline's bytes),
// checked before that process is ended, so that a recycled pid is never signalled.
unsigned long long WpsWlrootsCommandHash(const std::string &cmdline);

// The note of the last WpsWlrootsShow that was not given a place for it (the single
// picture's path), then "" until the next one.
std::string WpsWlrootsTakeNote();
