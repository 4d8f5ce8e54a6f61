// Watching the X screen for monitor changes (a monitor added or removed, a new
// resolution or arrangement: RandR's screen and output change notifications).
#pragma once

// Starts a thread with a connection of its own to $DISPLAY that calls changed(ctx), on
// that thread, after each change once the screen has been quiet for a quarter second.
// False (nothing started) without a display that has RandR, or when a watch runs.
bool WpsWatchMonitors(void (*changed)(void *ctx), void *ctx);
// Ends the watch and waits for its thread; harmless when none runs.
void WpsStopWatchingMonitors();
