// Socket activation: the listening sockets a service manager (systemd's .socket unit,
// systemd-socket-activate) opened and handed to zorvik-server (LISTEN_PID, LISTEN_FDS,
// descriptors from 3 on). The manager keeps them between runs, so connections that come
// while the server restarts wait in the kernel's queue instead of being refused.
#pragma once
#include <string>
#include <vector>

// The handed sockets, made non-blocking and closed on exec (none when nothing was
// handed to this process). False, with why, when one is not a listening TCP socket.
bool handedsockets(std::vector<int> *fds, std::string *why);
