// Commands that run beside the window: started at once, their end and their time limit
// seen in the window system's one wait, so that the window answers while they run.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/os2def.h"
#include "platform/pm/pm.h"
#include "platform/wps/command.h"

// After the limit the command's process group gets SIGTERM, and SIGKILL this much later.
#define WPS_COMMAND_GRACE_MS 1000UL

// Starts args[0] as WpsStartCommand does (a process group of its own, standard input and
// output /dev/null, env over the process's environment) and returns at once. Its end is
// watched by the window system's wait (a pid descriptor, WinWatchFd), the limit by a
// timer on the platform clock: at limitMs the group is sent SIGTERM, after
// WPS_COMMAND_GRACE_MS more SIGKILL. Once it has ended it is reaped and done runs on the
// window thread, from within a wait of the window system; timedOut says it was ended.
// A command that cannot be started calls done at once (ran false). Without a window
// system the call waits for the command itself, bounded the same way, before it returns;
// so it does where the kernel gives no pid descriptors (before Linux 5.3), as
// WpsRunCommand waits (SIGKILL at the limit).
void WpsRunCommandAsync(HAB hab, const std::vector<std::string> &args, unsigned long limitMs,
                        const std::vector<std::string> &env, std::function<void(const WpsCommandResult &)> done);
// The commands started above that have not ended yet.
size_t WpsCommandsRunning();
// Waits for the commands started above to end, each within what is left of its limit
// (then ended as above); their done calls run meanwhile. It waits outside the window
// system's queue: for a process about to end, so that it leaves no command behind
// and cuts none short.
void WpsWaitCommands();
