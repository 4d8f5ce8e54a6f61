// The system sound installer, the drive scan, and the sound library's loading,
// start and exit sounds, and first-start provisioning.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/shell.h"
#include "install/drivescan.h"
#include "install/installsound.h"
#include "install/soundlib.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "platform/wps/command.h"
#include "resources/ids.h"
#include "resources/sounds/soundres.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/routines.h"
#include "tests/support/pulseserver.h"
#include "tests/support/wavetools.h"
#include "tests/support/actlog_double.h"
#include "tests/support/killloop.h"
#include "tests/support/xharness.h"
#include "tests/support/testenv.h"

namespace {

const char kApp[] = "MMPM2_AlarmSounds";

struct PlayCall {
  ULONG owner, hmod, type, id, flags;
  std::string file;
};
std::vector<PlayCall> plays;
ULONG playResult = 0;

ULONG fakePlayFile(ULONG owner, const char *file, ULONG flags, const char *, ULONG) {
  plays.push_back({owner, 0, 0, 0, flags, file});
  return playResult;
}
ULONG fakePlayResource(ULONG owner, ULONG hmod, ULONG type, ULONG id, ULONG flags, const char *, ULONG) {
  plays.push_back({owner, hmod, type, id, flags, ""});
  return playResult;
}

class SoundTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    actlogLines.clear();
    plays.clear();
    playResult = 0;
    pmciPlayFile = nullptr;
    pmciPlayResource = nullptr;
    mmpm2dll = 0;
    hwndMain = 77;  // the main client window, owner of the sounds played
    strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
    data = driveC + "/Zorvik/";
    mkdir(data.c_str(), 0755);
    for (char d = 'D'; d <= 'Z'; d++) unsetenv((std::string("ZORVIK_DRIVE_") + d).c_str());
  }
  void TearDown() override {
    freemmpm2();
    unsetenv("ZORVIK_MCIAPI_MODULE");
    ZorvikTest::TearDown();
  }
  // The sound table on drive C with the given values under keys "0", "1", ...
  void makeTable(const std::vector<std::string> &values, const std::string &drive = "", char letter = 'C') {
    std::string dir = drive.empty() ? driveC + "/mmos2" : drive + "/mmos2";
    mkdir(drive.empty() ? driveC.c_str() : drive.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    writeFile(dir + "/mmpm.ini", "");
    std::string name = drive.empty() ? "C:\\mmos2\\mmpm.ini" : letter + std::string(":\\mmos2\\mmpm.ini");
    HINI h = PrfOpenProfile(0, name.c_str());
    ASSERT_NE(h, 0u);
    for (size_t i = 0; i < values.size(); i++)
      if (!values[i].empty()) PrfWriteProfileString(h, kApp, std::to_string(i).c_str(), values[i].c_str());
    PrfCloseProfile(h);
  }
  std::string entry(const std::string &key, const std::string &ini = "C:\\mmos2\\mmpm.ini") {
    HINI h = PrfOpenProfile(0, ini.c_str());
    char buf[1000] = "";
    ULONG size = 0;
    bool there = PrfQueryProfileSize(h, kApp, key.c_str(), &size);
    PrfQueryProfileString(h, kApp, key.c_str(), "", buf, sizeof buf);
    PrfCloseProfile(h);
    return there ? buf : "<none>";
  }
  LONG install(LONG item, const std::string &content = "RIFF sound") {
    writeFile(data + "import.bin", content);
    strcopy(infile, sizeof infile, "C:\\Zorvik\\import.bin");
    return installsoundfile(item, infile);
  }
  std::string data;
  char infile[200];
};

TEST_F(SoundTest, EveryEventGetsItsFileAndItsEntry) {
  struct Case {
    LONG item;
    const char *file, *description;
  } cases[] = {
      {3, "SystemSt.wav", "Alarm Clock"},      {4, "SystemSh.wav", "System shutdown"},
      {5, "Lockup.wav", "Lockup"},             {6, "Warning.wav", "Warning"},
      {7, "Informat.wav", "Information"},      {8, "Error.wav", "Error"},
      {9, "PrinterE.wav", "Printer error"},    {10, "OpenWind.wav", "Opening window (Animated)"},
      {11, "CloseWin.wav", "Closing window (Animated)"}, {12, "BeginDra.wav", "Begin drag"},
      {13, "EndDrag.wav", "End drag"},         {14, "Shred.wav", "Shred"},
  };
  makeTable({});
  int key = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::string sound = std::string("RIFF") + c.file;
    ASSERT_EQ(install(c.item, sound), 0);
    EXPECT_EQ(std::string(infile), std::string("C:\\Zorvik\\") + c.file);
    EXPECT_EQ(readFile(data + c.file), sound);
    EXPECT_FALSE(fileExists(data + "import.bin"));
    EXPECT_EQ(entry(std::to_string(key++)), std::string("C:\\Zorvik\\") + c.file + "#" + c.description + "#70");
  }
  // The second time the same entries are replaced, not added.
  for (const auto &c : cases) ASSERT_EQ(install(c.item), 0);
  EXPECT_EQ(entry("12"), "<none>");
  EXPECT_EQ(entry("11"), "C:\\Zorvik\\Shred.wav#Shred#70");
  EXPECT_TRUE(plays.empty());
}

TEST_F(SoundTest, TheKeyScan) {
  struct Case {
    const char *what;
    std::vector<std::string> table;
    const char *key;  // where the Warning entry lands
    std::vector<std::pair<const char *, const char *>> unchanged;
  } cases[] = {
      {"letter case differs: replaced", {"a.wav#Beep#50", "x.wav#WARNING#90", "b.wav#Error#70"}, "1",
       {{"0", "a.wav#Beep#50"}, {"2", "b.wav#Error#70"}}},
      {"no entry: the first free number", {"a.wav#Beep#50", "b.wav#Error#70"}, "2", {{"0", "a.wav#Beep#50"}}},
      {"an entry after a gap is not found", {"a.wav#Beep#50", "", "x.wav#Warning#70"}, "1",
       {{"2", "x.wav#Warning#70"}}},
      {"a value without # never matches", {"Warning", "x.wav#Warning#70"}, "1", {{"0", "Warning"}}},
      {"more than two #: the text between first and last", {"x.wav#Warning#extra#70", "y.wav#Warn#ing#70"}, "2",
       {{"0", "x.wav#Warning#extra#70"}, {"1", "y.wav#Warn#ing#70"}}},
      {"exactly one #: the whole rest", {"x.wav#Warning"}, "0", {}},
      {"volume field differs", {"x.wav#Warning#100"}, "0", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    makeTable(c.table);
    ASSERT_EQ(install(6), 0);
    EXPECT_EQ(entry(c.key), "C:\\Zorvik\\Warning.wav#Warning#70");
    for (const auto &u : c.unchanged) EXPECT_EQ(entry(u.first), u.second);
  }
}

TEST_F(SoundTest, ValuesLongerThanTheQueryBufferAreReadSafely) {
  std::string longDesc(400, 'W');
  makeTable({"x.wav#" + longDesc + "#70", "y.wav#warning#70"});
  ASSERT_EQ(install(6), 0);
  EXPECT_EQ(entry("1"), "C:\\Zorvik\\Warning.wav#Warning#70");
  EXPECT_EQ(entry("0"), "x.wav#" + longDesc + "#70");
}

TEST_F(SoundTest, TheSoundTableIsSearchedOnDrivesCToY) {
  // Only on D.
  std::string d = hostPath("drive_d");
  setenv("ZORVIK_DRIVE_D", d.c_str(), 1);
  makeTable({"a.wav#Lockup#70"}, d, 'D');
  ASSERT_EQ(install(5), 0);
  EXPECT_EQ(entry("0", "D:\\mmos2\\mmpm.ini"), "C:\\Zorvik\\Lockup.wav#Lockup#70");
  // Only on Z (never searched).
  unsetenv("ZORVIK_DRIVE_D");
  std::string z = hostPath("drive_z");
  setenv("ZORVIK_DRIVE_Z", z.c_str(), 1);
  makeTable({}, z, 'Z');
  EXPECT_EQ(install(5), INSTALL_FILEONLY);
  EXPECT_TRUE(fileExists(data + "Lockup.wav"));
  unsetenv("ZORVIK_DRIVE_Z");
  // A table that cannot be opened as a profile.
  mkdir((driveC + "/mmos2").c_str(), 0755);
  mkdir((driveC + "/mmos2/mmpm.ini").c_str(), 0755);
  EXPECT_EQ(install(5), INSTALL_FILEONLY);

  char name[200] = "C:\\mmos2\\mmpm.ini";
  setenv("ZORVIK_DRIVE_D", d.c_str(), 1);
  rmdir((driveC + "/mmos2/mmpm.ini").c_str());
  EXPECT_EQ(drivescan(name), -1);
  EXPECT_STREQ(name, "D:\\mmos2\\mmpm.ini");
  strcopy(name, sizeof name, "C:\\mmos2\\nothing.ini");
  EXPECT_EQ(drivescan(name), 3);  // drive Y is not mapped: path not found
  EXPECT_EQ(name[0], 'Y');
}

TEST_F(SoundTest, DeleteAndMoveFailures) {
  makeTable({});
  // The old wave file cannot be removed (here: a folder with something in it).
  writeFile(data + "Warning.wav/keep", "x");
  EXPECT_EQ(install(6, "new sound"), 5);
  EXPECT_EQ(readFile(data + "import.bin"), "new sound");
  EXPECT_EQ(std::string(infile), "C:\\Zorvik\\import.bin");
  EXPECT_EQ(entry("0"), "<none>");
  // Nothing was downloaded: the move fails.
  std::remove((data + "import.bin").c_str());
  strcopy(infile, sizeof infile, "C:\\Zorvik\\import.bin");
  EXPECT_EQ(installsoundfile(5, infile), 2);
  EXPECT_FALSE(fileExists(data + "Lockup.wav"));
  EXPECT_EQ(entry("0"), "<none>");
}

TEST_F(SoundTest, ReadOnlyDataFolder) {
  makeTable({});
  writeFile(data + "import.bin", "RIFF new");
  chmod((data + "import.bin").c_str(), 0644);
  strcopy(infile, sizeof infile, "C:\\Zorvik\\import.bin");
  LONG rc = 0;
  withReadOnlyFolder(data, [&] { rc = installsoundfile(6, infile); });
  EXPECT_EQ(rc, 5);  // access denied
  EXPECT_EQ(readFile(data + "import.bin"), "RIFF new");
  EXPECT_FALSE(fileExists(data + "Warning.wav"));
  EXPECT_EQ(entry("0"), "<none>");
}

TEST_F(SoundTest, TheRandomSoundIsPlayedNotRegistered) {
  makeTable({});
  ASSERT_EQ(install(2), 0);  // no sound library: just installed
  EXPECT_TRUE(fileExists(data + "Randomso.wav"));
  EXPECT_TRUE(plays.empty());
  pmciPlayFile = fakePlayFile;
  ASSERT_EQ(install(2), 0);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].owner, 77u);  // the main client window
  EXPECT_EQ(plays[0].file, "C:\\Zorvik\\Randomso.wav");
  EXPECT_EQ(plays[0].flags, 0x10u);
  EXPECT_TRUE(actlogLines.empty());
  // No sound server: the program's line, then one in plain words with what to do.
  playResult = 5005;
  ASSERT_EQ(install(2), 0);
  ASSERT_EQ(actlogLines.size(), 2u);
  EXPECT_EQ(actlogLines[0], "Error playing wav file  error: 5005");
  EXPECT_EQ(actlogLines[1], "Nothing was heard: no PulseAudio or PipeWire sound server was reached. Start one "
                            "(systemctl --user start pipewire-pulse).");
  // Another failure has no such line.
  actlogLines.clear();
  playResult = 5003;
  ASSERT_EQ(install(2), 0);
  EXPECT_EQ(actlogLines, std::vector<std::string>{"Error playing wav file  error: 5003"});
  EXPECT_EQ(entry("0"), "<none>");
}

TEST_F(SoundTest, LoadingTheSoundLibrary) {
  struct Case {
    const char *what;
    std::string module;  // what \mmos2\dll\mciapi.dll is; empty: none
    bool bound;
    std::vector<std::string> log;
  } cases[] = {
      {"missing", "", false,
       {"Could not load sound support. Error:  error: 3", "Zorvik will not play any sounds."}},
      {"not a library", "garbage", false,
       {"Could not load sound support. Error:  error: 193", "Zorvik will not play any sounds."}},
      {"a library without the functions", "libz", false, {"Could not load sound functions. Error:  error: 254"}},
      {"the sound module", "mciapi", true, {}},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    actlogLines.clear();
    // A drive of its own each time: the loader knows a library by the name it was loaded under.
    std::string drive = hostPath("c" + std::to_string(n++));
    setenv("ZORVIK_DRIVE_C", drive.c_str(), 1);
    std::string dll = drive + "/mmos2/dll/mciapi.dll";
    std::filesystem::create_directories(drive + "/mmos2/dll");
    if (c.module == "garbage") {
      writeFile(dll, "MZ not a library");
    } else if (c.module == "libz") {
      ASSERT_EQ(symlink(PULSE_SIMPLE_LIBRARY, dll.c_str()), 0);
    } else if (c.module == "mciapi") {
      ASSERT_EQ(symlink(MCIAPI_MODULE, dll.c_str()), 0);
    }
    loadmmpm2();
    EXPECT_EQ(actlogLines, c.log);
    EXPECT_EQ(pmciPlayFile != nullptr && pmciPlayResource != nullptr, c.bound);
    EXPECT_EQ(mmpm2dll != 0, c.module == "libz" || c.module == "mciapi");
    freemmpm2();
    EXPECT_EQ(mmpm2dll, 0u);
    EXPECT_EQ(pmciPlayFile, nullptr);
  }
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
}

TEST_F(SoundTest, StartAndExitSounds) {
  introexit(0);  // nothing bound: nothing happens
  EXPECT_TRUE(plays.empty());
  pmciPlayFile = fakePlayFile;
  pmciPlayResource = fakePlayResource;
  playResult = 5005;  // the result is ignored
  introexit(0);
  introexit(1);
  ASSERT_EQ(plays.size(), 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(plays[i].owner, 0u);
    EXPECT_EQ(plays[i].hmod, 0u);
    EXPECT_EQ(plays[i].type, 102u);
    EXPECT_EQ(plays[i].id, static_cast<ULONG>(i + 1));
    EXPECT_EQ(plays[i].flags, 0u);
  }
  EXPECT_TRUE(actlogLines.empty());
}

TEST_F(SoundTest, FirstStartProvidesTheSoundModule) {
  std::string fresh = hostPath("fresh_c");
  setenv("ZORVIK_DRIVE_C", fresh.c_str(), 1);
  setenv("ZORVIK_MCIAPI_MODULE", MCIAPI_MODULE, 1);
  ASSERT_EQ(DosProvisionDriveC(), 0u);
  char *target = realpath((fresh + "/mmos2/dll/mciapi.dll").c_str(), nullptr);
  char *module = realpath(MCIAPI_MODULE, nullptr);
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target, module);
  free(target);
  free(module);
  EXPECT_TRUE(fileExists(fresh + "/mmos2/mmpm.ini"));
  EXPECT_EQ(readFile(fresh + "/mmos2/mmpm.ini"), "");
  // The program finds and binds it.
  loadmmpm2();
  EXPECT_TRUE(actlogLines.empty());
  EXPECT_NE(pmciPlayResource, nullptr);
  freemmpm2();
  // A later start changes nothing: what the user removed stays removed.
  std::remove((fresh + "/mmos2/mmpm.ini").c_str());
  ASSERT_EQ(DosProvisionDriveC(), 0u);
  EXPECT_FALSE(fileExists(fresh + "/mmos2/mmpm.ini"));
  // Without the module there is no \mmos2 at all.
  std::string other = hostPath("other_c");
  setenv("ZORVIK_DRIVE_C", other.c_str(), 1);
  setenv("ZORVIK_MCIAPI_MODULE", hostPath("no-such-module.so").c_str(), 1);
  ASSERT_EQ(DosProvisionDriveC(), 0u);
  EXPECT_TRUE(fileExists(other + "/Zorvik"));
  EXPECT_FALSE(fileExists(other + "/mmos2"));
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
}

// A wave file of a loud tone, 8-bit mono.
TEST_F(SoundTest, StartSoundAndRandomSoundReachTheSoundServer) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start(hostPath("pulse"))) << readFile(hostPath("pulse/pa.log"));
  std::string fresh = hostPath("fresh_c");
  setenv("ZORVIK_DRIVE_C", fresh.c_str(), 1);
  setenv("ZORVIK_MCIAPI_MODULE", MCIAPI_MODULE, 1);
  ASSERT_EQ(DosProvisionDriveC(), 0u);
  loadmmpm2();
  ASSERT_NE(pmciPlayResource, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_LT(pulse.nextLevel(), 100.0);
  introexit(0);
  EXPECT_TRUE(pulse.hearsSound(4.0));
  for (int i = 0; i < 50 && pulse.nextLevel() > 100.0; i++) {
  }
  data = fresh + "/Zorvik/";
  ASSERT_EQ(install(2, toneWave(0.6)), 0);
  EXPECT_TRUE(pulse.hearsSound(3.0));
  EXPECT_TRUE(actlogLines.empty());
  pulse.stopRecording();
  freemmpm2();
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
}

// An installer killed at any moment (SIGKILL, 60 times) never leaves a torn sound table
// or wave file: the table's lines are whole, the entries of other programs stay, each
// installed event has one entry naming its file, and each wave file holds the sound of
// the last installation that returned, or of the one under way when the kill came.
TEST_F(SoundTest, KilledInstallerNeverLosesWhatItStored) {
  KillFolder folder;
  ASSERT_FALSE(folder.path.empty());
  driveC = folder.path + "/drive_c";
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
  data = driveC + "/Zorvik/";
  std::filesystem::create_directories(data);
  makeTable({"C:\\other\\bell.wav#Question#50", "C:\\other\\gong.wav#Quiet#40"});
  const std::string table = driveC + "/mmos2/mmpm.ini";
  const int items = 12;  // rows 3 to 14, the system events
  std::map<int, std::string> stored;  // item -> its sound, once an installation returned
  std::set<int> entryMayLack;         // items whose file came in just before a kill
  std::mt19937 gen = killRandom();
  std::uniform_real_distribution<double> later(0, 2);
  long next = 0;
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    KillRound r = killDuringWrites(next, later(gen), [&](long n) {
      writeFile(data + "import.bin", "RIFF sound " + std::to_string(n));
      char name[200];
      strcopy(name, sizeof name, "C:\\Zorvik\\import.bin");
      return installsoundfile(3 + n % items, name) == 0;
    });
    ASSERT_TRUE(r.killed) << "status " << r.status;
    for (long n : r.done) {
      stored[(int)(3 + n % items)] = "RIFF sound " + std::to_string(n);
      entryMayLack.erase((int)(3 + n % items));
    }
    long inflight = r.done.empty() ? next : r.done.back() + 1;
    int inflightItem = (int)(3 + inflight % items);
    std::string inflightSound = "RIFF sound " + std::to_string(inflight);
    // Whole lines: application heads and entries.
    std::string text = readFile(table);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end + 1;
      ASSERT_TRUE(line.front() == '[' ? line.back() == ']' : line.find('=') != std::string::npos) << text;
    }
    EXPECT_EQ(entry("0"), "C:\\other\\bell.wav#Question#50");
    EXPECT_EQ(entry("1"), "C:\\other\\gong.wav#Quiet#40");
    // Each event's entry at most once, and every installed one there with its file.
    std::map<std::string, int> entries;
    for (int key = 2;; key++) {
      std::string v = entry(std::to_string(key));
      if (v == "<none>") break;
      entries[v]++;
    }
    for (int item = 3; item < 3 + items; item++) {
      SCOPED_TRACE(configtbl[item].itemname);
      std::string base = std::string(configtbl[item].itemname).substr(0, 8);
      std::string value = "C:\\Zorvik\\" + base + ".wav#" + configtbl[item].displayname + "#70";
      std::string wave = readFile(data + base + ".wav");
      EXPECT_LE(entries[value], 1);
      if (item == inflightItem && wave == inflightSound) {
        // The installation under way had put its file in place; its entry may still lack.
        stored[item] = wave;
        if (entries[value] == 0) entryMayLack.insert(item);
        continue;
      }
      if (!stored.count(item)) {
        EXPECT_FALSE(fileExists(data + base + ".wav"));
        EXPECT_EQ(entries[value], 0);
        continue;
      }
      EXPECT_EQ(wave, stored[item]);
      if (!entryMayLack.count(item)) {
        EXPECT_EQ(entries[value], 1);
      }
    }
    next = inflight + 1;
  }
}

// The desktop's own player (libcanberra, as GTK programs use it) finds the installed
// sound through the sound theme that the installation selected. Here the desktop is
// plain X11, so the theme is named in GTK's settings file.
TEST_F(SoundTest, TheDesktopPlaysTheInstalledEventSounds) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start(hostPath("pulse"))) << readFile(hostPath("pulse/pa.log"));
  xh::Xvfb x;
  ASSERT_TRUE(x.start(64, 64));
  setenv("DISPLAY", x.display().c_str(), 1);
  auto play = [](const char *name) { return WpsRunCommand({"canberra-gtk-play", "-i", name}, false, 20000).ok(); };
  // Before: no theme has a sound for a new window.
  EXPECT_FALSE(play("window-new"));
  makeTable({});
  ASSERT_EQ(install(10, toneWave(0.8, 440.0)), 0);  // OpenWindow
  // The warning is still freedesktop's, and the player remembers where it found it.
  EXPECT_TRUE(play("dialog-warning"));
  ASSERT_EQ(install(6, toneWave(0.8, 880.0)), 0);  // Warning, over the inherited theme's own
  struct Case {
    const char *name;
    double hz;  // 0: any sound
  } cases[] = {{"window-new", 440.0}, {"dialog-warning", 880.0}, {"service-login", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pulse.listenAfresh());
    EXPECT_TRUE(play(c.name));
    // Events without a sound of ours still sound: the theme inherits freedesktop.
    if (c.hz > 0) {
      EXPECT_TRUE(pulse.hearsTone(3.0, c.hz));
    } else {
      EXPECT_TRUE(pulse.hearsSound(3.0));
    }
  }
  // The next sound fetched for an event is heard, not the one the player has cached.
  ASSERT_EQ(install(6, toneWave(0.8, 660.0)), 0);
  ASSERT_TRUE(pulse.listenAfresh());
  EXPECT_TRUE(play("dialog-warning"));
  EXPECT_TRUE(pulse.hearsTone(3.0, 660.0));
  pulse.stopRecording();
  unsetenv("DISPLAY");
}

}  // namespace
