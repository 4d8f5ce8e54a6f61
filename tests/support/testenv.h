// Test fixture: every test gets its own drive C, current directory, user profile and
// XDG data and settings folders under a fresh temporary folder, runs in TZ=UTC, and
// starts without a desktop named in the environment.
#pragma once
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZorvikTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a file under the test's folder.
  std::string hostPath(const std::string &rel) const { return root + "/" + rel; }
  std::string root;    // the temporary folder (removed afterwards)
  std::string driveC;  // ZORVIK_DRIVE_C
  std::string cwd;     // the current directory during the test
  std::string oldCwd;
};

// Whole-file helpers for assertions.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);
bool fileExists(const std::string &path);
// The files below dir as relative paths in name order, once a server has stored what it
// received (no upload temporary ".upload-*" left); waits at most timeoutMs.
std::vector<std::string> arrivedBelow(const std::string &dir, int timeoutMs);
// Seconds since 1970 of a UTC date and time (the fixture runs in UTC).
int64_t utcTime(int y, int mo, int d, int h, int mi, int s);
// Runs act with folder dir read-only (mode 0555), writable again afterwards. A test run
// as root, which ignores permission bits, runs act as an ordinary user (nobody), with
// the folders from dir up to /tmp opened to others for it.
void withReadOnlyFolder(const std::string &dir, const std::function<void()> &act);
// The same with any mode for dir (0: neither readable nor writable).
void withFolderMode(const std::string &dir, mode_t mode, const std::function<void()> &act);
