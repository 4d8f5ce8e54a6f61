// Control program services: drive-letter paths, files, directory search, clock,
// boot drive, threads, mutex semaphores, modules and the exit list.
//
// Program names use drive letters and backslashes ("C:\Zorvik\import.bin").
// C: is $ZORVIK_HOME/drive_c, Z: is the host root; ZORVIK_DRIVE_<LETTER> maps any
// letter. "\a\b" lies on drive C; a name without drive or leading backslash is
// relative to the current directory. Existing components match without regard to
// letter case.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/os2def.h"

// ---- result codes (the numbers the program tells apart)
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DRIVE 15
#define ERROR_CURRENT_DIRECTORY 16
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19
#define ERROR_SHARING_VIOLATION 32
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_OPEN_FAILED 110
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_NAME 123
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_THREAD_NOT_TERMINATED 294
#define ERROR_INVALID_THREADID 309
#define ERROR_TOO_MANY_SEM_REQUESTS 103
#define ERROR_NOT_OWNER 288
#define ERROR_INVALID_HANDLE_SEM 187

// Maps a C library errno value to the result code above that means the same.
APIRET DosErrorFromErrno(int err);

// ---- paths
// Host path of a program name; empty when its drive is not mapped.
std::string DosHostPath(const char *name);
// Host folder of a drive letter ('A'..'Z'); empty when unmapped.
std::string DosDriveRoot(char letter);
// Zorvik's home folder: $ZORVIK_HOME or ${XDG_DATA_HOME:-$HOME/.local/share}/zorvik.
std::string DosZorvikHome();
// First start: creates drive C's folder with \Zorvik and \os2\system when the
// folder does not exist yet; later calls change nothing. Returns a result code.
APIRET DosProvisionDriveC();

// ---- files
typedef ULONG HFILE;
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

// open flags (what to do when the file exists / does not)
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010
// open mode
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYREADWRITE 0x0010
#define OPEN_SHARE_DENYWRITE 0x0020
#define OPEN_SHARE_DENYREAD 0x0030
#define OPEN_SHARE_DENYNONE 0x0040
// actions reported
#define FILE_EXISTED 1
#define FILE_CREATED 2
#define FILE_TRUNCATED 3

APIRET DosOpen(const char *name, HFILE *phf, ULONG *pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, void *peaop2);
APIRET DosRead(HFILE hf, void *buf, ULONG cb, ULONG *pcbActual);
APIRET DosWrite(HFILE hf, const void *buf, ULONG cb, ULONG *pcbActual);
// Forces the file's written data onto the disk.
APIRET DosResetBuffer(HFILE hf);
APIRET DosClose(HFILE hf);

struct FDATE {
  USHORT day;    // 1..31
  USHORT month;  // 1..12
  USHORT year;   // years since 1980
};
struct FTIME {
  USHORT twosecs;  // seconds / 2
  USHORT minutes;
  USHORT hours;
};
struct FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
};
#define FIL_STANDARD 1
APIRET DosQueryFileInfo(HFILE hf, ULONG level, FILESTATUS3 *info, ULONG cb);
APIRET DosQueryPathInfo(const char *name, ULONG level, FILESTATUS3 *info, ULONG cb);

APIRET DosDelete(const char *name);
// Renames a file; fails with ERROR_ACCESS_DENIED when the target exists.
APIRET DosMove(const char *oldname, const char *newname);
// Renames a file over an existing one in one step (a file is either the old or the new one).
// The file's data is forced onto the disk first and the folder's entry after, so a
// returned replace survives a crash or a power cut. A failed rename leaves errno set.
APIRET DosReplaceFile(const char *oldname, const char *newname);
// Forces the folder entry of a host path onto the disk (after a rename, create or delete).
void DosSyncFolderOf(const std::string &hostPath);
// The one crash-safe replace of a host file, for writers that make its contents
// themselves: DosOpenTempBeside opens a new file beside hostPath (permissions perm) and
// gives its path; DosCommitTemp forces it onto the disk, closes it, renames it over
// hostPath and forces the folder's entry out after, or, when ok is false or a step
// fails, closes and removes it. A crash or a kill leaves the old file or the new one,
// never a torn one. -1 / false on failure, errno set.
int DosOpenTempBeside(const std::string &hostPath, std::string *tmpPath, unsigned perm);
bool DosCommitTemp(int fd, const std::string &tmpPath, const std::string &hostPath, bool ok);
// Both around one write of data.
bool DosWriteFileAtomic(const std::string &hostPath, const std::string &data, unsigned perm);
// A host file's whole contents into *data, read in one go into room of its size (no
// growing buffer). False with errno set when it cannot be read; *data is then empty.
bool DosReadFile(const std::string &hostPath, std::string *data);

// ---- directory search
typedef ULONG HDIR;
#define HDIR_CREATE ((HDIR)0xFFFFFFFF)
#define HDIR_SYSTEM ((HDIR)1)
struct FILEFINDBUF3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
};
// Finds the first entry matching spec ('*' and '?' in its last component, letter case
// ignored) whose attributes are allowed by attr (hidden, system and directory entries
// only when asked for; names starting with '.' count as hidden). *pcFound is in: the
// room in buf (entries), out: entries found (at most 1 is filled here).
APIRET DosFindFirst(const char *spec, HDIR *phdir, ULONG attr, FILEFINDBUF3 *buf, ULONG cbBuf,
                    ULONG *pcFound, ULONG level);
APIRET DosFindNext(HDIR hdir, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *pcFound);
APIRET DosFindClose(HDIR hdir);

// ---- system information
#define QSV_BOOT_DRIVE 5
// Boot drive: C (3) unless ZORVIK_BOOT_DRIVE names another letter.
APIRET DosQuerySysInfo(ULONG first, ULONG last, void *buf, ULONG cb);

// ---- threads and processes
struct TIB {
  ULONG tib_ordinal;  // 1 for the main thread
};
struct PIB {
  ULONG pib_ulpid;
};
typedef TIB *PTIB;
typedef PIB *PPIB;
APIRET DosGetInfoBlocks(PTIB *pptib, PPIB *pppib);

typedef ULONG TID;
typedef void (*PFNTHREAD)(ULONG);
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1
// Starts fn(param) on a new thread.
APIRET DosCreateThread(TID *ptid, PFNTHREAD fn, ULONG param, ULONG flags, ULONG stacksize);
// 0 when the thread has ended (it is then forgotten), ERROR_THREAD_NOT_TERMINATED while
// it runs (DCWW_NOWAIT), ERROR_INVALID_THREADID for an unknown or forgotten thread.
APIRET DosWaitThread(TID *ptid, ULONG option);
// A thread cannot be ended from outside on this host: it is forgotten and left to
// finish by itself (whatever it uses must belong to it).
APIRET DosKillThread(TID tid);
APIRET DosSleep(ULONG msec);

// ---- mutex semaphores (recursive, owned by a thread)
typedef ULONG HMTX;
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0
#define ERROR_TIMEOUT 640
APIRET DosCreateMutexSem(const char *name, HMTX *phmtx, ULONG attr, BOOL owned);
APIRET DosCloseMutexSem(HMTX hmtx);
APIRET DosRequestMutexSem(HMTX hmtx, ULONG timeout);
APIRET DosReleaseMutexSem(HMTX hmtx);

// ---- modules (shared libraries)
typedef ULONG HMODULE;
typedef void (*PFN)();
APIRET DosLoadModule(char *failname, ULONG cbFailname, const char *modname, HMODULE *phmod);
APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, const char *name, PFN *ppfn);
APIRET DosFreeModule(HMODULE hmod);

// ---- exit list: routines run once, in order of registration, when the process ends
// (DosExit, a return from main, or exit()).
typedef void (*PFNEXITLIST)(ULONG);
#define EXLST_ADD 1
#define EXLST_REMOVE 2
#define EXLST_EXIT 3
#define EXIT_THREAD 0
#define EXIT_PROCESS 1
// How the process is ending, passed to each routine.
#define TC_EXIT 0
APIRET DosExitList(ULONG ordercode, PFNEXITLIST fn);
[[noreturn]] void DosExit(ULONG action, ULONG result);

// ---- date and time
struct DATETIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  UCHAR day;
  UCHAR month;
  USHORT year;
  SHORT timezone;
  UCHAR weekday;
};
// The local date and time of the platform clock.
APIRET DosGetDateTime(DATETIME *dt);
// Seconds since 1970-01-01 00:00:00 UTC, from the platform clock (the C runtime's time()).
int64_t DosTime();
// Local date and time fields of a second count from DosTime() (the C runtime's localtime()).
void DosLocalTime(int64_t t, DATETIME *dt);
// Milliseconds of a steady clock for timers and time-outs (fake clock aware).
int64_t DosQuerySysMsec();

// Fake clock for tests: from the call on, the platform clock reads the given UTC second
// count (local time is then taken in the process's TZ) and only moves when advanced.
void DosFakeClockSet(int64_t utcSeconds);
void DosFakeClockAdvanceMs(int64_t ms);
bool DosFakeClockActive();
void DosFakeClockOff();

// ---- C runtime calls that take program (drive-letter) names
FILE *crt_fopen(const char *name, const char *mode);
// Starts writing what f holds (its buffer flushed) to the disk and returns without
// waiting: a later forcing of the file to the disk (DosReplaceFile) then finds most of it
// written. Nothing is promised about the disk until then. 0, or EOF (errno set) when the
// buffer could not be written.
int crt_fstartwrite(FILE *f);
int crt_remove(const char *name);
