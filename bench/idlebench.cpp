// Processor time of an idle client run as a service: starts `zorvik --headless /Q` in
// fresh folders, lets it idle, reads its user + system time from /proc, ends it with
// SIGTERM. Usage: zorvik-idlebench [seconds] (default 60).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/procinfo.h"

extern char **environ;

namespace {


bool started() {
  std::ifstream in("zorvik.cfg");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find("SaveLogToDisk") != std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) seconds = 60;
  char tmpl[] = "/tmp/zorvik-idle-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  setenv("ZORVIK_HOME", (dir + "/home").c_str(), 1);
  if (chdir(tmpl) != 0) return 1;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1 /* O_WRONLY */, 0);
  char a0[] = ZORVIK_CLIENT, a1[] = "--headless", a2[] = "/Q";
  char *args[] = {a0, a1, a2, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, ZORVIK_CLIENT, &fa, nullptr, args, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&fa);

  auto t0 = std::chrono::steady_clock::now();
  while (!started() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double startCpu = procCpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double idleCpu = procCpuSeconds(pid) - startCpu;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  std::printf("idle %d s: processor %.3f s; start-up %.3f s; end code %d\n", seconds, idleCpu, startCpu,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
