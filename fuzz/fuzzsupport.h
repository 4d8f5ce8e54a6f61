// What the fuzz targets share: a scratch folder on a memory file system, files and
// socket pairs filled with the input, and a check that ends the run as a finding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The process's scratch folder (made on first use, under /dev/shm when there is one;
// removed when the process ends). Drive C, the data directory and the current directory
// of the targets lie in it; the diagnostic log goes nowhere.
const std::string &fuzzFolder();
// Sets up drive C (fuzzFolder()/c), DIRECTORY "C:\Zorvik\" and the current directory
// fuzzFolder()/cwd once per process.
void fuzzClientFolders();
// Writes a whole file; false on failure.
bool fuzzWriteFile(const std::string &path, const void *data, size_t size);
bool fuzzReadFile(const std::string &path, std::string *out);
// A connected socket pair whose first end already holds data and is shut for
// writing, so reads of the second end see data, then the end of the stream. Both
// ends are non-blocking. false when the data does not fit the socket's buffer.
bool fuzzSocketPair(const uint8_t *data, size_t size, int fds[2]);
// A finding: prints what failed and aborts, which the fuzzer and the corpus replay
// both take as a failure.
#define FUZZ_CHECK(cond)                                   \
  do {                                                     \
    if (!(cond)) fuzzFail(__FILE__, __LINE__, #cond);      \
  } while (0)
[[noreturn]] void fuzzFail(const char *file, int line, const char *what);
