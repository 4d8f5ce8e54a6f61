#include "platform/wps/asynccommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

#include "platform/dos/dos.h"

namespace {

using Clock = std::chrono::steady_clock;

// Running: before the limit. Terminated: the group was sent SIGTERM, the grace runs.
// Killed: the group was sent SIGKILL, the leader's end is awaited.
enum class Phase { Running, Terminated, Killed };

struct Command {
  int pid = -1;
  int pidfd = -1;
  ULONG timer = 0;           // the timer of the limit, then of the grace; 0 without one
  int64_t deadline = 0;      // the platform clock's time of the next step
  bool leaderEnded = false;  // the leader has ended and waits, unreaped, for the grace's end
  bool realSet = false;      // realDue is known (a wait outside the window system)
  Clock::time_point realDue;
  Phase phase = Phase::Running;
  std::function<void(const WpsCommandResult &)> done;
};

// The commands that have not ended, in the order they were started. The window thread's.
std::vector<std::unique_ptr<Command>> commands;
HAB anchor = 0;
HWND timerWindow = NULLHANDLE;
const char kTimerClass[] = "ZorvikCommandLimit";

bool listed(const Command *c) {
  for (const auto &x : commands)
    if (x.get() == c) return true;
  return false;
}

Command *byTimer(ULONG id) {
  for (const auto &x : commands)
    if (x->timer == id) return x.get();
  return nullptr;
}

Command *byFd(int fd) {
  for (const auto &x : commands)
    if (x->pidfd == fd) return x.get();
  return nullptr;
}

// Reaps the ended leader and hands its result on. The command leaves the list before
// done runs, so that done may start another.
void finish(Command *c) {
  int status = 0;
  while (waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
  }
  WpsCommandResult r;
  r.ran = true;
  r.timedOut = c->phase != Phase::Running;
  if (!r.timedOut && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  auto it = std::find_if(commands.begin(), commands.end(), [c](const auto &x) { return x.get() == c; });
  std::unique_ptr<Command> own = std::move(*it);
  commands.erase(it);
  WinUnwatchFd(anchor, own->pidfd);
  close(own->pidfd);
  if (own->timer) WinStopTimer(anchor, timerWindow, own->timer);
  if (commands.empty() && timerWindow) {
    if (WinIsWindow(anchor, timerWindow)) WinDestroyWindow(timerWindow);
    timerWindow = NULLHANDLE;
  }
  if (own->done) own->done(r);
}

void leaderEnded(Command *c) {
  if (c->phase != Phase::Terminated) {
    finish(c);
    return;
  }
  // The rest of its group gets SIGKILL when the grace is over. Till then the leader
  // stays unreaped, which keeps its number, the group's, from being given to another.
  c->leaderEnded = true;
  WinUnwatchFd(anchor, c->pidfd);
}

// The limit, then the grace, has passed.
void stepReached(Command *c) {
  if (c->phase == Phase::Running) {
    kill(-c->pid, SIGTERM);
    c->phase = Phase::Terminated;
    c->deadline = DosQuerySysMsec() + (int64_t)WPS_COMMAND_GRACE_MS;
    if (c->timer) WinStartTimer(anchor, timerWindow, c->timer, WPS_COMMAND_GRACE_MS);
  } else if (c->phase == Phase::Terminated) {
    kill(-c->pid, SIGKILL);
    c->phase = Phase::Killed;
    if (c->timer) WinStopTimer(anchor, timerWindow, c->timer);
    c->timer = 0;
    if (c->leaderEnded) finish(c);  // else its end comes through its descriptor
  }
}

MRESULT timerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER) {
    Command *c = byTimer(SHORT1FROMMP(mp1));
    if (c) stepReached(c);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void onEnd(void *ctx) {
  Command *c = static_cast<Command *>(ctx);
  if (listed(c)) leaderEnded(c);
}

// The command's limit as a timer of the window system, on an object window of this
// file's own.
bool startTimer(Command *c, unsigned long ms) {
  if (!timerWindow || !WinIsWindow(anchor, timerWindow)) {
    timerWindow = NULLHANDLE;
    if (!WinRegisterClass(anchor, kTimerClass, timerProc, 0, 0)) return false;
    timerWindow =
        WinCreateWindow(HWND_OBJECT, kTimerClass, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
    if (!timerWindow) return false;
  }
  ULONG id = 1;
  while (byTimer(id)) id++;
  if (!WinStartTimer(anchor, timerWindow, id, ms)) return false;
  c->timer = id;
  return true;
}

// Waits in poll, outside the window system's queue, for the command only (or for all
// when only is null) to end, taking the steps of the limit and the grace on the real
// clock from what the platform clock left of them.
void waitOutside(const Command *only) {
  for (;;) {
    Clock::time_point now = Clock::now(), next = Clock::time_point::max();
    std::vector<Command *> mine;
    std::vector<struct pollfd> fds;
    for (const auto &x : commands) {
      Command *c = x.get();
      if (only && c != only) continue;
      mine.push_back(c);
      if (!c->realSet) {
        c->realDue = now + std::chrono::milliseconds(std::max<int64_t>(0, c->deadline - DosQuerySysMsec()));
        c->realSet = true;
      }
      if (c->phase != Phase::Killed) next = std::min(next, c->realDue);
      if (!c->leaderEnded) fds.push_back(pollfd{c->pidfd, POLLIN, 0});
    }
    if (mine.empty()) return;
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      timeout = next <= now ? 0 : (int)std::min<long long>(left, INT_MAX);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      // No wait is possible: the commands are ended at once.
      for (Command *c : mine) {
        kill(-c->pid, SIGKILL);
        c->phase = Phase::Killed;
        finish(c);
      }
      return;
    }
    for (const auto &f : fds) {
      Command *c = f.revents ? byFd(f.fd) : nullptr;
      if (c) leaderEnded(c);
    }
    now = Clock::now();
    for (Command *c : mine) {
      if (!listed(c) || c->phase == Phase::Killed || c->realDue > now) continue;
      stepReached(c);
      if (listed(c)) c->realDue = now + std::chrono::milliseconds(WPS_COMMAND_GRACE_MS);
    }
  }
}

// Whether the kernel gives pid descriptors (Linux 5.3 and later).
bool havePidfds() {
  static const bool have = [] {
    int fd = WpsOpenPidfd(getpid());
    if (fd >= 0) close(fd);
    return fd >= 0;
  }();
  return have;
}

}  // namespace

void WpsRunCommandAsync(HAB hab, const std::vector<std::string> &args, unsigned long limitMs,
                        const std::vector<std::string> &env, std::function<void(const WpsCommandResult &)> done) {
  if (!havePidfds()) {
    // An older kernel: the command runs to its end here, as other commands do.
    WpsCommandResult r = WpsRunCommand(args, false, limitMs, env);
    if (done) done(r);
    return;
  }
  int pid = WpsStartCommand(args, nullptr, env);
  int pidfd = pid < 0 ? -1 : WpsOpenPidfd(pid);
  if (pid >= 0 && pidfd < 0) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd < 0) {
    if (done) done(WpsCommandResult());
    return;
  }
  auto own = std::make_unique<Command>();
  Command *c = own.get();
  c->pid = pid;
  c->pidfd = pidfd;
  c->deadline = DosQuerySysMsec() + (int64_t)limitMs;
  c->done = std::move(done);
  commands.push_back(std::move(own));
  anchor = hab;
  if (WinWatchFd(hab, pidfd, onEnd, c)) {
    if (startTimer(c, limitMs)) return;
    WinUnwatchFd(hab, pidfd);
  }
  waitOutside(c);
}

size_t WpsCommandsRunning() { return commands.size(); }

void WpsWaitCommands() { waitOutside(nullptr); }
