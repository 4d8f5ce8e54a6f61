/*
 * Reads the text files and descriptor links that Linux keeps under /proc for a process, afresh on
 * each call. The numeric readers return -1 for a process that is gone, since a file that does not
 * open reads as empty, while the descriptor count is then 0.
 */
#include "tests/support/procinfo.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string procPath(pid_t pid, const char *what) { return "/proc/" + std::to_string(pid) + "/" + what; }

}  // namespace

long procCpuTicks(pid_t pid) {
  std::ifstream in(procPath(pid, "stat"));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis is searched for because the name may hold some itself: in "12 (a) b) S 1"
  // the rest starts at "S", field 3.
  size_t close = all.rfind(')');  // the fields after the command name, which may hold blanks
  if (close == std::string::npos || close + 2 > all.size()) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  for (int i = 3; i <= 15 && rest >> field; i++) {  // the state is field 3; utime and stime 14 and 15
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

double procCpuSeconds(pid_t pid) {
  long ticks = procCpuTicks(pid);
  // At 100 ticks a second, 300 ticks give 3.0; the -1 is passed on undivided.
  return ticks < 0 ? -1 : (double)ticks / (double)sysconf(_SC_CLK_TCK);
}

long procStatus(pid_t pid, const char *name) {
  std::ifstream in(procPath(pid, "status"));
  // The colon must follow the name directly, so a mere prefix does not match. For "VmRSS:    5120
  // kB" atol skips the blanks and stops before the unit, giving 5120.
  size_t n = strlen(name);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

int procDescriptors(pid_t pid, const char *kind) {
  namespace fs = std::filesystem;
  int count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(procPath(pid, "fd"), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!kind) {
      count++;
      continue;
    }
    std::error_code linkec;
    // A descriptor closed during the listing has no link left to read; its empty text does not
    // match "socket:".
    if (fs::read_symlink(it->path(), linkec).string().rfind(kind, 0) == 0) count++;
  }
  return count;
}
