// Private D-Bus buses for a test, and stand-ins for the session's services on them
// (tests/support/busstandin.py: notifications, tray watcher, logind, NetworkManager,
// power-profiles-daemon).
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class TestBuses {
 public:
  TestBuses() = default;
  TestBuses(const TestBuses &) = delete;
  TestBuses &operator=(const TestBuses &) = delete;
  // Kills the stand-ins and the daemons.
  ~TestBuses();
  // Starts a session and a system dbus-daemon, their sockets in dir, and points
  // DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS at them.
  bool start(const std::string &dir);
  // Starts the stand-in for role; false when it is not ready within 10 seconds.
  bool standin(const std::string &role);
  // Ends role's stand-in (its name goes from the bus).
  void stopStandin(const std::string &role);
  // Sends a command to role's stand-in and waits (10 seconds at most) for it to be done,
  // calling pump() meanwhile: the client must answer what the stand-in asks.
  bool command(const std::string &role, const std::string &cmd, const std::function<void()> &pump);
  // The lines role's stand-in logged so far.
  std::vector<std::string> log(const std::string &role) const;

 private:
  struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;  // its standard input and output
    std::string pending;    // output read but not yet taken
  };
  bool spawn(const std::vector<std::string> &argv, Child *c);
  // Reads c's output until a line equal to want, pumping between reads.
  bool waitLine(Child *c, const std::string &want, const std::function<void()> &pump);
  void stop(Child *c);
  std::string dir_;
  Child session_, system_;
  std::map<std::string, Child> standins_;
};
