#include "tests/support/testenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos/dos.h"

// The sanitizers' settings for every test process: leaks are errors, and an undefined
// behaviour report comes with its stack.
extern "C" const char *__asan_default_options() { return "detect_leaks=1"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1"; }

void ZorvikTest::SetUp() {
  char tmpl[] = "/tmp/zorvik-test-XXXXXX";
  char *made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  root = made;
  driveC = root + "/drive_c";
  cwd = root + "/cwd";
  std::filesystem::create_directories(driveC);
  std::filesystem::create_directories(cwd);
  setenv("ZORVIK_HOME", (root + "/home").c_str(), 1);
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
  setenv("USER_INI", (root + "/os2.ini").c_str(), 1);
  // The user's own desktop is never reached: its settings and data folders are the
  // test's, and no desktop is named (tests that want one set it).
  setenv("XDG_DATA_HOME", (root + "/xdg-data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/xdg-config").c_str(), 1);
  for (const char *v : {"ZORVIK_DESKTOP", "ZORVIK_BACKGROUND_COMMAND", "ZORVIK_SOUND_THEME", "XDG_CURRENT_DESKTOP",
                        "DESKTOP_SESSION", "SWAYSOCK", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                        "HYPRLAND_INSTANCE_SIGNATURE"})
    unsetenv(v);
  // Nor its session and system buses: a test that wants a bus starts its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-session-bus").c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-system-bus").c_str(), 1);
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[4096];
  oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

void ZorvikTest::TearDown() {
  DosFakeClockOff();
  if (chdir(oldCwd.c_str()) != 0) {
    // the old folder is gone; stay where we are
  }
  std::error_code ec;
  // Tests may make folders read-only; give the owner write access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    chmod(it->path().c_str(), 0700);
  }
  chmod(root.c_str(), 0700);
  std::filesystem::remove_all(root, ec);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> arrivedBelow(const std::string &dir, int timeoutMs) {
  std::vector<std::string> files;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    files.clear();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // The server may remove an upload's temporary file at any moment: nothing here may
      // need the file to still be there (no stat that throws, no canonical path).
      std::error_code gone;
      if (it->is_regular_file(gone)) files.push_back(it->path().lexically_relative(dir).string());
    }
    std::sort(files.begin(), files.end());
    bool busy = files.empty();
    for (const std::string &f : files) busy = busy || f.find(".upload-") != std::string::npos;
    if (!busy) break;
    usleep(20000);
  }
  return files;
}

void writeFile(const std::string &path, const std::string &data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool fileExists(const std::string &path) { return std::filesystem::exists(path); }

int64_t utcTime(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

void withFolderMode(const std::string &dir, mode_t mode, const std::function<void()> &act) {
  bool root = geteuid() == 0;
  if (root) {
    // Each folder up to /tmp opened to others (what a test opened further stays so).
    for (std::string p = dir; p.size() > 1; p = p.substr(0, p.find_last_of('/', p.size() - 2) + 1)) {
      struct stat st;
      if (stat(p.c_str(), &st) == 0) chmod(p.c_str(), (st.st_mode & 07777) | 0755);
      if (p == "/tmp/") break;
    }
  }
  chmod(dir.c_str(), mode);
  if (root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  act();
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
  chmod(dir.c_str(), 0755);
}

void withReadOnlyFolder(const std::string &dir, const std::function<void()> &act) { withFolderMode(dir, 0555, act); }
