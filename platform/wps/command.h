// Running the desktop's own programs: an argument vector, no shell, a time limit.
#pragma once
#include <string>
#include <vector>

struct WpsCommandResult {
  bool ran = false;       // the program was started
  bool timedOut = false;  // killed at the time limit
  int status = -1;        // exit status when it ended by itself, else -1
  std::string out;        // standard output when asked for
  bool ok() const { return ran && !timedOut && status == 0; }
};

// Starts args[0] (searched on PATH) in a process group of its own, standard input from
// /dev/null, standard output into a pipe whose reading end (close-on-exec) goes to
// *outFd when outFd is given, else to /dev/null. env holds NAME=value entries that are
// set in the child's environment besides (or over) the process's own. The child's pid,
// or -1 when it could not be started. The caller reaps it.
int WpsStartCommand(const std::vector<std::string> &args, int *outFd, const std::vector<std::string> &env = {});

// A descriptor that becomes readable when child pid ends (pidfd_open; close-on-exec);
// -1 where the kernel has none.
int WpsOpenPidfd(int pid);

// Starts args[0] (searched on PATH) with standard input from /dev/null and
// standard output captured (capture) or discarded; standard error is inherited.
// The program and everything it started are killed at the time limit. env as above.
WpsCommandResult WpsRunCommand(const std::vector<std::string> &args, bool capture, unsigned long limitMs,
                               const std::vector<std::string> &env = {});

// Splits a command line into words at blanks; '...' and "..." group, backslash
// escapes the next character outside single quotes. Nothing else is interpreted.
std::vector<std::string> WpsSplitCommand(const std::string &line);
