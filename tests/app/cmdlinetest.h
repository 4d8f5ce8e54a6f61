// The built client run by a test as a script runs it: its exit code, standard output and
// error, against a zorvik-server of the test's own.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/config.h"
#include "tests/support/serverprocess.h"
#include "tests/support/testenv.h"

extern char **environ;

namespace {

const char *const kItems[] = {"Quote",       "Background", "Randomsound",  "SystemStartup", "SystemShutdown",
                              "Lockup",      "Warning",    "Information",  "Error",         "PrinterError",
                              "OpenWindow",  "CloseWindow", "BeginDrag",   "EndDrag",       "Shred"};

class CommandLineTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    std::filesystem::create_directories(driveC + "/Zorvik");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    server.reset();
    ZorvikTest::TearDown();
  }
  // Runs the client to its end: the exit code, with its standard output and error kept.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVIK_BIN);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, hostPath("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, hostPath("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, ZORVIK_BIN, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    out = readFile(hostPath("out"));
    err = readFile(hostPath("err"));
    return WEXITSTATUS(status);
  }
  std::string cfg(const char *key) {
    char v[100] = "";
    return Read_Config(v, sizeof v, key, "zorvik.cfg") ? v : "<missing>";
  }
  void serve() {
    std::string content = hostPath("content");
    writeFile(content + "/quotes/Alpha", "The only quote\n%\n");
    server = std::make_unique<ServerProcess>(content, hostPath("server.log"));
    ASSERT_GT(server->port(), 0);
    Write_Config("MServerID", "127.0.0.1", "zorvik.cfg");
    Write_Config("Port", std::to_string(server->port()).c_str(), "zorvik.cfg");
  }
  std::string out, err;
  std::unique_ptr<ServerProcess> server;
};

// A script for a command: appends its first argument, or ZORVIK_TEXT, and a line end to log
// (slow: after 0.3 seconds).
std::string recorder(const std::string &path, const std::string &log, const char *what, bool slow = false) {
  writeFile(path, std::string("#!/bin/sh\n") + (slow ? "sleep 0.3\n" : "") + "printf '%s\\n' \"" + what + "\" >> \"" +
                      log + "\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

}  // namespace
