// Crash tests: a child process writes in a loop and is killed with SIGKILL at a chosen
// moment; the parent then looks at what the writes left on the disk.
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct KillRound {
  std::vector<long> done;  // the numbers whose writes had returned, in order
  bool killed = false;     // the child was ended by the kill, not by a failure of its own
  int status = 0;          // waitpid's status
};

// Forks a child that calls write(n) for n = first, first + 1, ... and reports n to the
// parent as soon as write(n) has returned true (false ends the child with code 3). Once
// the second write has returned, t after the first, the parent waits t * later more (so
// later from 0 to 2 lands anywhere in the next write or two, however fast the disk is),
// kills the child and collects the reports.
KillRound killDuringWrites(long first, double later, const std::function<bool(long)> &write);

// The random source of a crash test: seeded from ZORVIK_KILL_SEED when set (to replay
// a failure), else from the system; the seed is printed, so a failure can be replayed.
std::mt19937 killRandom();

// A fresh folder for the files of a crash test, removed again on destruction. It lies on
// a memory file system when there is one (/dev/shm): there the disk flushes cost nothing,
// and a SIGKILL leaves the same files as on a disk, since the kernel keeps all written
// data of a killed process.
struct KillFolder {
  KillFolder();
  ~KillFolder();
  std::string path;
};
