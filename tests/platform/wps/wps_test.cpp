// The desktop object: adapter choice, the programs each adapter runs (fake ones
// on PATH that record their arguments), and the root window under Xvfb.
#include "tests/support/testenv.h"  // GoogleTest before Xlib, whose macros clash with it

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/wps/bmpread.h"
#include "platform/wps/command.h"
#include "platform/wps/monwatch.h"
#include "platform/wps/wps.h"
#include "tests/support/xharness.h"

namespace {

// Adapter choice reads the environment, so the session the tests are started from would otherwise
// decide the results. SetUp, TearDown and the loops over desktops clear these names. The FAKE_
// switches are among them, so a failure or delay asked for in one case does not reach the next.
const char *const kDesktopVars[] = {"ZORVIK_DESKTOP", "ZORVIK_BACKGROUND_COMMAND", "XDG_CURRENT_DESKTOP",
                                    "DESKTOP_SESSION", "SWAYSOCK", "DISPLAY", "FAKE_FAIL", "FAKE_SLEEP", "FAKE_EVENTS"};

// A fake for every program an adapter may run: it appends "name|arg|arg..." to
// $FAKE_LOG (line ends in an argument become blanks; dbus-send's script also goes to
// $FAKE_LOG.js as it is), lists a few backdrop properties for xfconf-query -l, fails when
// $FAKE_FAIL names it and sleeps $FAKE_SLEEP seconds when set.
const char kFake[] = R"(#!/bin/sh
name=$(basename "$0")
{ printf '%s' "$name"; for a in "$@"; do printf '|%s' "$a" | tr '\n' ' '; done; printf '\n'; } >> "$FAKE_LOG"
if [ "$name" = dbus-send ]; then
  for a in "$@"; do case "$a" in string:*) printf '%s' "${a#string:}" > "$FAKE_LOG.js";; esac; done
fi
if [ "$name" = xfconf-query ] && [ "$3" = -l ]; then
  printf '%s\n' /backdrop/screen0/monitor0/image-path /backdrop/screen0/monitor0/workspace0/color-style \
    /backdrop/screen0/monitor0/workspace0/last-image /backdrop/screen0/monitorHDMI-1/workspace0/last-image
fi
if [ "$name" = swaymsg ] && [ "$3" = subscribe ]; then
  exec cat "$FAKE_EVENTS"
fi
if [ "$name" = swaymsg ] && [ "$3" = get_outputs ]; then
  printf '%s\n' '[{"id": 3, "name": "DP-1", "active": true, "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},' \
    '"modes": [{"width": 1920, "height": 1080, "refresh": 60000}]},' \
    '{"id": 4, "name": "HDMI-A-1", "active": true, "rect": {"x": 1920, "y": 0, "width": 1080, "height": 1920}},' \
    '{"id": 5, "name": "eDP-1", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}}]'
fi
[ -n "$FAKE_SLEEP" ] && sleep "$FAKE_SLEEP"
[ "$FAKE_FAIL" = "$name" ] && exit 1
exit 0
)";

// Fixture for the tests that need a desktop. SetUp builds a folder of fake programs and puts it
// first on PATH, a test picks the desktop through environment variables, and calls() then tells
// which programs ran with which arguments.
class WpsTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    // Starts from no desktop; a test sets just the variables its case needs.
    for (const char *v : kDesktopVars) unsetenv(v);
    std::string bin = hostPath("bin");
    writeFile(bin + "/fake", kFake);
    chmod((bin + "/fake").c_str(), 0755);
    // One script serves under several names: it takes its own name from $0, which is the
    // symlink's. An adapter that runs a further program needs that name here, or the call goes to
    // whatever the system folders hold.
    for (const char *n : {"gsettings", "xfconf-query", "plasma-apply-wallpaperimage", "swaymsg", "mysetter", "dbus-send"})
      symlink((bin + "/fake").c_str(), (bin + "/" + n).c_str());
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The fakes come first so that they win over real programs of the same name, which would
    // change the desktop of whoever runs the tests. The system folders stay because the script
    // itself needs sh, basename, tr, cat and sleep.
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("FAKE_LOG", hostPath("calls.log").c_str(), 1);
    // The blanks and the ';' are there for a purpose: a shell given this name unquoted would end
    // the command at "my pic" and then run "touch pwned.bmp". The adapters have to hand it over as
    // one argument.
    picture = driveC + "/Zorvik/my pic;touch pwned.bmp";
    // The contents do not matter to the adapters that pass a path to a program; plain X11, which
    // reads the bitmap itself, gets real ones in its own tests.
    writeFile(picture, "BM not really a bitmap");
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    for (const char *v : kDesktopVars) unsetenv(v);
    // The limit belongs to the process and not to the fixture, so the 300 ms that one test sets
    // has to be undone here for the tests that follow.
    WpsSetCommandTimeLimit(20000);
    ZorvikTest::TearDown();
  }
  // Cuts the log into one string per program run, in the order they ran. "a|1\nb|2\n" gives "a|1"
  // and "b|2"; text after the last line end would be left out, which the fake avoids by ending its
  // record with one. After the log is deleted, the tests expect an empty list.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::string log = readFile(hostPath("calls.log"));
    size_t start = 0, end;
    while ((end = log.find('\n', start)) != std::string::npos) {
      lines.push_back(log.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // Takes the way a program would: ask for the desktop object, then give it a setup string. FALSE
  // means either that no desktop was recognised or that setting the picture failed, so tests that
  // care which one call WinQueryObject themselves.
  BOOL setBackground() {
    HOBJECT h = WinQueryObject("<WP_DESKTOP>");
    if (h == 0) return FALSE;
    return WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\my pic^;touch pwned.bmp");
  }
  std::string oldPath;
  std::string picture;
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at the current place
// while the string keeps growing.
std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// Runs setBackground() once per environment and compares the whole list of calls, so an extra,
// missing or reordered call fails too. The cases also fix the precedence: ZORVIK_DESKTOP and
// ZORVIK_BACKGROUND_COMMAND win over XDG_CURRENT_DESKTOP, and SWAYSOCK wins over DISPLAY.
TEST_F(WpsTest, EachDesktopGetsThePictureThroughItsOwnPrograms) {
  // '^' escapes the ';' that would end the value in a setup string.
  struct Case {
    std::vector<std::pair<const char *, const char *>> env;
    const char *adapter;
    std::vector<std::string> calls;  // {P}: the picture's host path, {U}: its file URI
  } cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "GNOME"}},
       "gnome",
       {"gsettings|set|org.gnome.desktop.background|picture-uri|{U}",
        "gsettings|set|org.gnome.desktop.background|picture-uri-dark|{U}"}},
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, "gnome", {"gsettings|set|org.gnome.desktop.background|picture-uri|{U}",
        "gsettings|set|org.gnome.desktop.background|picture-uri-dark|{U}"}},
      {{{"XDG_CURRENT_DESKTOP", "Budgie:GNOME"}}, "gnome", {"gsettings|set|org.gnome.desktop.background|picture-uri|{U}",
        "gsettings|set|org.gnome.desktop.background|picture-uri-dark|{U}"}},
      {{{"XDG_CURRENT_DESKTOP", "Unity"}}, "gnome", {"gsettings|set|org.gnome.desktop.background|picture-uri|{U}",
        "gsettings|set|org.gnome.desktop.background|picture-uri-dark|{U}"}},
      {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}, "cinnamon",
       {"gsettings|set|org.cinnamon.desktop.background|picture-uri|{U}"}},
      {{{"XDG_CURRENT_DESKTOP", "MATE"}}, "mate", {"gsettings|set|org.mate.background|picture-filename|{P}"}},
      {{{"XDG_CURRENT_DESKTOP", "XFCE"}},
       "xfce",
       {"xfconf-query|-c|xfce4-desktop|-l",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitor0/image-path|-s|",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitor0/image-path|-s|{P}",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitor0/workspace0/last-image|-s|",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitor0/workspace0/last-image|-s|{P}",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitorHDMI-1/workspace0/last-image|-s|",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitorHDMI-1/workspace0/last-image|-s|{P}"}},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, "kde", {"plasma-apply-wallpaperimage|{P}"}},
      {{{"DESKTOP_SESSION", "plasma"}}, "kde", {"plasma-apply-wallpaperimage|{P}"}},
      {{{"SWAYSOCK", "/run/user/0/sway-ipc.sock"}, {"DISPLAY", ":5"}},
       "sway",
       {"swaymsg|output|*|bg|\"{P}\"|fill"}},
      {{{"ZORVIK_DESKTOP", "MATE"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       "mate",
       {"gsettings|set|org.mate.background|picture-filename|{P}"}},
      {{{"ZORVIK_BACKGROUND_COMMAND", "mysetter --file=%f  \"two words\" 'a;b'"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       "command",
       {"mysetter|--file={P}|two words|a;b"}},
      {{{"ZORVIK_BACKGROUND_COMMAND", "mysetter -x"}}, "command", {"mysetter|-x|{P}"}},
      {{{"ZORVIK_DESKTOP", "command"}, {"ZORVIK_BACKGROUND_COMMAND", "mysetter %f %f"}},
       "command",
       {"mysetter|{P}|{P}"}},
  };
  // Adapters are expected to pass the path in its resolved form, so the expectation resolves it as
  // well; a temporary folder reached through a symlink then still compares equal. realpath
  // allocates the result, hence the free.
  char *abs = realpath(picture.c_str(), nullptr);
  ASSERT_NE(abs, nullptr);
  std::string p = abs;
  free(abs);
  // In the URI the file name becomes "my%20pic%3Btouch%20pwned.bmp"; the slashes stay as they are.
  std::string u = "file://" + replaceAll(replaceAll(p, " ", "%20"), ";", "%3B");
  for (const auto &c : cases) {
    std::string label;
    for (const auto &e : c.env) label += std::string(e.first) + "=" + e.second + " ";
    SCOPED_TRACE(label);
    for (const char *v : kDesktopVars) unsetenv(v);
    for (const auto &e : c.env) setenv(e.first, e.second, 1);
    // The fake appends to its log, so without this a case would also see the calls of the cases
    // before it.
    std::remove(hostPath("calls.log").c_str());
    EXPECT_STREQ(WpsDesktopAdapter(), c.adapter);
    EXPECT_EQ(setBackground(), TRUE);
    std::vector<std::string> want;
    for (const auto &w : c.calls) want.push_back(replaceAll(replaceAll(w, "{U}", u), "{P}", p));
    EXPECT_EQ(calls(), want);
  }
  // Had a shell seen the name, its second half would have run as a command and left one of these
  // files behind.
  EXPECT_FALSE(fileExists(hostPath("cwd/pwned.bmp")));
  EXPECT_FALSE(fileExists(hostPath("cwd/pwned")));
}

// A zero handle is how a program learns that there is no desktop to set. The cases cover an empty
// environment, "none" winning over a known desktop, an unknown adapter name that does not fall
// back to X11 although DISPLAY is set, the command adapter with no command, a command of blanks,
// and an unknown desktop without DISPLAY.
TEST_F(WpsTest, NoDesktopMeansNoObject) {
  struct Case {
    std::vector<std::pair<const char *, const char *>> env;
  } cases[] = {
      {{}},
      {{{"ZORVIK_DESKTOP", "none"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}},
      {{{"ZORVIK_DESKTOP", "amiga"}, {"DISPLAY", ":0"}}},
      {{{"ZORVIK_DESKTOP", "command"}}},
      {{{"ZORVIK_BACKGROUND_COMMAND", "   "}}},
      {{{"XDG_CURRENT_DESKTOP", "SomethingElse"}}},
  };
  for (const auto &c : cases) {
    for (const char *v : kDesktopVars) unsetenv(v);
    for (const auto &e : c.env) setenv(e.first, e.second, 1);
    EXPECT_EQ(WinQueryObject("<WP_DESKTOP>"), 0u);
    EXPECT_STREQ(WpsDesktopAdapter(), "none");
  }
  // The first fake to run would have created the log, so its absence shows that asking for the
  // object starts no program.
  EXPECT_FALSE(fileExists(hostPath("calls.log")));
  // The counterpart: with a desktop the object exists, yet another object name still gives 0, and
  // the zero handle is refused when used.
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  EXPECT_NE(WinQueryObject("<WP_DESKTOP>"), 0u);
  EXPECT_EQ(WinQueryObject("<WP_NOWHERE>"), 0u);
  EXPECT_EQ(WinSetObjectData(0, "BACKGROUND=C:\\Zorvik\\x.bmp"), FALSE);
}

// Covers how the setup string is taken apart. '^' keeps the next ';' or ',' as part of the name:
// "a^,b.bmp,N" names the file "a,b.bmp", and the unescaped comma ends it. Keys and DOS paths match
// in either case, and the program still receives the name as it is spelled on the host.
TEST_F(WpsTest, SetupStrings) {
  // A command without %f gets the path as its last word, so the expected log line is simply
  // "mysetter|" and the path.
  setenv("ZORVIK_BACKGROUND_COMMAND", "mysetter", 1);
  writeFile(driveC + "/Zorvik/a,b.bmp", "BM");
  HOBJECT h = WinQueryObject("<WP_DESKTOP>");
  ASSERT_NE(h, 0u);
  std::string dir = driveC + "/Zorvik/";
  struct Case {
    const char *setup;
    BOOL result;
    // A null pointer stands for a string that must be refused before a program is started, which
    // the empty call list then proves.
    const char *file;  // under drive C's Zorvik folder, when called
  } cases[] = {
      {"BACKGROUND=C:\\Zorvik\\my pic^;touch pwned.bmp", TRUE, "my pic;touch pwned.bmp"},
      {"OTHER=1;background=c:\\zorvik\\MY PIC^;TOUCH PWNED.BMP,T,1,I;", TRUE, "my pic;touch pwned.bmp"},
      {"BACKGROUND=C:\\Zorvik\\a^,b.bmp,N", TRUE, "a,b.bmp"},
      {"BACKGROUND=C:\\Zorvik\\missing.bmp", FALSE, nullptr},
      {"BACKGROUND=", FALSE, nullptr},
      {"BACKGROUND=C:\\Zorvik", FALSE, nullptr},  // a folder
      {"ICONFILE=C:\\Zorvik\\a^,b.bmp", FALSE, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setup);
    std::remove(hostPath("calls.log").c_str());
    EXPECT_EQ(WinSetObjectData(h, c.setup), c.result);
    if (c.file) {
      char *abs = realpath((dir + c.file).c_str(), nullptr);
      ASSERT_NE(abs, nullptr);
      EXPECT_EQ(calls(), std::vector<std::string>{std::string("mysetter|") + abs});
      free(abs);
    } else {
      EXPECT_TRUE(calls().empty());
    }
  }
}

// Three ways for a program to fail: a non-zero exit status, a name that is not found on PATH, and
// running past the time limit. In each of them WinSetObjectData has to return FALSE.
TEST_F(WpsTest, FailingAndHangingProgramsAreFailures) {
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("FAKE_FAIL", "gsettings", 1);
  EXPECT_EQ(setBackground(), FALSE);
  unsetenv("FAKE_FAIL");
  // XDG_CURRENT_DESKTOP still says GNOME here; the command variable outranks it, so the adapter
  // changes without clearing it.
  setenv("ZORVIK_BACKGROUND_COMMAND", "no-such-program-anywhere %f", 1);
  EXPECT_EQ(setBackground(), FALSE);
  // A program that does not end is killed at the time limit.
  setenv("ZORVIK_BACKGROUND_COMMAND", "mysetter", 1);
  // The fake would sleep for 30 seconds against a limit of 300 ms. The bound of 10 seconds below
  // leaves room for a slow machine and is still well short of the sleep, so passing it means the
  // program was cut off.
  setenv("FAKE_SLEEP", "30", 1);
  WpsSetCommandTimeLimit(300);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(setBackground(), FALSE);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // Each of them was started.
  std::vector<std::string> c = calls();
  // One line per program that started. The refused first gsettings call ends the GNOME sequence,
  // so there is no second one for picture-uri-dark, and the program that does not exist leaves no
  // line. The killed mysetter is listed because the fake writes its record before it sleeps.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].substr(0, 14), "gsettings|set|");
  EXPECT_EQ(c[1].substr(0, 9), "mysetter|");
}

// Quotes and backslashes group words as in a shell, but nothing is expanded: "$(rm", "`id`", ";"
// and "|" come out as ordinary text. Double quotes inside single ones are kept, a backslash before
// a blank joins "a b", and an empty pair of quotes still counts as a word.
TEST(WpsCommand, SplitIntoWordsWithoutAShell) {
  struct Case {
    const char *line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"feh --bg-scale %f", {"feh", "--bg-scale", "%f"}},
      {"say \"two words\" 'single \"q\"' a\\ b", {"say", "two words", "single \"q\"", "a b"}},
      {"x $(rm -rf /) `id` ; | &", {"x", "$(rm", "-rf", "/)", "`id`", ";", "|", "&"}},
      {"empty '' \"\"", {"empty", "", ""}},
  };
  for (const auto &c : cases) EXPECT_EQ(WpsSplitCommand(c.line), c.words) << c.line;
}

TEST(WpsCommand, OutputStatusAndTimeLimit) {
  // The flag asks for the program's output and the last number is the limit in milliseconds. A
  // program that ran and ended with status 3 has ran set, yet ok() is false, so callers can tell
  // it from one that did not start.
  WpsCommandResult r = WpsRunCommand({"sh", "-c", "printf 'a\\nb'; exit 3"}, true, 5000);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "a\nb");
  EXPECT_FALSE(r.ok());
  // The background sleep inherits the shell's output pipe and keeps it open. Waiting for end of
  // file alone would therefore last 30 seconds; the limit of 200 ms has to end the run.
  r = WpsRunCommand({"sh", "-c", "sleep 30 & wait"}, true, 200);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());
  r = WpsRunCommand({"true"}, false, 5000);
  EXPECT_TRUE(r.ok());
}

// --- plain X11 under Xvfb

std::string bmp8(int w, int h, const std::vector<uint32_t> &palette, const std::vector<uint8_t> &idx) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 6 gives 8, and a width of 1 gives 4.
  int row = (w + 3) / 4 * 4;
  // Appends the low n bytes of a number, lowest first, as BMP fields are stored: 1078, or 0x436,
  // in four bytes becomes 36 04 00 00.
  auto le = [](std::string &s, uint32_t v, int n) {
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string b = "BM";
  // The pixels start at 1078 = 14 bytes of file header + 40 of picture header + 256 palette
  // entries of 4 bytes. An 8 x 6 picture thus makes a file of 1078 + 48 = 1126 bytes.
  le(b, 1078 + row * h, 4);
  le(b, 0, 4);
  le(b, 1078, 4);
  le(b, 40, 4);
  le(b, w, 4);
  le(b, h, 4);
  le(b, 1, 2);
  le(b, 8, 2);
  le(b, 0, 4);
  le(b, 0, 4);
  le(b, 0, 4);
  le(b, 0, 4);
  le(b, 256, 4);
  le(b, 0, 4);
  // The palette is filled up with black to 256 entries, because the offset above counts on the
  // full table. Written lowest byte first, 0x00RRGGBB lands in the file as blue, green, red, zero.
  for (int i = 0; i < 256; i++) le(b, i < static_cast<int>(palette.size()) ? palette[i] : 0, 4);
  for (int y = h - 1; y >= 0; y--) {  // bottom row first
    for (int x = 0; x < row; x++) b += static_cast<char>(x < w ? idx[y * w + x] : 0);
  }
  return b;
}

// Reads one pixel back from the server; the reply also means that earlier requests on this
// connection have been handled. The mask drops bits above the 24 colour bits, so the failure value
// 0xDEADBEEF, which has higher bits set, cannot be mistaken for a colour.
uint32_t rootPixel(Display *dpy, int x, int y) {
  XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xDEADBEEF;
  uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

// A BMP with any header size, depth and row order, for the reader.
std::string bmpAny(int hsize, int w, int h, int bpp, const std::vector<uint32_t> &palette,
                   const std::vector<uint32_t> &pixels /* top row first: index or 0xRRGGBB */, bool topDown = false) {
  auto le = [](std::string &s, uint32_t v, int n) {
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The 12-byte OS/2 header goes with palette entries of three bytes; the longer headers use four.
  int entry = hsize == 12 ? 3 : 4;
  // Rounds the row's bits up to whole 32-bit units. Three pixels take 4 bytes at 8 bits (24 bits
  // become 32) and 12 bytes at 24 bits (72 become 96).
  int rowBytes = (w * bpp + 31) / 32 * 4;
  // With four colours the pixels start at 14 + 40 + 16 = 70 after a 40-byte header, and at 14 + 12
  // + 12 = 38 after the OS/2 one.
  uint32_t off = 14 + hsize + static_cast<uint32_t>(palette.size()) * entry;
  std::string b = "BM";
  le(b, off + rowBytes * h, 4);
  le(b, 0, 4);
  le(b, off, 4);
  le(b, hsize, 4);
  // This header stores width and height in 16 bits and ends after the depth, so it has no sign for
  // a top-down file and no compression field.
  if (hsize == 12) {
    le(b, w, 2);
    le(b, h, 2);
    le(b, 1, 2);
    le(b, bpp, 2);
  } else {
    le(b, w, 4);
    // A negative height is how the format marks rows stored top first.
    le(b, topDown ? static_cast<uint32_t>(-h) : h, 4);
    le(b, 1, 2);
    le(b, bpp, 2);
    le(b, 0, 4);
    le(b, 0, 4);
    le(b, 0, 4);
    le(b, 0, 4);
    le(b, static_cast<uint32_t>(palette.size()), 4);
    le(b, 0, 4);
    // Longer headers repeat the 40-byte one and add fields, left at zero here: 68 bytes for a size
    // of 108. The size given must be 12 or at least 40, as a smaller one would make this length
    // negative.
    b += std::string(hsize - 40, '\0');
  }
  for (uint32_t c : palette) le(b, c, entry);
  for (int r = 0; r < h; r++) {
    // Picks the source row for file row r. With two rows stored bottom first, file row 0 comes
    // from y = 1 and file row 1 from y = 0.
    int y = topDown ? r : h - 1 - r;
    std::string row(rowBytes, '\0');
    for (int x = 0; x < w; x++) {
      uint32_t v = pixels[y * w + x];
      if (bpp == 24 || bpp == 32) {
        // Colour bytes go out as blue, green, red. At 32 bits the fourth byte keeps the zero the
        // row was filled with.
        row[x * (bpp / 8)] = static_cast<char>(v & 0xFF);
        row[x * (bpp / 8) + 1] = static_cast<char>((v >> 8) & 0xFF);
        row[x * (bpp / 8) + 2] = static_cast<char>((v >> 16) & 0xFF);
      } else if (bpp == 8) {
        row[x] = static_cast<char>(v);
      } else if (bpp == 4) {
        // Two pixels share a byte and the left one takes the high half: indexes 0, 1, 2 become the
        // bytes 01 20.
        row[x / 2] = static_cast<char>(row[x / 2] | (v << ((x & 1) ? 0 : 4)));
      } else {
        // Eight pixels share a byte and the leftmost takes the top bit, so the indexes 1, 0 become
        // 0x80.
        row[x / 8] = static_cast<char>(row[x / 8] | (v << (7 - (x & 7))));
      }
    }
    b += row;
  }
  return b;
}

// The same 3 x 2 picture is written in several depths, header sizes and row orders and has to come
// back as the same colours. Then one good file is damaged in single places, and the reader has to
// refuse each result.
TEST(WpsBmp, ReadsEveryDepthAndRefusesDamage) {
  const std::vector<uint32_t> pal{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  const std::vector<uint32_t> idx{0, 1, 2, 3, 3, 2};  // 3 x 2
  const std::vector<uint32_t> rgb{0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF, 0x00FF00};
  std::vector<uint8_t> want;
  // The expected form is three bytes per pixel, red first, top row first: 0xFF0000 becomes 255, 0,
  // 0.
  for (uint32_t v : rgb) want.insert(want.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  struct Good {
    const char *what;
    std::string file;
  } good[] = {
      {"8-bit", bmpAny(40, 3, 2, 8, pal, idx)},
      {"8-bit top-down", bmpAny(40, 3, 2, 8, pal, idx, true)},
      {"4-bit", bmpAny(40, 3, 2, 4, pal, idx)},
      {"24-bit", bmpAny(40, 3, 2, 24, {}, rgb)},
      {"32-bit", bmpAny(40, 3, 2, 32, {}, rgb)},
      {"OS/2 header", bmpAny(12, 3, 2, 8, pal, idx)},
      {"larger header", bmpAny(108, 3, 2, 24, {}, rgb)},
  };
  for (const auto &g : good) {
    SCOPED_TRACE(g.what);
    WpsPicture p;
    ASSERT_TRUE(WpsReadBmp(g.file, &p));
    EXPECT_EQ(p.width, 3u);
    EXPECT_EQ(p.height, 2u);
    std::vector<uint8_t> got;  // 8-bit files keep their palette; every pixel's colour alike
    for (size_t i = 0; i < size_t(p.width) * p.height; i++) got.insert(got.end(), p.colour(i), p.colour(i) + 3);
    EXPECT_EQ(got, want);
  }
  WpsPicture p;
  // One-bit files come back as plain colours: index 1 is white and 0 is black, giving 255 three
  // times and then 0 three times.
  EXPECT_TRUE(WpsReadBmp(bmpAny(40, 2, 1, 1, {0x000000, 0xFFFFFF}, {1, 0}), &p));
  EXPECT_EQ(p.rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));

  std::string ok = bmpAny(40, 3, 2, 8, pal, idx);
  // Copies the good file and overwrites four bytes at an offset, lowest first. By the layout
  // bmpAny writes, 10 is the pixel offset, 14 the header size, 18 the width, 22 the height and 30
  // the compression.
  auto patched = [&](size_t at, uint32_t v) {
    std::string s = ok;
    for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // The last case overwrites width and height together with 10000 and 10001, which makes
  // 100,010,000 pixels in a file that holds a single one.
  struct Bad {
    const char *what;
    std::string file;
  } bad[] = {
      {"empty", ""},
      {"GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
      {"cut rows", ok.substr(0, ok.size() - 3)},
      {"cut header", ok.substr(0, 30)},
      {"pixel offset past the end", patched(10, 0x7FFFFFF0)},
      {"huge width", patched(18, 0x7FFFFFFF)},
      {"huge height", patched(22, 0x7FFFFFFF)},
      {"zero width", patched(18, 0)},
      {"compressed", patched(30, 1)},
      {"unknown header size", patched(14, 20)},
      {"too many pixels", bmpAny(40, 1, 1, 8, pal, {0}).replace(18, 8, std::string("\x10\x27\x00\x00\x11\x27\x00\x00", 8))},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(WpsReadBmp(b.file, &p));
  }
}

// One picture per monitor (a landscape one at the left, a portrait one beside it): the
// desktops that can take a picture for each monitor get one each; the GNOME family one
// image of both, set as spanned; KDE that image too, with a note.
TEST_F(WpsTest, EachDesktopGetsAPicturePerMonitor) {
  std::string a = driveC + "/Zorvik/Mon-DP-1.bmp", b = driveC + "/Zorvik/Mon-HDMI-A-1.bmp";
  // The pictures have the shape of their monitors, 8 x 6 for 40 x 30 and 6 x 8 for 30 x 40, and
  // one solid colour, so a pixel's colour tells which picture it came from.
  writeFile(a, bmp8(8, 6, {0xFF0000}, std::vector<uint8_t>(48, 0)));
  writeFile(b, bmp8(6, 8, {0x0000FF}, std::vector<uint8_t>(48, 0)));
  // A rectangle is x, y, width, height. The second monitor begins at x = 40, where the first ends,
  // so the box around both is 70 x 40.
  std::vector<WpsMonitor> monitors{{"DP-1", {0, 0, 40, 30}}, {"HDMI-A-1", {40, 0, 30, 40}}};
  const std::string spanned = driveC + "/Zorvik/Spanned.bmp";
  struct Case {
    std::pair<const char *, const char *> env;
    std::vector<std::string> calls;  // {A}, {B}: the pictures, {S}: the spanned image, {US} its URI
    bool note;
  } cases[] = {
      {{"SWAYSOCK", "/run/user/0/sway-ipc.sock"},
       {"swaymsg|output|\"DP-1\"|bg|\"{A}\"|fill", "swaymsg|output|\"HDMI-A-1\"|bg|\"{B}\"|fill"}, false},
      {{"XDG_CURRENT_DESKTOP", "XFCE"},
       {"xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitorDP-1/workspace0/last-image|-s|",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitorDP-1/workspace0/last-image|-s|{A}",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitorHDMI-A-1/workspace0/last-image|-s|",
        "xfconf-query|-c|xfce4-desktop|-p|/backdrop/screen0/monitorHDMI-A-1/workspace0/last-image|-s|{B}"},
       false},
      {{"ZORVIK_BACKGROUND_COMMAND", "mysetter --on=%m --at=%g %f"},
       {"mysetter|--on=DP-1|--at=40x30+0+0|{A}", "mysetter|--on=HDMI-A-1|--at=30x40+40+0|{B}"}, false},
      {{"XDG_CURRENT_DESKTOP", "KDE"},
       {"dbus-send|--session|--print-reply|--dest=org.kde.plasmashell|/PlasmaShell|org.kde.PlasmaShell.evaluateScript|"
        "string:{JS}"},
       false},
      {{"XDG_CURRENT_DESKTOP", "GNOME"},
       {"gsettings|set|org.gnome.desktop.background|picture-options|spanned",
        "gsettings|set|org.gnome.desktop.background|picture-uri|{US}",
        "gsettings|set|org.gnome.desktop.background|picture-uri-dark|{US}"},
       false},
      {{"XDG_CURRENT_DESKTOP", "MATE"},
       {"gsettings|set|org.mate.background|picture-options|spanned",
        "gsettings|set|org.mate.background|picture-filename|{S}"},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env.second);
    for (const char *v : kDesktopVars) unsetenv(v);
    setenv(c.env.first, c.env.second, 1);
    std::remove(hostPath("calls.log").c_str());
    // Both names the spanned image can have are removed, so that every case starts with
    // Spanned.bmp. Otherwise MATE, coming after GNOME, would be handed Apanned.bmp.
    std::remove(spanned.c_str());
    std::remove((driveC + "/Zorvik/Apanned.bmp").c_str());
    std::string note;
    EXPECT_EQ(WpsSetMonitorBackgrounds(monitors, {a, b}, &note), TRUE);
    EXPECT_EQ(!note.empty(), c.note) << note;
    // The call log shows line ends in an argument as blanks, while the .js copy keeps them; the
    // same change makes the two comparable. This test therefore fixes the form of the dbus-send
    // call, not what the script does.
    std::string js = replaceAll(readFile(hostPath("calls.log.js")), "\n", " ");
    std::vector<std::string> want;
    // {JS} is filled in last, so nothing inside the script can be taken for a placeholder.
    for (std::string w : c.calls)
      want.push_back(replaceAll(replaceAll(replaceAll(replaceAll(replaceAll(w, "{A}", a), "{B}", b), "{US}", "file://" + replaceAll(spanned, " ", "%20")), "{S}", spanned), "{JS}", js));
    EXPECT_EQ(calls(), want);
  }
  // The spanned image: the monitors' bounding box, each picture filling its rectangle.
  WpsPicture pic;
  // MATE, the last case, wrote this image.
  ASSERT_TRUE(WpsReadBmp(readFile(spanned), &pic));
  EXPECT_EQ(pic.width, 70u);
  EXPECT_EQ(pic.height, 40u);
  // Packs the three bytes of a pixel back into 0xRRGGBB; rows follow each other without padding,
  // so (40, 0) is found at byte 120.
  auto px = [&](int x, int y) {
    const uint8_t *p = pic.rgb.data() + (static_cast<size_t>(y) * pic.width + x) * 3;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  };
  // The samples sit on the edges: (39, 29) is the last pixel of the left monitor, (40, 0) the
  // first of the right one and (69, 39) its last, so a shift by one pixel would show.
  EXPECT_EQ(px(0, 0), 0xFF0000u);
  EXPECT_EQ(px(39, 29), 0xFF0000u);
  EXPECT_EQ(px(40, 0), 0x0000FFu);
  EXPECT_EQ(px(69, 39), 0x0000FFu);
  EXPECT_EQ(px(10, 35), 0u);  // below the landscape monitor
  // KDE without its shell answering: the spanned image, and a note that says so. The
  // image takes the other name, so the desktop sees a change; the first goes.
  for (const char *v : kDesktopVars) unsetenv(v);
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  // The refused dbus-send must not fail the setting: the adapter goes on to
  // plasma-apply-wallpaperimage, which succeeds, so the result is TRUE and the note tells the
  // difference.
  setenv("FAKE_FAIL", "dbus-send", 1);
  std::remove(hostPath("calls.log").c_str());
  std::string note;
  EXPECT_EQ(WpsSetMonitorBackgrounds(monitors, {a, b}, &note), TRUE);
  EXPECT_NE(note.find("one picture spans them all"), std::string::npos) << note;
  const std::string apanned = driveC + "/Zorvik/Apanned.bmp";
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1], "plasma-apply-wallpaperimage|" + apanned);
  EXPECT_FALSE(fileExists(spanned));
  EXPECT_TRUE(fileExists(apanned));
}

// The spanned image alternates its names as the pictures do: the one shown goes only
// once the desktop has taken the new one; while it refuses both stay, and the next image
// again takes a name the desktop does not show.
TEST_F(WpsTest, TheSpannedImageKeepsTheShownOneUntilTheDesktopTakesTheNext) {
  std::string a = driveC + "/Zorvik/Mon-DP-1.bmp", b = driveC + "/Zorvik/Mon-HDMI-A-1.bmp";
  writeFile(a, bmp8(8, 6, {0xFF0000}, std::vector<uint8_t>(48, 0)));
  writeFile(b, bmp8(6, 8, {0x0000FF}, std::vector<uint8_t>(48, 0)));
  std::vector<WpsMonitor> monitors{{"DP-1", {0, 0, 40, 30}}, {"HDMI-A-1", {40, 0, 30, 40}}};
  setenv("XDG_CURRENT_DESKTOP", "MATE", 1);
  const std::string dir = driveC + "/Zorvik/";
  // One setting of the same two pictures. The rounds run on the files the previous ones left, so
  // their order matters: round 2 is refused and leaves both images, and round 3 must write
  // Spanned.bmp again, because Apanned.bmp from round 1 is still the one shown.
  struct Round {
    bool refused;
    const char *handed;
    bool spanned, apanned;  // what is there afterwards
  } rounds[] = {
      {false, "Spanned.bmp", true, false}, {false, "Apanned.bmp", false, true}, {true, "Spanned.bmp", true, true},
      {false, "Spanned.bmp", true, false},  // the desktop still showed Apanned.bmp
      {false, "Apanned.bmp", false, true},
  };
  int n = 0;
  for (const Round &r : rounds) {
    SCOPED_TRACE(n++);
    if (r.refused) setenv("FAKE_FAIL", "gsettings", 1);
    else unsetenv("FAKE_FAIL");
    std::remove(hostPath("calls.log").c_str());
    // The note is optional; a null pointer is passed here.
    EXPECT_EQ(WpsSetMonitorBackgrounds(monitors, {a, b}, nullptr), r.refused ? FALSE : TRUE);
    ASSERT_FALSE(calls().empty());
    // The last call is compared because the picture-options call comes before it. The refused
    // round expects the picture's call as well.
    EXPECT_EQ(calls().back(), "gsettings|set|org.mate.background|picture-filename|" + dir + r.handed);
    EXPECT_EQ(fileExists(dir + "Spanned.bmp"), r.spanned);
    EXPECT_EQ(fileExists(dir + "Apanned.bmp"), r.apanned);
  }
}

// The script Plasma's shell runs, run here by node against stand-ins for the shell's
// desktops() and screenGeometry(): each screen at a monitor's place gets its picture and
// the fit, another screen is left alone, and no screen at any monitor's place fails.
TEST_F(WpsTest, ThePlasmaScriptGivesEachScreenItsPicture) {
  // The quotes in the second name would end a string literal in the script if they were passed on
  // raw; in the file URI they appear as %22.
  std::string a = driveC + "/Zorvik/Mon-DP-1.bmp", b = driveC + "/Zorvik/Mon \"odd\" 1.bmp";
  writeFile(a, "BM");
  writeFile(b, "BM");
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  // The fit also belongs to the process, so it goes back to filling after the call. Fitting shows
  // up in the script as FillMode=1.
  WpsSetBackgroundFit(WPS_FIT_FIT);
  std::vector<WpsMonitor> monitors{{"DP-1", {0, 0, 1920, 1080}}, {"HDMI-A-1", {1920, 0, 1080, 1920}}};
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {a, b}, nullptr), TRUE);
  WpsSetBackgroundFit(WPS_FIT_FILL);
  // The copy with its line ends intact is the script exactly as dbus-send received it.
  std::string script = readFile(hostPath("calls.log.js"));
  ASSERT_FALSE(script.empty());
  auto runScript = [&](const std::string &screens) {
    std::string prelude =
        "var screens = " + screens + ";\n"
        "var log = [];\n"
        "function screenGeometry(n) { return screens[n]; }\n"
        "function desktops() { return screens.map(function (g, n) { return {\n"
        "  screen: n, currentConfigGroup: [],\n"
        "  set wallpaperPlugin(p) { log.push(n + ' plugin ' + p); },\n"
        "  writeConfig: function (k, v) { log.push(n + ' ' + this.currentConfigGroup.join('/') + ' ' + k + '=' + v); } };\n"
        "}); }\n"
        "process.on('exit', function () { console.log(log.join('\\n')); });\n";
    writeFile(hostPath("plasma.js"), prelude + script);
    WpsCommandResult r = WpsRunCommand({"node", hostPath("plasma.js")}, true, 20000);
    EXPECT_TRUE(r.ran) << "node is missing";
    writeFile(hostPath("plasma.out"), r.out);
    return r.status;
  };
  // The screens are listed in the opposite order to the monitors, so matching by number would swap
  // the pictures: screen 0 lies at x = 1920 and must get the second one. The screen at 5000
  // belongs to no monitor and must leave no line in the output.
  ASSERT_EQ(runScript("[{x: 1920, y: 0}, {x: 0, y: 0}, {x: 5000, y: 0}]"), 0);
  std::string uriA = "file://" + replaceAll(a, " ", "%20");
  std::string uriB = "file://" + replaceAll(replaceAll(b, " ", "%20"), "\"", "%22");
  EXPECT_EQ(readFile(hostPath("plasma.out")),
            "0 plugin org.kde.image\n0 Wallpaper/org.kde.image/General Image=" + uriB +
                "\n0 Wallpaper/org.kde.image/General FillMode=1\n"
                "1 plugin org.kde.image\n1 Wallpaper/org.kde.image/General Image=" + uriA +
                "\n1 Wallpaper/org.kde.image/General FillMode=1\n");
  // With no screen at a monitor's place the script has to end in an error and not pass for a
  // success.
  EXPECT_NE(runScript("[{x: 100, y: 100}]"), 0);
}

// Under sway, the watch reads swaymsg's output events: a change is passed on within the
// quarter second's quiet, a burst of them once, and stopping the watch ends swaymsg.
TEST_F(WpsTest, SwaysOutputEventsAreMonitorChanges) {
  setenv("SWAYSOCK", "/run/user/0/sway-ipc.sock", 1);
  // A named pipe takes the place of sway's event stream: the fake swaymsg turns into cat reading
  // it, so a line written here arrives as an event.
  std::string fifo = hostPath("events");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("FAKE_EVENTS", fifo.c_str(), 1);
  // Static because the callback is a plain function without captures, and atomic because the count
  // changes while this thread sleeps in waitFor. The reset serves a repeated run in the same
  // process.
  static std::atomic<int> changes{0};
  changes = 0;
  ASSERT_TRUE(WpsWatchMonitors([](void *) { changes++; }, nullptr));
  int events = -1;  // open once swaymsg reads it
  for (int i = 0; i < 500 && events < 0; i++) {
    // Opening a pipe for writing without blocking fails until somebody has it open for reading.
    // Trying 500 times, 10 ms apart, gives swaymsg about five seconds; a blocking open would hang
    // the test if it did not start.
    events = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (events < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(events, 0) << "swaymsg never read its events";
  // Waits until the count has reached n or two seconds have passed, and returns the count as it is
  // then, so too many changes show as well as too few.
  auto waitFor = [](int n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (changes < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return changes.load();
  };
  // The size less one leaves out the closing zero byte, so just the text and its line end are
  // sent.
  const char event[] = "{\"change\": \"unspecified\"}\n";
  ASSERT_EQ(write(events, event, sizeof event - 1), static_cast<ssize_t>(sizeof event - 1));
  EXPECT_EQ(waitFor(1), 1);
  for (int i = 0; i < 3; i++) ASSERT_EQ(write(events, event, sizeof event - 1), static_cast<ssize_t>(sizeof event - 1));
  EXPECT_EQ(waitFor(2), 2);
  // Longer than the quarter second of quiet, so a second call caused by the same burst would have
  // arrived by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(changes, 2) << "a burst of events is one change";
  // One line also shows that the watch kept the same swaymsg throughout and did not start another
  // after an event.
  EXPECT_EQ(calls(), (std::vector<std::string>{"swaymsg|-m|-t|subscribe|[\"output\"]"}));
  WpsStopWatchingMonitors();
  // swaymsg has ended: nothing reads the events any more.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write(events, event, sizeof event - 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(events);
  // Without a swaymsg that starts, nothing is watched.
  setenv("PATH", "/nonexistent", 1);
  // The empty PATH leaves no swaymsg to find, so the watch has to report FALSE at once. TearDown
  // restores PATH.
  EXPECT_FALSE(WpsWatchMonitors([](void *) {}, nullptr));
}

// Feeds the fake's get_outputs answer through WpsMonitors. The order of the outputs is kept, the
// rectangle comes from "rect", and the first output also carries a nested list of modes with
// widths and heights of its own that the reader has to step over.
TEST_F(WpsTest, SwaysOutputsAreItsMonitors) {
  setenv("SWAYSOCK", "/run/user/0/sway-ipc.sock", 1);
  std::vector<WpsMonitor> m = WpsMonitors();
  ASSERT_EQ(m.size(), 2u);  // the disabled output is left out
  EXPECT_EQ(m[0].name, "DP-1");
  EXPECT_EQ((std::vector<int>{m[0].r.x, m[0].r.y, m[0].r.w, m[0].r.h}), (std::vector<int>{0, 0, 1920, 1080}));
  EXPECT_EQ(m[1].name, "HDMI-A-1");
  EXPECT_EQ((std::vector<int>{m[1].r.x, m[1].r.y, m[1].r.w, m[1].r.h}), (std::vector<int>{1920, 0, 1080, 1920}));
}

// Without a desktop name, DISPLAY alone selects the x11 adapter, which draws the root window
// itself. The test then looks at the result as another client would, over a connection of its own.
TEST_F(WpsTest, PlainX11RootWindowShowsThePicture) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(320, 240));
  setenv("DISPLAY", x.display().c_str(), 1);
  EXPECT_STREQ(WpsDesktopAdapter(), "x11");
  // Quadrants: red, green / blue, white (palette entries are 0x00RRGGBB), in a picture
  // of the screen's shape, so that it fills the screen uncropped.
  std::vector<uint8_t> quadrants;
  // The index is two for the lower half plus one for the right half, so it runs from 0 at the top
  // left to 3 at the bottom right.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) quadrants.push_back(static_cast<uint8_t>((y < 3 ? 0 : 2) + (x < 4 ? 0 : 1)));
  writeFile(driveC + "/Zorvik/quad.bmp", bmp8(8, 6, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, quadrants));
  HOBJECT h = WinQueryObject("<WP_DESKTOP>");
  ASSERT_NE(h, 0u);
  ASSERT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\quad.bmp"), TRUE);

  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  // 8 x 6 on 320 x 240 is a scale of 40, so a quadrant covers 160 x 120 pixels and these points
  // are the centres of the four.
  EXPECT_EQ(rootPixel(dpy, 80, 60), 0xFF0000u);
  EXPECT_EQ(rootPixel(dpy, 240, 60), 0x00FF00u);
  EXPECT_EQ(rootPixel(dpy, 80, 180), 0x0000FFu);
  EXPECT_EQ(rootPixel(dpy, 240, 180), 0xFFFFFFu);
  // True asks for the atom only if it already exists, so a valid answer means some client on this
  // fresh server has named it.
  Atom rootAtom = XInternAtom(dpy, "_XROOTPMAP_ID", True);
  ASSERT_NE(rootAtom, static_cast<Atom>(None));
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char *data = nullptr;
  // Accepts whatever type the property has, so that the type can be checked separately. Xlib
  // returns 32-bit items as longs, which is why the data is read as a Pixmap and not as four
  // bytes.
  ASSERT_EQ(XGetWindowProperty(dpy, DefaultRootWindow(dpy), rootAtom, 0, 1, False, AnyPropertyType, &type, &format,
                               &items, &after, &data),
            Success);
  EXPECT_EQ(type, XA_PIXMAP);
  EXPECT_EQ(items, 1u);
  Pixmap first = data ? *reinterpret_cast<Pixmap *>(data) : None;
  if (data) XFree(data);

  // The next picture replaces it, and the first pixmap is released.
  writeFile(driveC + "/Zorvik/grey.bmp", bmp8(1, 1, {0x808080}, {0}));
  // A picture of a single pixel has to cover the screen, hence the samples near two opposite
  // corners.
  ASSERT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\grey.bmp"), TRUE);
  EXPECT_EQ(rootPixel(dpy, 10, 10), 0x808080u);
  EXPECT_EQ(rootPixel(dpy, 300, 230), 0x808080u);
  Window rootRet;
  int gx, gy;
  unsigned gw, gh, gb, gd;
  // Xlib's default handler ends the process on an error such as a pixmap that no longer exists.
  // With this one XGetGeometry simply returns 0, which is the result wanted here.
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  EXPECT_EQ(XGetGeometry(dpy, first, &rootRet, &gx, &gy, &gw, &gh, &gb, &gd), 0) << "old pixmap still there";

  // A file that is not a bitmap leaves the background as it was.
  writeFile(driveC + "/Zorvik/pic.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
  EXPECT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\pic.gif"), FALSE);
  EXPECT_EQ(rootPixel(dpy, 10, 10), 0x808080u);
  XCloseDisplay(dpy);
}

// This process's shared memory segments that still exist (attached by the X server).
int ourSegments() {
  std::string table = readFile("/proc/sysvipc/shm");
  int n = 0;
  // Starting at the first line end skips the table's heading. From there each turn takes the text
  // up to the next line end and reads its first five columns, the fifth being the process that
  // created the segment. A row that does not parse is not counted.
  size_t start = table.find('\n');
  while (start != std::string::npos && start + 1 < table.size()) {
    size_t end = table.find('\n', start + 1);
    std::istringstream row(table.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    long key, id, perms, size, cpid;
    if (row >> key >> id >> perms >> size >> cpid && cpid == static_cast<long>(getpid())) n++;
    start = end;
  }
  return n;
}

// Returns None when the atom does not exist, the property is missing or of another type, or it
// does not hold exactly one item. Asking for the pixmap type makes the server return no items for
// a property of another type.
Pixmap rootPixmap(Display *dpy) {
  Atom atom = XInternAtom(dpy, "_XROOTPMAP_ID", True);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char *data = nullptr;
  Pixmap p = None;
  if (atom != None && XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1, False, XA_PIXMAP, &type, &format,
                                         &items, &after, &data) == Success && data != nullptr) {
    if (items == 1) p = *reinterpret_cast<Pixmap *>(data);
    XFree(data);
  }
  return p;
}

// The root's pixmap may be the server's own copy or the shared memory it was drawn in
// (kept by the server): either way it outlives the setting, other clients may draw into
// it, and the next picture releases it with its memory.
TEST_F(WpsTest, TheRootsPixmapOutlivesTheSettingAndTakesDrawing) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(320, 240));
  setenv("DISPLAY", x.display().c_str(), 1);
  HOBJECT h = WinQueryObject("<WP_DESKTOP>");
  ASSERT_NE(h, 0u);
  writeFile(driveC + "/Zorvik/grey.bmp", bmp8(1, 1, {0x808080}, {0}));
  ASSERT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\grey.bmp"), TRUE);
  // None if the server made its own copy, one if the pixmap lives in the shared memory itself;
  // both are allowed.
  EXPECT_LE(ourSegments(), 1);

  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  Pixmap first = rootPixmap(dpy);
  ASSERT_NE(first, static_cast<Pixmap>(None));
  // Draws green into a 10 x 10 corner from another connection, then reads it back. The read waits
  // for the server's answer, so it also tells whether the server is still running.
  GC gc = XCreateGC(dpy, first, 0, nullptr);
  XSetForeground(dpy, gc, 0x00FF00);
  XFillRectangle(dpy, first, gc, 0, 0, 10, 10);
  XFreeGC(dpy, gc);
  XImage *img = XGetImage(dpy, first, 5, 5, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr) << "the server did not survive the drawing";
  EXPECT_EQ(static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF, 0x00FF00u);
  XDestroyImage(img);
  // This point lies outside the green corner and still shows the picture.
  EXPECT_EQ(rootPixel(dpy, 100, 100), 0x808080u);

  writeFile(driveC + "/Zorvik/white.bmp", bmp8(1, 1, {0xFFFFFF}, {0}));
  ASSERT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\white.bmp"), TRUE);
  EXPECT_EQ(rootPixel(dpy, 100, 100), 0xFFFFFFu);
  // A count of two would mean that the first picture's segment is still attached beside the new
  // one.
  EXPECT_LE(ourSegments(), 1) << "the first picture's memory outlived its pixmap";
  Window rootRet;
  int gx, gy;
  unsigned gw, gh, gb, gd;
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  EXPECT_EQ(XGetGeometry(dpy, first, &rootRet, &gx, &gy, &gw, &gh, &gb, &gd), 0) << "old pixmap still there";
  XCloseDisplay(dpy);
}

// This process's open descriptors.
int openDescriptors() {
  // F_GETFD fails for a number that is not open, so the sum counts open descriptors below 1024.
  // The tests compare two counts, which makes the descriptors the process already had irrelevant.
  int n = 0;
  for (int fd = 0; fd < 1024; fd++) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

// A run that ends soon after setting the root (a trigger) leaves the server to finish
// while it goes on: once waited for, or once the run has ended, the root shows the same
// as after a setting that waits, its pixmap kept; the monitors' connection is the
// setting's, and none is left open.
TEST_F(WpsTest, ASettingWaitedForLaterShowsTheSame) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(320, 240));
  setenv("DISPLAY", x.display().c_str(), 1);
  writeFile(driveC + "/Zorvik/red.bmp", bmp8(1, 1, {0xFF0000}, {0}));
  writeFile(driveC + "/Zorvik/blue.bmp", bmp8(1, 1, {0x0000FF}, {0}));
  // WpsSetMonitorBackgrounds takes host paths, unlike the setup strings with their DOS ones.
  std::string red = DosHostPath("C:\\Zorvik\\red.bmp"), blue = DosHostPath("C:\\Zorvik\\blue.bmp");
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  // Taken after the test's own connection is open, so the differences below come from the code
  // under test.
  int before = openDescriptors();

  WpsSetBackgroundWaitLater(true);
  std::vector<WpsMonitor> monitors = WpsMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(openDescriptors(), before + 1) << "the monitors' connection is kept for the setting";
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {red}, nullptr), TRUE);
  EXPECT_EQ(openDescriptors(), before + 1) << "the setting opened a connection of its own";
  WpsWaitBackground();
  // Waiting finishes the setting and closes the connection that WpsMonitors opened.
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(rootPixel(dpy, 100, 100), 0xFF0000u);
  Pixmap first = rootPixmap(dpy);
  ASSERT_NE(first, static_cast<Pixmap>(None));

  // The next setting releases its pixmap; the one after waits for that one itself.
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {blue}, nullptr), TRUE);
  WpsWaitBackground();
  EXPECT_EQ(rootPixel(dpy, 100, 100), 0x0000FFu);
  Window rootRet;
  int gx, gy;
  unsigned gw, gh, gb, gd;
  EXPECT_EQ(XGetGeometry(dpy, first, &rootRet, &gx, &gy, &gw, &gh, &gb, &gd), 0) << "old pixmap still there";
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {red}, nullptr), TRUE);
  // Nothing is waited for between these two settings, so the second has to finish the first before
  // its own.
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {blue}, nullptr), TRUE);
  // Going back to the ordinary mode settles what is still open: the count returns to its start and
  // the last picture is the one shown.
  WpsSetBackgroundWaitLater(false);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(rootPixel(dpy, 100, 100), 0x0000FFu);

  // A run that ends without waiting: its picture stays, kept by the server.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves without calling WpsWaitBackground. Its exit status carries the result, as a
  // failed expectation in the child would not reach the parent's report. The child opens its own
  // connection and leaves the parent's alone.
  if (child == 0) {
    WpsSetBackgroundWaitLater(true);
    exit(WpsSetMonitorBackgrounds(WpsMonitors(), {red}, nullptr) == TRUE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(rootPixel(dpy, 100, 100), 0xFF0000u);
  Pixmap kept = rootPixmap(dpy);
  ASSERT_NE(kept, static_cast<Pixmap>(None));
  // A server normally frees a client's pixmaps when its connection closes, so finding this one
  // shows that it was meant to stay.
  EXPECT_NE(XGetGeometry(dpy, kept, &rootRet, &gx, &gy, &gw, &gh, &gb, &gd), 0) << "the run's pixmap went with it";
  XCloseDisplay(dpy);
}

// The object is handed out on the strength of DISPLAY alone, without a server behind it; the
// failure comes when the picture is set.
TEST_F(WpsTest, PlainX11WithoutAServerIsAFailure) {
  setenv("DISPLAY", ":987", 1);
  writeFile(driveC + "/Zorvik/quad.bmp", bmp8(1, 1, {0xFF0000}, {0}));
  HOBJECT h = WinQueryObject("<WP_DESKTOP>");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(WinSetObjectData(h, "BACKGROUND=C:\\Zorvik\\quad.bmp"), FALSE);
}

}  // namespace

namespace {

// A picture for each scheme: GNOME keeps both (picture-uri and picture-uri-dark, each its
// own picture) and switches by itself; the other desktops take the one they are given.
TEST_F(WpsTest, GnomeKeepsAPictureForTheDarkSchemeOfItsOwn) {
  std::string dark = driveC + "/Zorvik/Dark-Backgrou.jpg";
  writeFile(dark, "not really a JPEG");
  char *abs = realpath(picture.c_str(), nullptr);
  std::string p = abs;
  free(abs);
  std::string u = "file://" + replaceAll(replaceAll(p, " ", "%20"), ";", "%3B");
  std::string ud = "file://" + dark;
  struct Case {
    const char *desktop;
    const char *setup;
    // What WpsDesktopKeepsDark is to say for this desktop; where it is false, DARKBACKGROUND is
    // accepted and causes no call.
    bool keepsDark;
    std::vector<std::string> calls;
  } cases[] = {
      {"GNOME", "BACKGROUND=C:\\Zorvik\\my pic^;touch pwned.bmp;DARKBACKGROUND=C:\\Zorvik\\Dark-Backgrou.jpg", true,
       {"gsettings|set|org.gnome.desktop.background|picture-uri|" + u,
        "gsettings|set|org.gnome.desktop.background|picture-uri-dark|" + ud}},
      // A dark picture that is not there: the same for both.
      {"GNOME", "BACKGROUND=C:\\Zorvik\\my pic^;touch pwned.bmp;DARKBACKGROUND=C:\\Zorvik\\missing.jpg", true,
       {"gsettings|set|org.gnome.desktop.background|picture-uri|" + u,
        "gsettings|set|org.gnome.desktop.background|picture-uri-dark|" + u}},
      {"MATE", "BACKGROUND=C:\\Zorvik\\my pic^;touch pwned.bmp;DARKBACKGROUND=C:\\Zorvik\\Dark-Backgrou.jpg", false,
       {"gsettings|set|org.mate.background|picture-filename|" + p}},
      {"X-Cinnamon", "BACKGROUND=C:\\Zorvik\\my pic^;touch pwned.bmp;DARKBACKGROUND=C:\\Zorvik\\Dark-Backgrou.jpg",
       false, {"gsettings|set|org.cinnamon.desktop.background|picture-uri|" + u}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " " + c.setup);
    setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
    std::remove(hostPath("calls.log").c_str());
    EXPECT_EQ(WpsDesktopKeepsDark(), c.keepsDark ? TRUE : FALSE);
    EXPECT_EQ(WinSetObjectData(WinQueryObject("<WP_DESKTOP>"), c.setup), TRUE);
    EXPECT_EQ(calls(), c.calls);
  }
  // One picture per monitor: a spanned image for each scheme, each of its own pictures.
  std::string a = driveC + "/Zorvik/Mon-DP-1.bmp", b = driveC + "/Zorvik/Mon-HDMI-A-1.bmp";
  std::string da = driveC + "/Zorvik/Dark-Mon-DP-1.bmp", db = driveC + "/Zorvik/Dark-Mon-HDMI-A-1.bmp";
  // Four different colours, so a light picture in the dark image, or two pictures swapped, would
  // show.
  writeFile(a, bmp8(8, 6, {0xFF0000}, std::vector<uint8_t>(48, 0)));
  writeFile(b, bmp8(6, 8, {0x0000FF}, std::vector<uint8_t>(48, 0)));
  writeFile(da, bmp8(8, 6, {0x202020}, std::vector<uint8_t>(48, 0)));
  writeFile(db, bmp8(6, 8, {0x000040}, std::vector<uint8_t>(48, 0)));
  std::vector<WpsMonitor> monitors{{"DP-1", {0, 0, 40, 30}}, {"HDMI-A-1", {40, 0, 30, 40}}};
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  // In the order of the monitors, like the light ones. It goes in as a pointer, and null means
  // there is no dark set.
  std::vector<std::string> darkPaths{da, db};
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::remove(hostPath("calls.log").c_str());
    ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {a, b}, nullptr, &darkPaths), TRUE);
    // The names alternate, and the images shown before go.
    std::string light = driveC + (round == 0 ? "/Zorvik/Spanned.bmp" : "/Zorvik/Apanned.bmp");
    // The light and dark images change names together, by turning the first letter into A:
    // Spanned.bmp and Dark-Spanned.bmp, then Apanned.bmp and Aark-Spanned.bmp.
    std::string darkImage = driveC + (round == 0 ? "/Zorvik/Dark-Spanned.bmp" : "/Zorvik/Aark-Spanned.bmp");
    EXPECT_EQ(calls(), (std::vector<std::string>{"gsettings|set|org.gnome.desktop.background|picture-options|spanned",
                                                 "gsettings|set|org.gnome.desktop.background|picture-uri|file://" + light,
                                                 "gsettings|set|org.gnome.desktop.background|picture-uri-dark|file://" +
                                                     darkImage}));
    EXPECT_FALSE(fileExists(driveC + (round == 0 ? "/Zorvik/Aark-Spanned.bmp" : "/Zorvik/Dark-Spanned.bmp")));
    WpsPicture pic;
    ASSERT_TRUE(WpsReadBmp(readFile(darkImage), &pic));
    ASSERT_EQ(pic.width, 70u);
    // The first and the last pixel of the top row: the image is 70 pixels wide, so the last one
    // starts at byte 69 * 3 = 207 and lies on the second monitor.
    const uint8_t *left = pic.rgb.data(), *right = pic.rgb.data() + 69 * 3;
    EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{0x20, 0x20, 0x20}));
    EXPECT_EQ((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{0, 0, 0x40}));
  }
  // One set for both again: the dark images go.
  std::remove(hostPath("calls.log").c_str());
  ASSERT_EQ(WpsSetMonitorBackgrounds(monitors, {a, b}, nullptr, nullptr), TRUE);
  // After Spanned.bmp and Apanned.bmp in the two rounds it is Spanned.bmp's turn again, and
  // without a dark set the dark key gets this same image.
  EXPECT_EQ(calls().back(), "gsettings|set|org.gnome.desktop.background|picture-uri-dark|file://" + driveC +
                                "/Zorvik/Spanned.bmp");
  EXPECT_FALSE(fileExists(driveC + "/Zorvik/Aark-Spanned.bmp"));
  EXPECT_FALSE(fileExists(driveC + "/Zorvik/Dark-Spanned.bmp"));
}

}  // namespace
