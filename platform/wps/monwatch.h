// Watching the screen for monitor changes (a monitor added or removed, a new resolution
// or arrangement): on X RandR's screen and output change notifications, under sway its
// output events, on other Wayland compositors what their output lister reports.
#pragma once

// Starts a thread that calls changed(ctx), on that thread, after each change once the
// screen has been quiet for a quarter second. On X the thread has a connection of its
// own to $DISPLAY; under sway (the desktop adapter in use) it reads
// `swaymsg -m -t subscribe '["output"]'`; on another Wayland compositor (the wlroots
// adapter) it asks `hyprctl monitors -j` or `wlr-randr` once a second and calls
// changed when the outputs' names, places or sizes differ from the last answer. False
// (nothing started) without a display that has RandR, a swaymsg that starts or an
// output lister, or when a watch runs.
bool WpsWatchMonitors(void (*changed)(void *ctx), void *ctx);
// Ends the watch and waits for its thread; harmless when none runs.
void WpsStopWatchingMonitors();
