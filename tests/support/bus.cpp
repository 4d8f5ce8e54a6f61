#include "tests/support/bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

// A bus that lets every connection own any name and talk to any other.
std::string busConfig(const std::string &type, const std::string &socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>" + type + "</type><listen>unix:path=" + socket + "</listen>"
         "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n";
}

}  // namespace

// On failure both pipes are closed and c keeps pid -1, so a later stop() has nothing to kill or
// close.
bool TestBuses::spawn(const std::vector<std::string> &argv, Child *c) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies on 0 and 1 lose the close-on-exec flag that the pipe ends themselves carry, so the
  // child does not inherit the far ends.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawnp(&c->pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends: while it held out[1] open, read() would not report the
  // end of output when the child exits.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    c->pid = -1;
    return false;
  }
  c->in = in[1];
  c->out = out[0];
  // Non-blocking, so that waitLine() can read after a poll that timed out and get -1 instead of
  // hanging.
  fcntl(c->out, F_SETFL, fcntl(c->out, F_GETFL) | O_NONBLOCK);
  return true;
}

// Lines before the wanted one are dropped. An empty want accepts whatever line comes first and
// puts it back into pending. Complete lines are examined before the deadline, so one already read
// still counts after 10 seconds.
bool TestBuses::waitLine(Child *c, const std::string &want, const std::function<void()> &pump) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    size_t nl;
    while ((nl = c->pending.find('\n')) != std::string::npos) {
      std::string line = c->pending.substr(0, nl);
      c->pending.erase(0, nl + 1);
      if (want.empty() || line == want) {
        if (want.empty()) c->pending = line + "\n" + c->pending;  // the caller reads it
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > until) return false;
    if (pump) pump();
    pollfd p{c->out, POLLIN, 0};
    // With a pump the wait is short, so the client's own work gets a turn about every 10 ms.
    poll(&p, 1, pump ? 10 : 100);
    char buf[512];
    ssize_t n = read(c->out, buf, sizeof buf);
    if (n > 0) c->pending.append(buf, static_cast<size_t>(n));
    if (n == 0) return false;  // it ended
  }
}

// Waits without limit for the process to end after SIGTERM. The reset to a fresh Child makes a
// second stop() do nothing.
void TestBuses::stop(Child *c) {
  if (c->pid > 0) {
    kill(c->pid, SIGTERM);
    waitpid(c->pid, nullptr, 0);
  }
  if (c->in >= 0) close(c->in);
  if (c->out >= 0) close(c->out);
  *c = Child();
}

TestBuses::~TestBuses() {
  for (auto &s : standins_) stop(&s.second);
  stop(&session_);
  stop(&system_);
}

bool TestBuses::start(const std::string &dir) {
  dir_ = dir;
  for (auto [type, child, var] : {std::tuple<const char *, Child *, const char *>{"session", &session_,
                                                                                  "DBUS_SESSION_BUS_ADDRESS"},
                                  {"system", &system_, "DBUS_SYSTEM_BUS_ADDRESS"}}) {
    std::string config = dir + "/" + type + "-bus.conf";
    std::ofstream(config) << busConfig(type, dir + "/" + type + "-bus");
    if (!spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, child)) return false;
    // The daemon prints its address once it listens, so this waits for start-up as well as for the
    // address.
    if (!waitLine(child, "", nullptr)) return false;
    std::string address = child->pending.substr(0, child->pending.find('\n'));
    child->pending.clear();
    setenv(var, address.c_str(), 1);
  }
  return true;
}

// Stop a role before starting it again, because spawn() overwrites the pid and descriptors held in
// its entry.
bool TestBuses::standin(const std::string &role) {
  Child &c = standins_[role];
  std::string script = std::string(ZORVIK_SOURCE_DIR) + "/tests/support/busstandin.py";
  // The system's python3, which has the GObject bindings.
  if (!spawn({"/usr/bin/python3", script, role, dir_ + "/" + role + ".log"}, &c)) return false;
  return waitLine(&c, "ready", nullptr);
}

void TestBuses::stopStandin(const std::string &role) {
  auto it = standins_.find(role);
  if (it == standins_.end()) return;
  stop(&it->second);
  standins_.erase(it);
}

bool TestBuses::command(const std::string &role, const std::string &cmd, const std::function<void()> &pump) {
  auto it = standins_.find(role);
  if (it == standins_.end()) return false;
  std::string line = cmd + "\n";
  if (write(it->second.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  return waitLine(&it->second, "done", pump);
}

// Reads the file afresh on each call, so it also works after stopStandin(); a file that cannot be
// opened gives an empty list.
std::vector<std::string> TestBuses::log(const std::string &role) const {
  std::vector<std::string> lines;
  std::ifstream f(dir_ + "/" + role + ".log");
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}
