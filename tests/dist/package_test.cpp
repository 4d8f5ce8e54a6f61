// The Debian package that scripts/package built (ctest runs that first, as the
// fixture package_build): lintian's verdict, what the package holds, and both
// programs run from its extracted tree, the client headless beside the server and
// fetching a quote from it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wps/command.h"
#include "tests/support/testenv.h"
#include "tests/support/xharness.h"

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PackageTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    std::string arch = trimmed(run({"dpkg", "--print-architecture"}));
    deb = std::string(ZORVIK_PACKAGE_DIR) + "/zorvik_" + ZORVIK_VERSION + "_" + arch + ".deb";
    ASSERT_TRUE(fileExists(deb)) << deb << " was not built (see the test package_build)";
    tree = hostPath("tree");
    ASSERT_EQ(run({"dpkg-deb", "-x", deb, tree}, &status), "");
    ASSERT_EQ(status, 0);
  }
  // Runs a program (searched on PATH); its standard output. status: its exit status.
  std::string run(const std::vector<std::string> &args, int *exitStatus = nullptr) {
    WpsCommandResult r = WpsRunCommand(args, true, 120000);
    if (exitStatus) *exitStatus = r.status;
    return r.out;
  }
  std::string deb, tree;
  int status = -1;
};

TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
  std::string out = run({"lintian", "--fail-on", "error,warning", deb}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("E: "), std::string::npos) << out;
  EXPECT_EQ(out.find("W: "), std::string::npos) << out;
  // Nothing needs a maintainer script (the sound module lies in a folder of its own).
  std::string control = run({"dpkg-deb", "--info", deb});
  for (const char *script : {"postinst", "postrm", "preinst", "prerm"})
    EXPECT_EQ(control.find(script), std::string::npos) << control;
}

TEST_F(PackageTest, DependenciesComeFromTheProgramsLibraries) {
  // Each library that a shipped program or module needs comes with a package in Depends.
  std::string depends = ", " + trimmed(run({"dpkg-deb", "-f", deb, "Depends"})) + ",";
  int checked = 0;
  for (const char *elf : {"usr/bin/zorvik", "usr/bin/zorvik-server", "usr/lib/zorvik/libmciapi.so"}) {
    std::istringstream needed(run({"sh", "-c", "readelf -d \"$1\" | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'",
                                   "sh", tree + "/" + elf}));
    for (std::string soname; std::getline(needed, soname);) {
      SCOPED_TRACE(std::string(elf) + " needs " + soname);
      // The packages holding a file of that name (for other architectures too).
      std::istringstream owners(run({"dpkg-query", "-S", "*/" + soname}));
      bool listed = false;
      for (std::string line; std::getline(owners, line);) {
        std::string package = line.substr(0, line.find(':'));
        listed = listed || depends.find(", " + package + " ") != std::string::npos ||
                 depends.find(", " + package + ",") != std::string::npos;
      }
      EXPECT_TRUE(listed) << "none of its packages in " << depends;
      checked++;
    }
  }
  EXPECT_GE(checked, 6);  // libc, libstdc++, FLTK, X11, PulseAudio at least
  EXPECT_NE(depends.find("libfltk1.3"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libpulse0"), std::string::npos) << depends;
}

TEST_F(PackageTest, DesktopFilesManualPagesAndUnits) {
  for (const char *f : {"usr/bin/zorvik", "usr/bin/zorvik-server", "usr/lib/zorvik/libmciapi.so",
                        "usr/share/doc/zorvik/copyright", "usr/share/doc/zorvik/changelog.gz",
                        "usr/share/doc/zorvik/examples/haproxy-zorvik.cfg"})
    EXPECT_TRUE(fileExists(tree + "/" + f)) << f;
  // The menu entry and the autostart entry.
  for (const char *f : {"usr/share/applications/zorvik.desktop", "usr/share/zorvik/autostart/zorvik.desktop"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(run({"desktop-file-validate", tree + "/" + f}, &status), "");
    EXPECT_EQ(status, 0);
    std::string text = readFile(tree + "/" + f);
    EXPECT_NE(text.find("\nIcon=zorvik\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=zorvik"), std::string::npos);
  }
  // The icon: PNGs of the size their folder names.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    std::string png = readFile(tree + "/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                               std::to_string(size) + "/apps/zorvik.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](size_t at) {
      return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
             (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), uint32_t(size));
    EXPECT_EQ(be32(20), uint32_t(size));
  }
  // The manual pages, as man reads them.
  for (const char *page : {"zorvik", "zorvik-server"}) {
    SCOPED_TRACE(page);
    std::string text = run({"man", "-l", tree + "/usr/share/man/man1/" + page + ".1.gz"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("--version"), std::string::npos);
  }
  // The units, checked by systemd with their programs in the extracted tree.
  mkdir(hostPath("run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", hostPath("run").c_str(), 1);
  struct Unit {
    const char *file;
    std::vector<std::string> verify;
    std::vector<const char *> lines;
  } units[] = {
      {"usr/lib/systemd/user/zorvik.service",
       {"systemd-analyze", "--user", "verify", "--man=no"},
       {"ExecStart=/usr/bin/zorvik --headless /Q", "WorkingDirectory=%h", "WantedBy=default.target"}},
      {"usr/lib/systemd/system/zorvik-server.service",
       {"systemd-analyze", "verify", "--man=no"},
       {"ExecStart=/usr/bin/zorvik-server --content %S/zorvik-server $ZORVIK_SERVER_OPTIONS", "DynamicUser=yes",
        "StateDirectory=zorvik-server", "ProtectSystem=strict", "Type=notify", "WatchdogSec=30",
        "WantedBy=multi-user.target"}},
      {"usr/lib/systemd/system/zorvik-server@.service",
       {"systemd-analyze", "verify", "--man=no"},
       {"ExecStart=/usr/bin/zorvik-server --content %S/zorvik-server --port %i --access-log "
        "%L/zorvik-server/access-%i.log $ZORVIK_SERVER_OPTIONS",
        "User=zorvik-server", "DynamicUser=yes", "StateDirectory=zorvik-server", "ExecReload=/bin/kill -HUP $MAINPID",
        "ProtectSystem=strict", "Type=notify", "WatchdogSec=30", "WantedBy=multi-user.target"}},
      // After their services: systemd checks the service a socket starts.
      {"usr/lib/systemd/system/zorvik-server.socket",
       {"systemd-analyze", "verify", "--man=no"},
       {"ListenStream=127.0.0.1:1123", "WantedBy=sockets.target"}},
      {"usr/lib/systemd/system/zorvik-server@.socket",
       {"systemd-analyze", "verify", "--man=no"},
       {"ListenStream=127.0.0.1:%i", "ListenStream=[::1]:%i", "WantedBy=sockets.target"}},
  };
  for (const auto &u : units) {
    SCOPED_TRACE(u.file);
    std::string text = readFile(tree + "/" + u.file);
    for (const char *line : u.lines) EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    std::string name = std::string(u.file).substr(std::string(u.file).rfind('/') + 1);
    // A template is checked as one of its instances.
    if (name.find("@.") != std::string::npos) name.replace(name.find("@."), 2, "@1123.");
    std::string copy = hostPath("units/" + name), programs = tree + "/usr/bin/";
    for (size_t at = 0; (at = text.find("/usr/bin/", at)) != std::string::npos; at += programs.size())
      text.replace(at, 9, programs);
    writeFile(copy, text);
    std::vector<std::string> verify = u.verify;
    verify.push_back(copy);
    // systemd-analyze reports unknown keys and bad values on standard error.
    std::vector<std::string> shell{"sh", "-c", "\"$@\" 2>&1", "sh"};
    shell.insert(shell.end(), verify.begin(), verify.end());
    EXPECT_EQ(run(shell, &status), "");
    EXPECT_EQ(status, 0);
  }
  // The server's sandbox, as systemd rates it (0 is best, 10 worst).
  std::string rating =
      run({"sh", "-c", "systemd-analyze security --offline=yes \"$1\" 2>&1", "sh", hostPath("units/zorvik-server.service")});
  size_t at = rating.find("Overall exposure level for zorvik-server.service: ");
  ASSERT_NE(at, std::string::npos) << rating;
  EXPECT_LT(atof(rating.c_str() + at + 50), 2.0) << rating.substr(at);
}

TEST_F(PackageTest, ProgramsRunFromTheExtractedTree) {
  const std::string client = tree + "/usr/bin/zorvik", server = tree + "/usr/bin/zorvik-server";
  EXPECT_EQ(run({client, "--version"}, &status), std::string("zorvik ") + ZORVIK_VERSION + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run({server, "--version"}, &status), std::string("zorvik-server ") + ZORVIK_VERSION + "\n");
  EXPECT_EQ(status, 0);
  std::string help = run({client, "--help"}, &status);
  EXPECT_EQ(status, 0);
  for (const char *s : {"/N", "/Q", "--headless", "--version"}) EXPECT_NE(help.find(s), std::string::npos) << s;
  help = run({server, "--help"}, &status);
  EXPECT_EQ(status, 0);
  for (const char *s : {"--content", "--bind", "--port", "--version"}) EXPECT_NE(help.find(s), std::string::npos) << s;
  EXPECT_EQ(run({server, "--no-such-option", "x"}, &status), "");
  EXPECT_EQ(status, 2);

  // The packaged server on a free port, with a little content.
  writeFile(hostPath("content/quotes/Wisdom"), "Look before you leap.\n%\n");
  xh::Child srv;
  ASSERT_TRUE(srv.start({server, "--content", hostPath("content"), "--port", "0"}, {}, cwd, hostPath("server.out")));
  std::string port;
  for (int i = 0; i < 500 && port.empty(); i++) {
    std::string out = readFile(hostPath("server.out"));
    size_t at = out.find("zorvik-server: listening on 127.0.0.1:");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos)
      port = trimmed(out.substr(at + 38, out.find('\n', at) - at - 38));
    if (port.empty()) xh::sleepMs(10);
  }
  ASSERT_FALSE(port.empty()) << readFile(hostPath("server.out"));

  // The client, headless, at its first start: drive C gets the packaged sound module.
  writeFile(cwd + "/zorvik.cfg", "MServerID=127.0.0.1\r\nPort=" + port + "\r\nSelectQuote=0\r\n");
  std::string home = hostPath("client-home");
  const std::vector<std::string> env{"ZORVIK_HOME=" + home, "ZORVIK_DRIVE_C=" + home + "/drive_c"};
  xh::Child cli;
  ASSERT_TRUE(cli.start({client, "--headless", "/Q"}, env, cwd, hostPath("client.out")));
  std::string link = home + "/drive_c/mmos2/dll/mciapi.dll";
  for (int i = 0; i < 500 && !fileExists(link); i++) xh::sleepMs(10);
  char *target = realpath(link.c_str(), nullptr);
  char *module = realpath((tree + "/usr/lib/zorvik/libmciapi.so").c_str(), nullptr);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(target, module);
  free(target);
  free(module);
  xh::sleepMs(500);  // the rest of the start-up: the module loaded, the timer running
  EXPECT_TRUE(cli.running()) << readFile(hostPath("client.out"));
  kill(cli.pid(), SIGTERM);
  int code = -1;
  EXPECT_TRUE(cli.wait(10000, code));
  EXPECT_EQ(code, 0) << readFile(hostPath("client.out"));
  EXPECT_EQ(readFile(hostPath("client.out")).find("Could not load"), std::string::npos)
      << readFile(hostPath("client.out"));

  // A quote fetched from the packaged server.
  xh::Child trigger;
  ASSERT_TRUE(trigger.start({client, "--trigger", "Quote"}, env, cwd, hostPath("trigger.out")));
  EXPECT_TRUE(trigger.wait(60000, code));
  EXPECT_EQ(code, 0) << readFile(hostPath("trigger.out"));
  EXPECT_NE(readFile(hostPath("trigger.out")).find("New Quote Available."), std::string::npos)
      << readFile(hostPath("trigger.out"));

  kill(srv.pid(), SIGTERM);
  EXPECT_TRUE(srv.wait(10000, code));
  EXPECT_EQ(code, 0) << readFile(hostPath("server.out"));
}

}  // namespace
