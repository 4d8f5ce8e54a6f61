// The message queue: posting (also from other threads), sending, reading with the
// backend's input and the timers, dispatching, waiting, and the wake descriptor for signals
// and for posts from other threads.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/trace.h"
#include "platform/pm/internal.h"

using namespace pm;
using namespace pm::detail;

namespace {
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};  // written by the signal handler and other threads
volatile sig_atomic_t signalSeen = 0;
struct sigaction oldInt, oldTerm;
bool handlersInstalled = false;

// Posts from threads other than the window thread wait here until the window thread
// reads its queue; the window system's own state is only ever touched by that thread.
pthread_t windowThread;
std::atomic<bool> queueOpen{false};
std::mutex foreignLock;
std::vector<QMSG> foreignPosts;
std::atomic<bool> foreignWaiting{false};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler writes through it");

void wake() {
  int fd = wakeWrite.load();
  if (fd >= 0) {
    char c = 'w';
    ssize_t r = write(fd, &c, 1);  // a full pipe is awake already
    (void)r;
  }
}

bool signalReceived = false;  // a signal has been turned into a close

void onSignal(int) {
  signalSeen = 1;
  wake();
}

// Empties the wake pipe. It is only read when a signal was seen or a wait is about to
// begin (force), so the many non-waiting queue checks of a transfer cost no system call.
void drainWake(bool force = false) {
  if (wakeRead >= 0 && (force || signalSeen)) {
    char buf[64];
    while (read(wakeRead, buf, sizeof buf) > 0) {
    }
  }
}

// Turns a caught signal into the close of its frame. The close joins the end of the
// input, not the posted messages: what the backend has from before the signal (the window
// manager's placement of the frame, a click) is applied first, as the screen showed it
// when the signal came, and posted messages keep their order. Only the queue's reading
// calls it, as it pumps the backend.
void closeOnSignal(State *s) {
  if (!signalSeen) return;
  drainWake();
  signalSeen = 0;
  s->backend->sync();
  s = windowSystem();
  if (!s) return;
  HWND frame = s->signalFrame;
  s->input.push_back([frame]() {
    signalReceived = true;
    if (findWindow(frame)) WinPostMsg(frame, WM_CLOSE, MPVOID, MPVOID);
  });
}

bool isWithin(HWND h, HWND ancestor) {
  for (Win *w = findWindow(h); w; w = findWindow(w->parent)) {
    if (w->h == ancestor) return true;
  }
  return false;
}

bool matches(HWND h, ULONG msg, HWND filter, ULONG first, ULONG last) {
  if (filter && h != filter && !isWithin(h, filter)) return false;
  if (first == 0 && last == 0) return true;
  return msg >= first && msg <= last;
}

ULONG nowTime() { return (ULONG)DosQuerySysMsec(); }

bool onWindowThread() { return pthread_equal(pthread_self(), windowThread) != 0; }

// Queues a message posted by another thread and wakes the window thread.
BOOL postForeign(const QMSG &q) {
  if (!queueOpen) return FALSE;
  {
    std::lock_guard<std::mutex> g(foreignLock);
    foreignPosts.push_back(q);
    foreignWaiting = true;
  }
  wake();
  return TRUE;
}

// Moves the posts of other threads into the queue, in the order they came.
void takeForeign() {
  if (!foreignWaiting) return;
  drainWake(true);  // their wake bytes are answered now
  std::vector<QMSG> got;
  {
    std::lock_guard<std::mutex> g(foreignLock);
    got.swap(foreignPosts);
    foreignWaiting = false;
  }
  State *s = windowSystem();
  for (const QMSG &q : got) {
    if (q.hwnd == 0 || findWindow(q.hwnd)) s->posted.push_back(q);
  }
}

// Takes (or looks at) the next message; false when there is none.
bool take(QMSG *q, HWND filter, ULONG first, ULONG last, bool remove) {
  State *s = windowSystem();
  s->backend->pump(PUMP_NOWAIT);
  takeForeign();
  for (;;) {
    closeOnSignal(s);
    s = windowSystem();
    if (!s) return false;
    for (auto it = s->posted.begin(); it != s->posted.end(); ++it) {
      if (matches(it->hwnd, it->msg, filter, first, last)) {
        *q = *it;
        if (remove) s->posted.erase(it);
        return true;
      }
    }
    if (!s->input.empty()) {
      auto f = std::move(s->input.front());
      s->input.pop_front();
      f();
      continue;
    }
    int64_t now = DosQuerySysMsec();
    Timer *due = nullptr;
    for (auto &t : s->timers) {
      if (t.next <= now && matches(t.hwnd, WM_TIMER, filter, first, last) && (!due || t.next < due->next)) {
        due = &t;
      }
    }
    if (due) {
      *q = QMSG{due->hwnd, WM_TIMER, MPFROMSHORT(due->id), MPVOID, (ULONG)now, {0, 0}, 0};
      if (remove) due->next = now + due->period;
      return true;
    }
    return false;
  }
}
}  // namespace

void pmQueueStart() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  windowThread = pthread_self();
  queueOpen = true;
}

void pmQueueStop() {
  queueOpen = false;
  {
    std::lock_guard<std::mutex> g(foreignLock);
    foreignPosts.clear();
    foreignWaiting = false;
  }
  int w = wakeWrite.exchange(-1);
  if (w >= 0) close(w);
  if (wakeRead >= 0) close(wakeRead);
  wakeRead = -1;
}

namespace pm {
int pmWakeFd() { return wakeRead; }
}

namespace pm::detail {
void queueInput(std::function<void()> f) {
  if (windowSystem()) windowSystem()->input.push_back(std::move(f));
}
}  // namespace pm::detail

BOOL WinCloseOnSignal(HWND frame) {
  State *s = windowSystem();
  if (!s) return FALSE;
  s->signalFrame = findWindow(frame) ? frame : 0;
  signalReceived = false;
  if (s->signalFrame && !handlersInstalled) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    handlersInstalled = true;
  } else if (!s->signalFrame && handlersInstalled) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    handlersInstalled = false;
  }
  return TRUE;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!onWindowThread()) return postForeign(QMSG{hwnd, msg, mp1, mp2, nowTime(), {0, 0}, 0});
  State *s = windowSystem();
  if (!s) return FALSE;
  if (hwnd != 0 && !findWindow(hwnd)) return FALSE;
  takeForeign();  // what other threads posted first comes first
  s->posted.push_back(QMSG{hwnd, msg, mp1, mp2, nowTime(), {0, 0}, 0});
  return TRUE;
}

BOOL WinPostQueueMsg(HMQ, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!onWindowThread()) return postForeign(QMSG{0, msg, mp1, mp2, nowTime(), {0, 0}, 0});
  State *s = windowSystem();
  if (!s) return FALSE;
  takeForeign();
  s->posted.push_back(QMSG{0, msg, mp1, mp2, nowTime(), {0, 0}, 0});
  return TRUE;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = findWindow(hwnd);
  if (!w || !w->proc) return MRVOID;
  PFNWP p = w->proc;
  if (DosTraceOn(TRACE_MSG))
    DosTrace(TRACE_MSG, "window %lu message 0x%04lx mp1 %p mp2 %p", (unsigned long)hwnd, (unsigned long)msg, mp1, mp2);
  return p(hwnd, msg, mp1, mp2);
}

BOOL WinPeekMsg(HAB, QMSG *q, HWND filter, ULONG first, ULONG last, ULONG fl) {
  if (!windowSystem() || !q) return FALSE;
  return take(q, filter, first, last, (fl & PM_REMOVE) != 0) ? TRUE : FALSE;
}

namespace {

// The watched descriptors whose ready call is running: a wait inside that call (a modal
// loop it opened) leaves them out, as the call is not made again within itself.
std::vector<int> serving;

bool isServing(int fd) { return std::find(serving.begin(), serving.end(), fd) != serving.end(); }

void watchesChanged() {
  if (State *s = windowSystem()) s->backend->watchesChanged();
}

// Appends the watched descriptors to fds, each waited on for reading.
void appendWatches(State *s, std::vector<struct pollfd> *fds) {
  for (const auto &w : s->fdWatches)
    if (!isServing(w.fd)) fds->push_back(pollfd{w.fd, POLLIN, 0});
}

// Runs the ready call of watched descriptor fd, unless it is no longer watched or its call
// is running already.
void serveWatch(int fd) {
  State *s = windowSystem();
  if (!s || isServing(fd)) return;
  for (const auto &w : s->fdWatches) {
    if (w.fd == fd) {
      FdWatch call = w;
      serving.push_back(fd);
      watchesChanged();
      call.ready(call.ctx);
      serving.erase(std::find(serving.begin(), serving.end(), fd));
      watchesChanged();
      return;
    }
  }
}

// Runs the ready calls of the watched descriptors that came back ready; the list may
// change under a call, so each is looked up again.
void runReadyWatches(const struct pollfd *fds, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (!fds[i].revents) continue;
    if (!windowSystem()) return;
    serveWatch(fds[i].fd);
  }
}

// The backend's wait with the watched descriptors; on a fake clock the backend's own
// (which moves that clock), after a look at the descriptors that does not wait.
void pumpWithWatches(State *s, int64_t deadline) {
  if (s->fdWatches.empty()) {
    s->backend->pump(deadline);
    return;
  }
  std::vector<struct pollfd> fds;
  appendWatches(s, &fds);
  if (DosFakeClockActive()) {
    if (poll(fds.data(), fds.size(), 0) > 0) {
      runReadyWatches(fds.data(), fds.size());
      return;
    }
    s->backend->pump(deadline);
    return;
  }
  if (s->backend->pumpFds(deadline, fds.data(), static_cast<int>(fds.size())) > 0)
    runReadyWatches(fds.data(), fds.size());
}

}  // namespace

BOOL WinSignalReceived() { return signalReceived ? TRUE : FALSE; }

BOOL WinWatchFd(HAB, int fd, void (*ready)(void *ctx), void *ctx) {
  State *s = windowSystem();
  if (!s || fd < 0 || !ready) return FALSE;
  for (const auto &w : s->fdWatches)
    if (w.fd == fd) return FALSE;
  s->fdWatches.push_back(FdWatch{fd, ready, ctx});
  watchesChanged();
  return TRUE;
}

void WinUnwatchFd(HAB, int fd) {
  State *s = windowSystem();
  if (!s) return;
  for (auto it = s->fdWatches.begin(); it != s->fdWatches.end(); ++it) {
    if (it->fd == fd) {
      s->fdWatches.erase(it);
      watchesChanged();
      return;
    }
  }
}

namespace pm {
std::vector<int> pmWatchedFds() {
  std::vector<int> fds;
  if (State *s = windowSystem()) {
    for (const auto &w : s->fdWatches)
      if (!isServing(w.fd)) fds.push_back(w.fd);
  }
  return fds;
}

void pmServeWatchedFd(int fd) { serveWatch(fd); }
}  // namespace pm

BOOL WinGetMsg(HAB, QMSG *q, HWND filter, ULONG first, ULONG last) {
  State *s = windowSystem();
  if (!s || !q) return FALSE;
  for (;;) {
    if (take(q, filter, first, last, true)) return q->msg != WM_QUIT;
    // A wake byte left from an earlier signal must not end every wait at once.
    drainWake(true);
    if (take(q, filter, first, last, true)) return q->msg != WM_QUIT;
    int64_t deadline = PUMP_FOREVER;
    for (auto &t : s->timers) {
      if (matches(t.hwnd, WM_TIMER, filter, first, last)) deadline = std::min(deadline, t.next);
    }
    pumpWithWatches(s, deadline);
    s = windowSystem();
    if (!s) return FALSE;
  }
}

LONG WinWaitMsgFds(HAB, struct pollfd *fds, ULONG count, int64_t deadline) {
  if (count > 0 && !fds) return -1;
  for (ULONG i = 0; i < count; i++) fds[i].revents = 0;
  State *s = windowSystem();
  int64_t now = DosQuerySysMsec();
  int64_t until = deadline;
  if (s) {
    QMSG q;
    if (take(&q, 0, 0, 0, false)) return 0;
    // As in WinGetMsg: a wake byte already answered must not end the wait at once.
    drainWake(true);
    if (take(&q, 0, 0, 0, false)) return 0;
    now = DosQuerySysMsec();
    for (auto &t : s->timers) until = std::min(until, t.next);
  }
  if (until <= now) return 0;
  if (DosFakeClockActive()) until = std::min<int64_t>(until, now + WINWAIT_FAKESLICE);
  if (s && !s->fdWatches.empty()) {
    // The caller's descriptors, then the watched ones.
    std::vector<struct pollfd> all(fds, fds + count);
    appendWatches(s, &all);
    int r = s->backend->pumpFds(until, all.data(), static_cast<int>(all.size()));
    if (r <= 0) return r;
    LONG mine = 0;
    for (ULONG i = 0; i < count; i++) {
      fds[i].revents = all[i].revents;
      if (fds[i].revents) mine++;
    }
    runReadyWatches(all.data() + count, all.size() - count);
    return mine;
  }
  if (s) return s->backend->pumpFds(until, fds, (int)count);
  int64_t left = until - now;
  int timeout = until == WINWAIT_FOREVER ? -1 : (int)std::min<int64_t>(left, INT_MAX);
  int r = poll(fds, count, timeout);
  return r < 0 ? (errno == EINTR ? 0 : -1) : r;
}

MRESULT WinDispatchMsg(HAB, const QMSG *q) {
  if (!q || !findWindow(q->hwnd)) return MRVOID;
  if (DosTraceOn(TRACE_MSG)) DosTrace(TRACE_MSG, "dispatching a posted message to window %lu", (unsigned long)q->hwnd);
  return WinSendMsg(q->hwnd, q->msg, q->mp1, q->mp2);
}

ULONG WinStartTimer(HAB, HWND hwnd, ULONG id, ULONG ms) {
  State *s = windowSystem();
  if (!s) return 0;
  if (hwnd != 0 && !findWindow(hwnd)) return 0;
  if (hwnd == 0) id = s->nextTimerId++;
  if (id == 0) return 0;
  ULONG period = std::max<ULONG>(1, ms);
  int64_t next = DosQuerySysMsec() + period;
  for (auto &t : s->timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.period = period;
      t.next = next;
      return id;
    }
  }
  s->timers.push_back(Timer{hwnd, id, period, next});
  return id;
}

BOOL WinStopTimer(HAB, HWND hwnd, ULONG id) {
  State *s = windowSystem();
  if (!s) return FALSE;
  auto &t = s->timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const Timer &x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.end()) return FALSE;
  t.erase(it);
  return TRUE;
}
