// What /proc tells of a process: the measurements of the benchmarks and of the tests
// that watch a program's processor time, memory, threads and open files.
#pragma once
#include <sys/types.h>

// Processor time used (user + system, its ended threads included), in clock ticks or
// in seconds; -1 when it cannot be read.
long procCpuTicks(pid_t pid);
double procCpuSeconds(pid_t pid);
// A number of /proc/<pid>/status: "Threads", or "VmRSS" and "VmHWM" in kB; -1 when
// there is none.
long procStatus(pid_t pid, const char *name);
// The process's open descriptors; with kind, only those whose link starts with it
// ("socket:").
int procDescriptors(pid_t pid, const char *kind = nullptr);
