// The sound theme behind the system sound table: what a change of the table writes
// into the theme, and the programs (fake ones on PATH that record their arguments)
// or the GTK settings file through which each desktop selects it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/prf/prf.h"
#include "platform/wps/soundtheme.h"
#include "platform/wps/wps.h"
#include "tests/support/testenv.h"

namespace {

// Writes entries into the system sound table through the profile API, then checks the sound theme
// folder, its index and the way each desktop is told to use it. The fixture puts one fake script
// on PATH under the names of the desktop tools; the script logs its arguments and answers from
// FAKE_THEME and FAKE_FAIL, so environment variables steer both the code under test and its fakes.
// The log, the theme and the settings folders are shared state within a test, so loops call
// reset() before each case, and environment() before the write it is to affect. The last test
// calls WpsEventSoundWritten directly to see its result.
const char kApp[] = "MMPM2_AlarmSounds";

// Appends "name|arg|..." to $FAKE_LOG; a read of the sound theme prints $FAKE_THEME
// as the program would (gsettings: in quotes); fails when $FAKE_FAIL names it.
const char kFake[] = R"(#!/bin/sh
name=$(basename "$0")
{ printf '%s' "$name"; for a in "$@"; do printf '|%s' "$a"; done; printf '\n'; } >> "$FAKE_LOG"
[ "$FAKE_FAIL" = "$name" ] && exit 1
case "$name|$1" in
  gsettings\|get) printf "'%s'\n" "$FAKE_THEME" ;;
  xfconf-query\|*|kreadconfig5\|*) [ -n "$FAKE_THEME" ] || exit 1; printf '%s\n' "$FAKE_THEME" ;;
esac
exit 0
)";

// Cleared by environment() and TearDown() so that neither the real session nor an earlier case
// decides which desktop is found. FAKE_LOG is left out on purpose: it must keep pointing at the
// log after environment() has run.
const char *const kVars[] = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "SWAYSOCK",          "DISPLAY",
                             "ZORVIK_DESKTOP",      "ZORVIK_BACKGROUND_COMMAND", "FAKE_THEME", "FAKE_FAIL",
                             "ZORVIK_SOUND_THEME"};

// The 16-byte start of a WAVE file followed by the tag, which tells one sound from another once
// copied. The length comes from sizeof less the final zero because the header holds zero bytes:
// taken as a plain C string it would end after 5 bytes.
std::string wave(const std::string &tag) {
  static const char head[] = "RIFF\x10\0\0\0WAVEfmt ";
  return std::string(head, sizeof head - 1) + tag;
}

// Built with an explicit length for the same reason as the WAVE header: the zero after "OggS"
// would otherwise cut it to 4 bytes instead of 13.
const char kOgg[] = "OggS\0\2 vorbis";
const std::string ogg(kOgg, sizeof kOgg - 1);

// The whole index.theme expected, compared byte for byte; only the inherited theme varies. A
// change to the text the theme writer produces has to be repeated here.
std::string index(const std::string &parent) {
  return "[Sound Theme]\nName=Zorvik\nComment=Event sounds fetched by Zorvik\nInherits=" + parent +
         "\nDirectories=stereo\n\n[stereo]\nOutputProfile=stereo\n";
}

class SoundThemeTest : public ZorvikTest {
 protected:
  // The fake tools are links to one script, which tells them apart by the name it was called with.
  // A tool added to the code under test needs its name in the link list, and an answer in the
  // script if it reads a setting.
  void SetUp() override {
    ZorvikTest::SetUp();
    std::string bin = hostPath("bin");
    writeFile(bin + "/fake", kFake);
    chmod((bin + "/fake").c_str(), 0755);
    // KDE: only the Plasma 5 tools, so the look for the version 6 ones fails first.
    for (const char *n : {"gsettings", "xfconf-query", "kreadconfig5", "kwriteconfig5"})
      symlink((bin + "/fake").c_str(), (bin + "/" + n).c_str());
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The fakes' folder comes first so that they win over installed tools of the same name; the
    // system folders stay because the script itself needs basename.
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("FAKE_LOG", hostPath("calls.log").c_str(), 1);
    theme = hostPath("xdg-data/sounds/zorvik");
    gtk = hostPath("xdg-config/gtk-3.0/settings.ini");
    mkdir((driveC + "/mmos2").c_str(), 0755);
    writeFile(driveC + "/mmos2/mmpm.ini", "");
    writeFile(driveC + "/Zorvik/Warning.wav", wave("warning"));
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    for (const char *v : kVars) unsetenv(v);
    ZorvikTest::TearDown();
  }
  // Clears before setting, so a case gets just the variables it lists. With FAKE_THEME missing,
  // the fake gsettings prints empty quotes, while the Xfce and KDE readers exit with 1, as for a
  // setting that does not exist.
  void environment(const std::vector<std::pair<const char *, const char *>> &vars) {
    for (const char *v : kVars) unsetenv(v);
    for (const auto &e : vars) setenv(e.first, e.second, 1);
  }
  // Writes (value) or removes (null) one entry of a profile's sound table.
  void entry(const char *key, const char *value, const char *ini = "C:\\mmos2\\mmpm.ini", const char *app = kApp) {
    // A failed ASSERT here leaves only this helper, not the test that called it, so the checks
    // after it still run and may fail as well.
    HINI h = PrfOpenProfile(0, ini);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PrfWriteProfileString(h, app, key, value), TRUE);
    PrfCloseProfile(h);
  }
  // One string per program run, in the order they ran, so comparing the list also checks that the
  // setting is read before it is written. A last line without its newline is not counted.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::string log = readFile(hostPath("calls.log"));
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(log.substr(start, end - start));
    return out;
  }
  // The names in the theme's stereo folder, sorted.
  std::vector<std::string> sounds() {
    // A missing folder gives an empty list, the same as an empty folder; cases where nothing is
    // written depend on this. Names starting with a dot are skipped, and the result is sorted
    // because readdir promises no order.
    std::vector<std::string> out;
    DIR *d = opendir((theme + "/stereo").c_str());
    if (d == nullptr) return out;
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Leaves the profile, the sound files and the environment alone: entries written by an earlier
  // case are still in the table. The error code overload keeps remove_all from throwing when it
  // fails.
  void reset() {
    std::error_code ec;
    std::remove(hostPath("calls.log").c_str());
    std::filesystem::remove_all(hostPath("xdg-data"), ec);
    std::filesystem::remove_all(hostPath("xdg-config"), ec);
  }
  std::string oldPath, theme, gtk;
};

TEST_F(SoundThemeTest, EachDesktopSelectsTheThemeThroughItsOwnSetting) {
  // Expected results for one desktop: the exact program runs, then the theme named in Inherits=,
  // which is the one selected before ours. Where none was set, as in the second XFCE case whose
  // read fails, it is "freedesktop". A null gtkBefore means GTK's file does not exist at the
  // start.
  struct Case {
    std::vector<std::pair<const char *, const char *>> env;
    std::vector<std::string> calls;
    const char *inherits;
    const char *gtkBefore, *gtkAfter;  // GTK's settings file; null: none afterwards
  } cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"FAKE_THEME", "Yaru"}},
       {"gsettings|get|org.gnome.desktop.sound|theme-name", "gsettings|set|org.gnome.desktop.sound|theme-name|zorvik"},
       "Yaru", nullptr, nullptr},
      {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}, {"FAKE_THEME", "LinuxMint"}},
       {"gsettings|get|org.cinnamon.desktop.sound|theme-name",
        "gsettings|set|org.cinnamon.desktop.sound|theme-name|zorvik"},
       "LinuxMint", nullptr, nullptr},
      {{{"XDG_CURRENT_DESKTOP", "MATE"}, {"FAKE_THEME", "freedesktop"}},
       {"gsettings|get|org.mate.sound|theme-name", "gsettings|set|org.mate.sound|theme-name|zorvik"}, "freedesktop",
       nullptr, nullptr},
      // The background's own command does not hide the desktop from the sounds.
      {{{"ZORVIK_BACKGROUND_COMMAND", "feh --bg-scale %f"}, {"DESKTOP_SESSION", "gnome"}, {"FAKE_THEME", "__custom"}},
       {"gsettings|get|org.gnome.desktop.sound|theme-name", "gsettings|set|org.gnome.desktop.sound|theme-name|zorvik"},
       "__custom", nullptr, nullptr},
      {{{"XDG_CURRENT_DESKTOP", "XFCE"}, {"FAKE_THEME", "Fresh_and_Clean"}},
       {"xfconf-query|-c|xsettings|-p|/Net/SoundThemeName",
        "xfconf-query|-c|xsettings|-p|/Net/SoundThemeName|-n|-t|string|-s|zorvik"},
       "Fresh_and_Clean", nullptr, nullptr},
      {{{"XDG_CURRENT_DESKTOP", "XFCE"}},  // no sound theme set yet
       {"xfconf-query|-c|xsettings|-p|/Net/SoundThemeName",
        "xfconf-query|-c|xsettings|-p|/Net/SoundThemeName|-n|-t|string|-s|zorvik"},
       "freedesktop", nullptr, nullptr},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"FAKE_THEME", "ocean"}},
       {"kreadconfig5|--file|kdeglobals|--group|Sounds|--key|Theme",
        "kwriteconfig5|--file|kdeglobals|--group|Sounds|--key|Theme|zorvik"},
       "ocean", nullptr, nullptr},
      {{{"ZORVIK_DESKTOP", "mate"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"FAKE_THEME", "x"}},
       {"gsettings|get|org.mate.sound|theme-name", "gsettings|set|org.mate.sound|theme-name|zorvik"}, "x", nullptr,
       nullptr},
      // No settings daemon: GTK's own settings file, every other line kept.
      {{{"DISPLAY", ":5"}}, {}, "Borealis",
       "# mine\n[Settings]\ngtk-theme-name=Adwaita\ngtk-sound-theme-name = Borealis\n\n[Other]\nx=1\n",
       "# mine\n[Settings]\ngtk-theme-name=Adwaita\ngtk-sound-theme-name=zorvik\n\n[Other]\nx=1\n"},
      {{{"SWAYSOCK", "/run/sway.sock"}}, {}, "freedesktop", "[Other]\n[Settings]\ngtk-theme-name=Adwaita",
       "[Other]\n[Settings]\ngtk-sound-theme-name=zorvik\ngtk-theme-name=Adwaita\n"},
      {{{"ZORVIK_DESKTOP", "x11"}}, {}, "freedesktop", nullptr, "[Settings]\ngtk-sound-theme-name=zorvik\n"},
      // No desktop to tell: the theme is written all the same.
      {{{"ZORVIK_DESKTOP", "none"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, {}, "freedesktop", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    std::string label;
    for (const auto &e : c.env) label += std::string(e.first) + "=" + e.second + " ";
    SCOPED_TRACE(label);
    reset();
    environment(c.env);
    // Must come after reset(), which deletes the folder this file lives in.
    if (c.gtkBefore) writeFile(gtk, c.gtkBefore);
    // The part between the two # signs names the event: "Warning" is what makes the file arrive as
    // dialog-warning.wav.
    entry("0", "C:\\Zorvik\\Warning.wav#Warning#70");
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(readFile(theme + "/stereo/dialog-warning.wav"), wave("warning"));
    EXPECT_EQ(readFile(theme + "/index.theme"), index(c.inherits));
    if (c.gtkAfter) {
      // Also fixes the form of the edit: " = Borealis" becomes "=zorvik" in the same place, while
      // a file without the key gets it directly below [Settings], and a missing final newline is
      // added.
      EXPECT_EQ(readFile(gtk), c.gtkAfter);
    } else {
      EXPECT_FALSE(fileExists(gtk));
    }
  }
}

// There is no reset() between the events and each has its own key, so the files pile up and the
// final listing must hold all twelve, with none replaced or lost.
TEST_F(SoundThemeTest, EveryEventUnderItsSoundName) {
  struct Case {
    const char *description, *name;
  } cases[] = {
      {"Alarm Clock", "alarm-clock-elapsed"},
      {"System shutdown", "desktop-logout"},
      {"Lockup", "desktop-screen-lock"},
      {"Warning", "dialog-warning"},
      {"Information", "dialog-information"},
      {"Error", "dialog-error"},
      {"Printer error", "completion-fail"},
      {"Opening window (Animated)", "window-new"},
      {"Closing window (Animated)", "window-close"},
      {"Begin drag", "drag-start"},
      {"End drag", "drag-accept"},
      {"Shred", "trash-empty"},
  };
  std::vector<std::string> want;
  int key = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.description);
    // The same file under two names: the drive path goes into the table, the host path is where
    // the test creates it.
    std::string file = std::string("C:\\Zorvik\\") + c.name + ".wav";
    writeFile(driveC + "/Zorvik/" + c.name + ".wav", wave(c.name));
    entry(std::to_string(key++).c_str(), (file + "#" + c.description + "#70").c_str());
    EXPECT_EQ(readFile(theme + "/stereo/" + c.name + ".wav"), wave(c.name));
    want.push_back(std::string(c.name) + ".wav");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sounds(), want);  // and no temporary file left behind
  EXPECT_EQ(readFile(theme + "/index.theme"), index("freedesktop"));
}

TEST_F(SoundThemeTest, WhatIsAndIsNotTakenIntoTheTheme) {
  writeFile(driveC + "/Zorvik/Other.wav", wave("other"));
  writeFile(driveC + "/Zorvik/Sound.ogg", ogg);
  writeFile(driveC + "/Zorvik/Text.wav", "not a sound at all");
  // A null warning means there is no content to compare, because no file is expected in the theme.
  struct Case {
    const char *what;
    const char *ini, *app, *value;
    std::vector<std::string> sounds;  // the theme's files afterwards
    const char *warning;              // dialog-warning.wav's content afterwards
  } cases[] = {
      {"description in other letter case", "C:\\mmos2\\mmpm.ini", kApp, "C:\\Zorvik\\Other.wav#WARNING#90",
       {"dialog-warning.wav"}, "other"},
      {"an event without a sound name", "C:\\mmos2\\mmpm.ini", kApp, "C:\\Zorvik\\Other.wav#Beep#70", {}, nullptr},
      {"not a sound file", "C:\\mmos2\\mmpm.ini", kApp, "C:\\Zorvik\\Text.wav#Warning#70", {}, nullptr},
      {"a missing file", "C:\\mmos2\\mmpm.ini", kApp, "C:\\Zorvik\\Gone.wav#Warning#70", {}, nullptr},
      {"no # at all", "C:\\mmos2\\mmpm.ini", kApp, "Warning", {}, nullptr},
      {"another profile file", "C:\\os2\\other.ini", kApp, "C:\\Zorvik\\Other.wav#Warning#70", {}, nullptr},
      {"another application", "C:\\mmos2\\mmpm.ini", "MMPM2_Other", "C:\\Zorvik\\Other.wav#Warning#70", {}, nullptr},
      {"the table on another drive, names in other case", "D:\\MMOS2\\MMPM.INI", kApp,
       "C:\\Zorvik\\Other.wav#Warning#70", {"dialog-warning.wav"}, "other"},
  };
  // Drive D is a host folder of its own with an upper case directory, so the table has to be
  // recognised without regard to drive or letter case.
  std::string d = hostPath("drive_d");
  mkdir(d.c_str(), 0755);
  mkdir((d + "/MMOS2").c_str(), 0755);
  setenv("ZORVIK_DRIVE_D", d.c_str(), 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a file from the case before would remain and an empty list could not show that
    // the value was refused.
    reset();
    entry("0", c.value, c.ini, c.app);
    EXPECT_EQ(sounds(), c.sounds);
    if (c.warning) {
      EXPECT_EQ(readFile(theme + "/stereo/dialog-warning.wav"), wave(c.warning));
    }
    EXPECT_FALSE(fileExists(hostPath("calls.log")));  // no desktop named
  }
  unsetenv("ZORVIK_DRIVE_D");

  // An Ogg sound replaces the WAVE one of the same event, and the other way round.
  reset();
  entry("0", "C:\\Zorvik\\Warning.wav#Warning#70");
  entry("0", "C:\\Zorvik\\Sound.ogg#Warning#70");
  // Both writes use key "0" and the same event. The extension follows the content, so the new file
  // does not overwrite the old one; the old one has to be deleted or the event would have two
  // sounds.
  EXPECT_EQ(sounds(), std::vector<std::string>{"dialog-warning.oga"});
  EXPECT_EQ(readFile(theme + "/stereo/dialog-warning.oga"), ogg);
  entry("0", "C:\\Zorvik\\Warning.wav#Warning#70");
  EXPECT_EQ(sounds(), std::vector<std::string>{"dialog-warning.wav"});

  // Opted out: nothing written, nothing selected.
  reset();
  // A desktop is named here so that the empty log is due to the opt-out and not to there being no
  // desktop to tell.
  environment({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"ZORVIK_SOUND_THEME", "none"}});
  entry("0", "C:\\Zorvik\\Warning.wav#Warning#70");
  EXPECT_FALSE(fileExists(theme));
  EXPECT_FALSE(fileExists(hostPath("calls.log")));
}

TEST_F(SoundThemeTest, RemovedEntries) {
  writeFile(driveC + "/Zorvik/Old.wav", wave("old"));
  writeFile(driveC + "/Zorvik/Error.wav", wave("error"));
  entry("0", "C:\\Zorvik\\Warning.wav#Warning#70");
  entry("1", "C:\\Zorvik\\Error.wav#Error#70");
  entry("2", "C:\\Zorvik\\Old.wav#warning#70");  // a second entry for the same event: the last written sounds
  EXPECT_EQ(readFile(theme + "/stereo/dialog-warning.wav"), wave("old"));
  // The event keeps the sound of the entry that remains.
  entry("2", nullptr);
  EXPECT_EQ(readFile(theme + "/stereo/dialog-warning.wav"), wave("warning"));
  // No entry for the warning is left now, so its file goes, while the error sound from key "1" is
  // untouched.
  entry("0", nullptr);
  EXPECT_EQ(sounds(), std::vector<std::string>{"dialog-error.wav"});
  // The whole table.
  HINI h = PrfOpenProfile(0, "C:\\mmos2\\mmpm.ini");
  // A null key removes all entries of the application at once, so every sound must go without any
  // single key being named. The index stays: the theme remains, only empty.
  EXPECT_EQ(PrfWriteProfileString(h, kApp, nullptr, nullptr), TRUE);
  PrfCloseProfile(h);
  EXPECT_TRUE(sounds().empty());
  EXPECT_TRUE(fileExists(theme + "/index.theme"));
}

TEST_F(SoundThemeTest, TheResultSaysWhetherTheDesktopNamesOurTheme) {
  // The appended zero counts in the string's length, so the value is passed with its terminator as
  // part of the data.
  const std::string value = std::string("C:\\Zorvik\\Warning.wav#Warning#70") + '\0';
  // TRUE means the desktop names our theme in the end, whether just set or already so. A failed
  // read alone does not prevent it: with kreadconfig5 failing, kwriteconfig5 still runs and
  // succeeds. With gsettings failing, the set is still tried but fails too, hence FALSE.
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> env;
    BOOL result;
    std::vector<std::string> calls;
  } cases[] = {
      {"selected", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"FAKE_THEME", "Adwaita"}}, TRUE,
       {"gsettings|get|org.gnome.desktop.sound|theme-name", "gsettings|set|org.gnome.desktop.sound|theme-name|zorvik"}},
      {"already selected", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"FAKE_THEME", "zorvik"}}, TRUE,
       {"gsettings|get|org.gnome.desktop.sound|theme-name"}},
      {"the setting cannot be read", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"FAKE_FAIL", "kreadconfig5"}}, TRUE,
       {"kreadconfig5|--file|kdeglobals|--group|Sounds|--key|Theme",
        "kwriteconfig5|--file|kdeglobals|--group|Sounds|--key|Theme|zorvik"}},
      {"gsettings fails", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"FAKE_FAIL", "gsettings"}}, FALSE,
       {"gsettings|get|org.gnome.desktop.sound|theme-name", "gsettings|set|org.gnome.desktop.sound|theme-name|zorvik"}},
      {"no desktop", {}, FALSE, {}},
      {"opted out", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"ZORVIK_SOUND_THEME", "NONE"}}, FALSE, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    environment(c.env);
    EXPECT_EQ(WpsEventSoundWritten(value), c.result);
    EXPECT_EQ(calls(), c.calls);
  }
  // Our theme already selected: the theme it inherits stays what it was.
  reset();
  environment({{"XDG_CURRENT_DESKTOP", "GNOME"}, {"FAKE_THEME", "Yaru"}});
  EXPECT_EQ(WpsEventSoundWritten(value), TRUE);
  // The fake's "set" only logs and changes nothing, so the test itself plays the desktop that now
  // reports our theme. Taking that name as the parent would make the theme inherit from itself;
  // Yaru has to stay.
  setenv("FAKE_THEME", "zorvik", 1);
  EXPECT_EQ(WpsEventSoundWritten(value), TRUE);
  EXPECT_EQ(readFile(theme + "/index.theme"), index("Yaru"));
  // A name that cannot stand in Inherits= is not taken.
  setenv("FAKE_THEME", "a,b", 1);
  EXPECT_EQ(WpsEventSoundWritten(value), TRUE);
  // Inherits= is a comma-separated list, so "a,b" would be read as two themes. The parent written
  // earlier is kept, and the selection still succeeds.
  EXPECT_EQ(readFile(theme + "/index.theme"), index("Yaru"));
  // No home for the theme.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid. HOME has
  // to go as well, since it is the fallback when XDG_DATA_HOME is not an absolute path.
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("HOME");
  EXPECT_EQ(WpsSoundThemeDir(), "");
  EXPECT_EQ(WpsEventSoundWritten(value), FALSE);
  // The environment belongs to the whole process, so later tests would otherwise run without a
  // home.
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
