// Threads, mutex semaphores, information blocks, the exit list and modules.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"

namespace {

// ---- threads: the record is shared by the thread and the table, so a thread that
// the table forgets (DosKillThread) still finishes with valid memory.
struct ThreadState {
  // Guards done; a waiter sleeps on cv with this lock.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};
// Guards threads and nextTid. It is never held while waiting for a thread to end, so other threads
// can still be created or looked up meanwhile.
std::mutex threadLock;
std::map<TID, std::shared_ptr<ThreadState>> threads;
TID nextTid = 2;

std::atomic<ULONG> nextOrdinal{2};
// 0 means that this thread has not asked for its information block yet; DosGetInfoBlocks then
// assigns a number and keeps it for the thread's life.
thread_local ULONG myOrdinal = 0;
thread_local TIB myTib;

}  // namespace

APIRET DosGetInfoBlocks(PTIB *pptib, PPIB *pppib) {
  static PIB pib;
  // On Linux the main thread's id equals the process id, so that thread gets ordinal 1 and others
  // count up from 2 in the order of their first call.
  if (myOrdinal == 0) myOrdinal = (syscall(SYS_gettid) == getpid()) ? 1 : nextOrdinal++;
  myTib.tib_ordinal = myOrdinal;
  pib.pib_ulpid = (ULONG)getpid();
  // This points into thread-local storage, so the block is valid only while the calling thread
  // lives.
  if (pptib) *pptib = &myTib;
  if (pppib) *pppib = &pib;
  return NO_ERROR;
}

APIRET DosCreateThread(TID *ptid, PFNTHREAD fn, ULONG param, ULONG, ULONG) {
  if (!ptid || !fn) return ERROR_INVALID_PARAMETER;
  auto state = std::make_shared<ThreadState>();
  try {
    // The lambda holds its own reference to state, so the detached thread can finish after its
    // table entry is gone. It may even end before the entry is added below; done is then already
    // set and a later wait returns at once.
    std::thread([state, fn, param] {
      fn(param);
      // Setting done under the lock keeps a waiter from missing the wake-up between its test of
      // done and its sleep.
      std::lock_guard<std::mutex> g(state->m);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::lock_guard<std::mutex> g(threadLock);
  TID tid = nextTid++;
  threads[tid] = state;
  *ptid = tid;
  return NO_ERROR;
}

// Copies the record's reference out of the table, then waits with only the record's own lock. A
// successful wait forgets the TID, so a second wait on it gives ERROR_INVALID_THREADID; a
// DCWW_NOWAIT call on a running thread leaves the entry in place.
APIRET DosWaitThread(TID *ptid, ULONG option) {
  if (!ptid) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<ThreadState> state;
  {
    std::lock_guard<std::mutex> g(threadLock);
    auto it = threads.find(*ptid);
    if (it == threads.end()) return ERROR_INVALID_THREADID;
    state = it->second;
  }
  {
    std::unique_lock<std::mutex> g(state->m);
    if (!state->done) {
      if (option == DCWW_NOWAIT) return ERROR_THREAD_NOT_TERMINATED;
      state->cv.wait(g, [&] { return state->done; });
    }
  }
  std::lock_guard<std::mutex> g(threadLock);
  threads.erase(*ptid);
  return NO_ERROR;
}

// Only drops the table entry; the thread itself runs on. A DosWaitThread already waiting has its
// own reference and still returns when the thread ends.
APIRET DosKillThread(TID tid) {
  std::lock_guard<std::mutex> g(threadLock);
  return threads.erase(tid) ? NO_ERROR : ERROR_INVALID_THREADID;
}

APIRET DosSleep(ULONG msec) {
  std::this_thread::sleep_for(std::chrono::milliseconds(msec));
  return NO_ERROR;
}

// ---- mutex semaphores
namespace {
// owner and count record what the standard mutex does not reveal, so that a release by the wrong
// thread can be refused. count is the nesting depth: two requests by one thread need two releases.
struct Mutex {
  std::recursive_timed_mutex m;
  std::thread::id owner;
  int count = 0;
};
std::mutex semLock;
std::map<HMTX, std::shared_ptr<Mutex>> mutexes;
HMTX nextMutex = 1;

// Returns a counted reference so that semLock is free again before the caller blocks on the
// semaphore. If it stayed locked, the owner could not look up the handle to release it.
std::shared_ptr<Mutex> mutexOf(HMTX h) {
  std::lock_guard<std::mutex> g(semLock);
  auto it = mutexes.find(h);
  return it == mutexes.end() ? nullptr : it->second;
}
}  // namespace

APIRET DosCreateMutexSem(const char *, HMTX *phmtx, ULONG, BOOL owned) {
  if (!phmtx) return ERROR_INVALID_PARAMETER;
  auto m = std::make_shared<Mutex>();
  if (owned) {
    // Locked before the handle enters the table, so no other thread can get in ahead of the
    // creator.
    m->m.lock();
    m->owner = std::this_thread::get_id();
    m->count = 1;
  }
  std::lock_guard<std::mutex> g(semLock);
  *phmtx = nextMutex++;
  mutexes[*phmtx] = m;
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX h) {
  std::shared_ptr<Mutex> m;
  {
    std::lock_guard<std::mutex> g(semLock);
    auto it = mutexes.find(h);
    if (it == mutexes.end()) return ERROR_INVALID_HANDLE;
    m = it->second;
    if (m->count > 0) return ERROR_ACCESS_DENIED;  // still owned
    mutexes.erase(it);
  }
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX h, ULONG timeout) {
  auto m = mutexOf(h);
  if (!m) return ERROR_INVALID_HANDLE;
  bool got;
  if (timeout == SEM_INDEFINITE_WAIT) {
    m->m.lock();
    got = true;
  } else {
    // A timeout of 0 makes one attempt without waiting.
    got = m->m.try_lock_for(std::chrono::milliseconds(timeout));
  }
  if (!got) return ERROR_TIMEOUT;
  m->owner = std::this_thread::get_id();
  m->count++;
  return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX h) {
  auto m = mutexOf(h);
  if (!m) return ERROR_INVALID_HANDLE;
  // Unlocking a standard mutex that the thread does not own is undefined behaviour, so this test
  // must come before the unlock.
  if (m->count == 0 || m->owner != std::this_thread::get_id()) return ERROR_NOT_OWNER;
  // owner is cleared while the lock is still held; after the unlock another thread may already be
  // storing its own id.
  if (--m->count == 0) m->owner = std::thread::id();
  m->m.unlock();
  return NO_ERROR;
}

// ---- modules
namespace {
std::mutex moduleLock;
std::map<HMODULE, void *> modules;
HMODULE nextModule = 1;
}  // namespace

APIRET DosLoadModule(char *failname, ULONG cbFailname, const char *modname, HMODULE *phmod) {
  if (!modname || !phmod) return ERROR_INVALID_PARAMETER;
  if (failname && cbFailname) failname[0] = 0;
  std::string host = DosHostPath(modname);
  APIRET rc = NO_ERROR;
  void *h = nullptr;
  // The separate existence test tells a missing file from one that is there but cannot be loaded,
  // since dlopen fails in the same way for both.
  if (host.empty() || access(host.c_str(), F_OK) != 0) {
    rc = ERROR_FILE_NOT_FOUND;
  } else {
    // RTLD_NOW makes missing functions fail here and not at a later call. RTLD_LOCAL keeps the
    // module's symbols from satisfying those of modules loaded later.
    h = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) rc = ERROR_BAD_EXE_FORMAT;
  }
  if (rc != NO_ERROR) {
    if (failname && cbFailname) {
      // strncpy adds no terminator when it cuts the name, hence the next line. With cbFailname 8,
      // "mciapi.dll" is reported as "mciapi.".
      strncpy(failname, modname, cbFailname - 1);
      failname[cbFailname - 1] = 0;
    }
    return rc;
  }
  std::lock_guard<std::mutex> g(moduleLock);
  *phmod = nextModule++;
  modules[*phmod] = h;
  return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG, const char *name, PFN *ppfn) {
  if (!name || !ppfn) return ERROR_INVALID_PARAMETER;
  void *h;
  {
    std::lock_guard<std::mutex> g(moduleLock);
    auto it = modules.find(hmod);
    if (it == modules.end()) return ERROR_INVALID_HANDLE;
    h = it->second;
  }
  void *sym = dlsym(h, name);
  if (!sym) return ERROR_PROC_NOT_FOUND;
  *ppfn = reinterpret_cast<PFN>(sym);
  return NO_ERROR;
}

// The handle leaves the table first, so new lookups fail before the code is unmapped. dlclose runs
// outside moduleLock because it may run the module's destructors, and the sound module's can wait
// for seconds.
APIRET DosFreeModule(HMODULE hmod) {
  void *h;
  {
    std::lock_guard<std::mutex> g(moduleLock);
    auto it = modules.find(hmod);
    if (it == modules.end()) return ERROR_INVALID_HANDLE;
    h = it->second;
    modules.erase(it);
  }
  dlclose(h);
  return NO_ERROR;
}

// ---- exit list
namespace {
std::mutex exitLock;
std::vector<PFNEXITLIST> exitRoutines;
bool exitHooked = false;
bool exiting = false;

void runExitList() {
  std::vector<PFNEXITLIST> todo;
  {
    std::lock_guard<std::mutex> g(exitLock);
    // A second run, such as the atexit hook firing after DosExit, ends here, so no routine is
    // called twice.
    if (exiting) return;
    exiting = true;
    // The routines are taken out and called without exitLock, because each may call DosExitList,
    // which takes that same non-recursive lock.
    todo.swap(exitRoutines);
  }
  // Each routine ends by calling DosExitList(EXLST_EXIT), which hands over to the next.
  for (PFNEXITLIST fn : todo) fn(TC_EXIT);
}
}  // namespace

APIRET DosExitList(ULONG ordercode, PFNEXITLIST fn) {
  // Only the low byte selects the action; the higher bits are ignored, so routines run in the
  // order they were added.
  ULONG code = ordercode & 0xFF;
  std::lock_guard<std::mutex> g(exitLock);
  switch (code) {
    case EXLST_ADD:
      if (!fn) return ERROR_INVALID_PARAMETER;
      exitRoutines.push_back(fn);
      // Hooked once, at the first registration, so the list also runs when the program returns
      // from main or calls exit without DosExit.
      if (!exitHooked) {
        exitHooked = true;
        std::atexit(runExitList);
      }
      return NO_ERROR;
    case EXLST_REMOVE:
      for (auto it = exitRoutines.begin(); it != exitRoutines.end(); ++it)
        if (*it == fn) {
          exitRoutines.erase(it);
          return NO_ERROR;
        }
      return ERROR_INVALID_FUNCTION;
    case EXLST_EXIT:
      return exiting ? NO_ERROR : ERROR_INVALID_FUNCTION;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

void DosExit(ULONG, ULONG result) {
  // Running the list before std::exit lets the routines work while static objects still exist.
  runExitList();
  std::exit((int)result);
}
