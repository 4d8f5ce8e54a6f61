/*
 * Exercises the OS/2-style Dos calls against real host files, threads and processes, mostly by
 * comparing result codes and then looking at the host side for the effect. Drive letters reach
 * host folders through ZORVIK_DRIVE_ variables, and tests that change the one for C put it back
 * before they end. The thread test steers its worker through file-level atomics, so the worker is
 * held running for as long as the checks need it. The exit-list test forks, because each way out
 * ends the process that takes it, and gets its result back through a pipe.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/testenv.h"

namespace {

class DosTest : public ZorvikTest {};

TEST_F(DosTest, NamesMapToHostFolders) {
  writeFile(driveC + "/Zorvik/Import.BIN", "x");
  // This test creates nothing in that folder, so the D: case below maps by name alone.
  setenv("ZORVIK_DRIVE_D", (root + "/d").c_str(), 1);
  struct Case {
    const char *name;
    std::string host;
  } cases[] = {
      {"C:\\Zorvik\\import.bin", driveC + "/Zorvik/Import.BIN"},  // existing components match any case
      {"c:/ZORVIK/new.bin", driveC + "/Zorvik/new.bin"},          // missing ones keep their spelling
      {"\\zorvik", driveC + "/Zorvik"},
      {"C:\\..\\..\\etc", driveC + "/etc"},                       // never above the drive's root
      {"Z:\\tmp", "/tmp"},
      {"D:\\a\\b", root + "/d/a/b"},
      {"zorvik.cfg", "zorvik.cfg"},
      {"sub\\x", "sub/x"},
  };
  for (const Case &c : cases) EXPECT_EQ(DosHostPath(c.name), c.host) << c.name;
  EXPECT_EQ(DosHostPath("Q:\\x"), "");  // unmapped letter
  // Without the variable, C falls back to home/drive_c below root. The letter is passed in lower
  // case here, so both cases must be taken.
  unsetenv("ZORVIK_DRIVE_C");
  EXPECT_EQ(DosDriveRoot('c'), root + "/home/drive_c");
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
}

TEST_F(DosTest, ResultCodesOfFileCalls) {
  // The two codes tell apart a missing file in a folder that exists and a folder that is itself
  // missing. DosOpen keeps the same distinction further down.
  EXPECT_EQ(DosDelete("C:\\missing.txt"), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDelete("C:\\nodir\\missing.txt"), (APIRET)ERROR_PATH_NOT_FOUND);
  mkdir((driveC + "/folder").c_str(), 0755);
  EXPECT_EQ(DosDelete("C:\\folder"), (APIRET)ERROR_ACCESS_DENIED);
  writeFile(driveC + "/a.txt", "a");
  writeFile(driveC + "/b.txt", "b");
  // The refused move must leave both files as they were: a.txt is moved for real in the next step,
  // and b.txt is still there to be replaced later.
  EXPECT_EQ(DosMove("C:\\a.txt", "C:\\b.txt"), (APIRET)ERROR_ACCESS_DENIED);  // a move never replaces
  EXPECT_EQ(DosMove("C:\\a.txt", "C:\\c.txt"), (APIRET)NO_ERROR);
  EXPECT_EQ(readFile(driveC + "/c.txt"), "a");
  EXPECT_EQ(DosMove("C:\\a.txt", "C:\\d.txt"), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosReplaceFile("C:\\c.txt", "C:\\b.txt"), (APIRET)NO_ERROR);
  EXPECT_EQ(readFile(driveC + "/b.txt"), "a");
  EXPECT_EQ(DosDelete("C:\\B.TXT"), (APIRET)NO_ERROR);
  EXPECT_FALSE(fileExists(driveC + "/b.txt"));

  HFILE hf;
  ULONG action;
  EXPECT_EQ(DosOpen("C:\\nope.txt", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY, nullptr),
            (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosOpen("C:\\nodir\\x.txt", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                    OPEN_ACCESS_WRITEONLY, nullptr),
            (APIRET)ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(DosOpen("C:\\new.txt", &hf, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, OPEN_ACCESS_WRITEONLY, nullptr),
            (APIRET)NO_ERROR);
  EXPECT_EQ(action, (ULONG)FILE_CREATED);
  ULONG done;
  EXPECT_EQ(DosWrite(hf, "hello", 5, &done), (APIRET)NO_ERROR);
  EXPECT_EQ(DosResetBuffer(hf), (APIRET)NO_ERROR);
  FILESTATUS3 fs;
  // The size is asked for while the handle is still open, so the 5 bytes of "hello" must already
  // be counted before the close.
  EXPECT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), (APIRET)NO_ERROR);
  EXPECT_EQ(fs.cbFile, 5u);
  EXPECT_EQ(DosClose(hf), (APIRET)NO_ERROR);
  EXPECT_EQ(DosClose(hf), (APIRET)ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosErrorFromErrno(ENOSPC), (APIRET)ERROR_DISK_FULL);
}

TEST_F(DosTest, ReadFileReadsItWhole) {
  std::string big;
  // The letters repeat every 26 bytes, so blocks of a usual size differ: with 4096-byte blocks the
  // second starts at 'o' (4096 % 26 = 14). Blocks that were swapped or read twice would show.
  for (int i = 0; i < 200000; i++) big += static_cast<char>('a' + i % 26);
  // The count of 10 takes in the nine characters, one of them a nul, and the literal's closing
  // nul. Without a count the string would end after "nul".
  for (const std::string &contents : {std::string(), std::string("one line\n"), std::string("nul\0in it", 10), big}) {
    SCOPED_TRACE(contents.size());
    writeFile(hostPath("whole"), contents);
    // Filled beforehand, so that a read which appends, or leaves the string alone for an empty
    // file, fails the comparison.
    std::string read = "left over";
    ASSERT_TRUE(DosReadFile(hostPath("whole"), &read));
    EXPECT_EQ(read, contents);
  }
  // What has no size of its own is read to its end too.
  std::string status;
  // Files in /proc report a size of 0, so a reader that trusted the reported size would return
  // nothing here.
  ASSERT_TRUE(DosReadFile("/proc/self/status", &status));
  EXPECT_NE(status.find("Name:"), std::string::npos);
  std::string missing = "left over";
  // Cleared first, so that the ENOENT checked below can only come from this call.
  errno = 0;
  EXPECT_FALSE(DosReadFile(hostPath("no such file"), &missing));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(missing, "");
  EXPECT_FALSE(DosReadFile(hostPath(""), &missing));  // a folder
}

TEST_F(DosTest, FindFirstMatchesPatternsAndAttributes) {
  writeFile(driveC + "/mmos2/MMPM.INI", "x");
  writeFile(driveC + "/mmos2/.secret", "y");
  mkdir((driveC + "/mmos2/dll").c_str(), 0755);
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 f;
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("c:\\MMOS2\\mmpm.ini", &h, FILE_NORMAL, &f, sizeof f, &count, FIL_STANDARD), (APIRET)NO_ERROR);
  EXPECT_STREQ(f.achName, "MMPM.INI");
  EXPECT_EQ(f.cbFile, 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosFindClose(h), (APIRET)NO_ERROR);
  EXPECT_EQ(DosFindClose(h), (APIRET)ERROR_INVALID_HANDLE);

  // Folders and hidden files only when asked for.
  h = HDIR_CREATE;
  // Even the exact name finds nothing without the matching attribute, and the code is that of a
  // search without a match, not of a missing path.
  EXPECT_EQ(DosFindFirst("C:\\mmos2\\dll", &h, FILE_NORMAL, &f, sizeof f, &count, FIL_STANDARD),
            (APIRET)ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindFirst("C:\\mmos2\\.secret", &h, FILE_NORMAL, &f, sizeof f, &count, FIL_STANDARD),
            (APIRET)ERROR_NO_MORE_FILES);
  ASSERT_EQ(DosFindFirst("C:\\mmos2\\.secret", &h, FILE_HIDDEN, &f, sizeof f, &count, FIL_STANDARD), (APIRET)NO_ERROR);
  DosFindClose(h);
  h = HDIR_CREATE;
  int n = 0;
  APIRET rc = DosFindFirst("C:\\mmos2\\*", &h, FILE_DIRECTORY | FILE_HIDDEN, &f, sizeof f, &count, FIL_STANDARD);
  while (rc == NO_ERROR) {
    n++;
    rc = DosFindNext(h, &f, sizeof f, &count);
  }
  EXPECT_EQ(rc, (APIRET)ERROR_NO_MORE_FILES);
  // MMPM.INI, .secret and dll: the "." and ".." of the host folder are not reported.
  EXPECT_EQ(n, 3);
  DosFindClose(h);
  h = HDIR_CREATE;
  EXPECT_EQ(DosFindFirst("C:\\none\\*", &h, FILE_NORMAL, &f, sizeof f, &count, FIL_STANDARD),
            (APIRET)ERROR_PATH_NOT_FOUND);
}

TEST_F(DosTest, StampsAreLocalTime) {
  // EST5 names no summer time, so the offset is five hours on any date. The C library takes up the
  // new value with tzset().
  setenv("TZ", "EST5", 1);
  tzset();
  writeFile(driveC + "/t.txt", "");
  struct timespec times[2] = {{0, 0}, {0, 0}};
  times[0].tv_sec = times[1].tv_sec = 86400 * 365 + 3600 * 12;  // 1971-01-01 12:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, (driveC + "/t.txt").c_str(), times, 0), 0);
  FILEFINDBUF3 f;
  HDIR h = HDIR_CREATE;
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("C:\\t.txt", &h, FILE_NORMAL, &f, sizeof f, &count, FIL_STANDARD), (APIRET)NO_ERROR);
  DosFindClose(h);
  EXPECT_EQ(f.ftimeLastWrite.hours, 7);  // 12:00 UTC is 07:00 at UTC-5
  EXPECT_EQ(f.fdateLastWrite.day, 1);
  EXPECT_EQ(f.fdateLastWrite.month, 1);
  EXPECT_EQ(f.fdateLastWrite.year, 0);  // before 1980 clamps to the first year the stamp holds
}

TEST_F(DosTest, ClockAndFakeClock) {
  DosFakeClockSet(86400 * 2 + 3661);  // 1970-01-03 01:01:01 UTC
  DATETIME dt;
  DosGetDateTime(&dt);
  EXPECT_EQ(dt.year, 1970);
  EXPECT_EQ(dt.day, 3);
  EXPECT_EQ(dt.hours, 1);
  EXPECT_EQ(dt.seconds, 1);
  int64_t ms = DosQuerySysMsec();
  // One step moves both clocks: 60000 on the millisecond counter and 60 on the seconds of
  // DosTime().
  DosFakeClockAdvanceMs(60000);
  EXPECT_EQ(DosQuerySysMsec() - ms, 60000);
  EXPECT_EQ(DosTime(), 86400 * 2 + 3661 + 60);
  DosFakeClockOff();
  EXPECT_GT(DosTime(), 1700000000);
}

TEST_F(DosTest, BootDriveAndThreadOrdinal) {
  ULONG drive = 0;
  ASSERT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive), (APIRET)NO_ERROR);
  // Drives count from A = 1, so C is 3 when the variable is not set, and the "e" below gives 5.
  EXPECT_EQ(drive, 3u);
  setenv("ZORVIK_BOOT_DRIVE", "e", 1);
  DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive);
  EXPECT_EQ(drive, 5u);
  unsetenv("ZORVIK_BOOT_DRIVE");

  PTIB tib;
  PPIB pib;
  DosGetInfoBlocks(&tib, &pib);
  EXPECT_EQ(tib->tib_ordinal, 1u);
}

// Adds up the parameters of finished workers: 5 after the first thread, 6 once the second,
// forgotten one is through.
std::atomic<int> ran{0};
std::atomic<bool> release{false};
std::atomic<ULONG> workerOrdinal{0};
// Notes its ordinal, then stays alive until release is set. Only after that does it add to ran, so
// a changed sum proves that the thread ran to its end.
void worker(ULONG param) {
  PTIB tib;
  PPIB pib;
  DosGetInfoBlocks(&tib, &pib);
  workerOrdinal = tib->tib_ordinal;
  while (!release) DosSleep(1);
  ran += (int)param;
}

TEST_F(DosTest, ThreadsAreWaitedForWithoutBlocking) {
  TID tid;
  ASSERT_EQ(DosCreateThread(&tid, worker, 5, 0, 0), (APIRET)NO_ERROR);
  // The worker cannot have ended, since release is still false, so this answer does not depend on
  // timing.
  EXPECT_EQ(DosWaitThread(&tid, DCWW_NOWAIT), (APIRET)ERROR_THREAD_NOT_TERMINATED);
  release = true;
  EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), (APIRET)NO_ERROR);
  EXPECT_EQ(ran.load(), 5);
  EXPECT_GT(workerOrdinal.load(), 1u);
  // A successful wait uses up the thread id, so a second wait no longer knows it.
  EXPECT_EQ(DosWaitThread(&tid, DCWW_NOWAIT), (APIRET)ERROR_INVALID_THREADID);

  // A forgotten thread finishes by itself.
  release = false;
  ASSERT_EQ(DosCreateThread(&tid, worker, 1, 0, 0), (APIRET)NO_ERROR);
  // Only the id is given up: the worker is still waiting for release, and the loop below ends only
  // when it has added its 1.
  EXPECT_EQ(DosKillThread(tid), (APIRET)NO_ERROR);
  EXPECT_EQ(DosWaitThread(&tid, DCWW_NOWAIT), (APIRET)ERROR_INVALID_THREADID);
  release = true;
  while (ran.load() != 6) DosSleep(1);
}

TEST_F(DosTest, MutexSemaphores) {
  HMTX h;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, FALSE), (APIRET)NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), (APIRET)ERROR_NOT_OWNER);
  EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), (APIRET)NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), (APIRET)NO_ERROR);  // the owner may nest
  // Two requests are open at this point. The close is refused until both have been released.
  EXPECT_EQ(DosCloseMutexSem(h), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosReleaseMutexSem(h), (APIRET)NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), (APIRET)NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), (APIRET)NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(h, 0), (APIRET)ERROR_INVALID_HANDLE);
}

TEST_F(DosTest, ModulesLoadAndBindByName) {
  char fail[100];
  HMODULE h;
  // On failure the buffer receives the name of the module that could not be loaded.
  EXPECT_EQ(DosLoadModule(fail, sizeof fail, "C:\\mmos2\\dll\\none.dll", &h), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(fail, "C:\\mmos2\\dll\\none.dll");
  writeFile(driveC + "/junk.dll", "not a library");
  EXPECT_EQ(DosLoadModule(fail, sizeof fail, "C:\\junk.dll", &h), (APIRET)ERROR_BAD_EXE_FORMAT);
  // The C library itself stands in for a module here.
  const char *libc = "Z:\\lib\\x86_64-linux-gnu\\libc.so.6";
  if (!fileExists("/lib/x86_64-linux-gnu/libc.so.6")) GTEST_SKIP() << "no libc at the usual place";
  // Z: stands for the host's root folder, which is how a library outside drive C can be named.
  ASSERT_EQ(DosLoadModule(fail, sizeof fail, libc, &h), (APIRET)NO_ERROR);
  PFN fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(h, 0, "strlen", &fn), (APIRET)NO_ERROR);
  EXPECT_NE(fn, nullptr);
  EXPECT_EQ(DosQueryProcAddr(h, 0, "no_such_function_here", &fn), (APIRET)ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(DosFreeModule(h), (APIRET)NO_ERROR);
  EXPECT_EQ(DosFreeModule(h), (APIRET)ERROR_INVALID_HANDLE);
}

// The exit routines receive nothing but a number, so they reach the trace through this pointer. It
// is set only in the child.
std::string *exitTrace;
void exitOne(ULONG) {
  *exitTrace += "1";
  // Hands control on to the next routine of the list. A routine that simply returned would not
  // follow the OS/2 protocol.
  DosExitList(EXLST_EXIT, nullptr);
}
void exitTwo(ULONG) {
  *exitTrace += "2";
  DosExitList(EXLST_EXIT, nullptr);
}

TEST_F(DosTest, ExitListRunsOnceInOrderOnEveryWayOut) {
  // Each way out runs in a child process; the routines write what ran into a pipe.
  for (int way = 0; way < 2; way++) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      static std::string trace;
      exitTrace = &trace;
      DosExitList(EXLST_ADD, exitOne);
      DosExitList(EXLST_ADD, exitTwo);
      // Static, since a lambda that captured it could not be passed as a plain function pointer.
      static int out;
      out = fds[1];
      if (way == 0) {
        // Added last, so it runs after the other two and sends "12". In the reverse order it would
        // run first and send an empty trace.
        DosExitList(EXLST_ADD, [](ULONG) {
          ssize_t n = write(out, exitTrace->data(), exitTrace->size());
          (void)n;
        });
        DosExit(EXIT_PROCESS, 3);
      } else {
        DosExitList(EXLST_ADD, [](ULONG) {
          ssize_t n = write(out, exitTrace->data(), exitTrace->size());
          (void)n;
        });
        exit(4);
      }
    }
    // The parent must drop its own write end, or the read below would wait forever if the child
    // ended without writing.
    close(fds[1]);
    char buf[16] = {0};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status;
    waitpid(child, &status, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "12");
    // The exit code has to survive the exit routines: 3 through DosExit, 4 through the C library's
    // exit.
    EXPECT_EQ(WEXITSTATUS(status), way == 0 ? 3 : 4);
  }
}

TEST_F(DosTest, ProvisioningMakesDriveCOnce) {
  std::string fresh = root + "/fresh_c";
  setenv("ZORVIK_DRIVE_C", fresh.c_str(), 1);
  ASSERT_EQ(DosProvisionDriveC(), (APIRET)NO_ERROR);
  struct stat st;
  EXPECT_EQ(stat((fresh + "/Zorvik").c_str(), &st), 0);
  EXPECT_EQ(stat((fresh + "/os2/system").c_str(), &st), 0);
  // Removed as a marker: if the second call made the folders again, this one would be back.
  rmdir((fresh + "/Zorvik").c_str());
  ASSERT_EQ(DosProvisionDriveC(), (APIRET)NO_ERROR);
  EXPECT_NE(stat((fresh + "/Zorvik").c_str(), &st), 0);  // a later start changes nothing
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
}

}  // namespace
