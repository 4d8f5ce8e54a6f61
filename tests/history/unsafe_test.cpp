// The history's crash test against a build of the history whose index is written in
// place, as a writer that is not crash-safe writes it: the test must find what such a
// writer loses, or it would not find it in the program's writer either.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/history/killrounds.h"
#include "tests/support/actlog_double.h"

// The index truncated and written again a line at a time, then flushed.
bool writeindexinplace(const std::string &path, const std::string &text, unsigned perm) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    ok = write(fd, text.data() + at, end - at) == (ssize_t)(end - at);
    at = end;
  }
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

namespace {

class UnsafeHistoryTest : public ZorvikTest {};

TEST_F(UnsafeHistoryTest, TheCrashTestFindsAnIndexWrittenInPlace) {
  KillFolder kf;
  ASSERT_FALSE(kf.path.empty());
  std::string drive = kf.path + "/drive_c";
  setenv("ZORVIK_DRIVE_C", drive.c_str(), 1);
  strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
  // A kill lands inside the index's write in a few rounds of a hundred: the rounds go on
  // until one finds the loss, 5000 at most.
  HistoryKillResult r = historykillrounds(
      1, drive, 5000, [](const std::string &what) { printf("lost: %s\n", what.c_str()); }, true);
  EXPECT_EQ(r.lost, 1) << "a writer that is not crash-safe went unseen";
}

}  // namespace
