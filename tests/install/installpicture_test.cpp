// The background picture installer: alternating names, conversion or unchanged
// install, result codes, and the picture on a real (virtual) X screen.
#include "tests/support/testenv.h"  // GoogleTest before Xlib, whose macros clash with it

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "install/fullcolour.h"
#include "install/installpicture.h"
#include "platform/wps/wps.h"
#include "resources/ids.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "tests/support/actlog_double.h"
#include "settings/routines.h"
#include "tests/support/jpegtools.h"
#include "tests/support/xharness.h"
#include "tests/support/killloop.h"

namespace {

const LONG kBackground = 1;

class InstallPictureTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    for (const char *v : {"ZORVIK_DESKTOP", "ZORVIK_BACKGROUND_COMMAND", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "SWAYSOCK", "DISPLAY"})
      unsetenv(v);
    strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\Zorvik\\");
    data = driveC + "/Zorvik/";
    mkdir(data.c_str(), 0755);
    // The desktop: a program that records the file it is given.
    std::string setter = hostPath("setter");
    writeFile(setter, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$SETTER_LOG\"\nexit ${SETTER_STATUS:-0}\n");
    chmod(setter.c_str(), 0755);
    setenv("SETTER_LOG", hostPath("setter.log").c_str(), 1);
    unsetenv("SETTER_STATUS");
    setenv("ZORVIK_BACKGROUND_COMMAND", (setter + " %f").c_str(), 1);
    std::string ppm = hostPath("pic.ppm");
    writeFile(ppm, makePpm(40, 30, 7));
    EXPECT_EQ(runProgram({"cjpeg", ppm}, hostPath("pic.jpg")), 0);
    jpeg = readFile(hostPath("pic.jpg"));
    // The bitmap path unless a test says otherwise.
    Write_Config("BackgroundColours", "256", CONFIGFILE);
  }

  // Downloads a file as import.bin and installs it for an item.
  LONG install(const std::string &content, LONG item = kBackground) {
    writeFile(data + "import.bin", content);
    strcopy(infile, sizeof infile, "C:\\Zorvik\\import.bin");
    return installpicturefile(item, infile, 0);
  }

  std::vector<std::string> setterCalls() {
    std::vector<std::string> out;
    std::string log = readFile(hostPath("setter.log"));
    for (size_t s = 0, e; (e = log.find('\n', s)) != std::string::npos; s = e + 1) out.push_back(log.substr(s, e - s));
    return out;
  }

  std::string hostOf(const std::string &name) {
    char *abs = realpath((data + name).c_str(), nullptr);
    std::string r = abs ? abs : "";
    free(abs);
    return r;
  }

  std::string data;
  std::string jpeg;
  char infile[200];
};

TEST_F(InstallPictureTest, NamesAlternateAndTheDownloadIsConverted) {
  const char *expected[] = {"Backgrou.bmp", "Aackgrou.bmp", "Backgrou.bmp", "Aackgrou.bmp"};
  const char *other[] = {"Aackgrou.bmp", "Backgrou.bmp", "Aackgrou.bmp", "Backgrou.bmp"};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(install(jpeg), 0);
    EXPECT_EQ(std::string(infile), std::string("C:\\Zorvik\\") + expected[i]);
    EXPECT_FALSE(fileExists(data + "import.bin"));
    EXPECT_FALSE(fileExists(data + other[i]));
    std::string bmp = readFile(data + expected[i]);
    ASSERT_GT(bmp.size(), 1078u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp[28], 8);  // bits per pixel
    ASSERT_EQ(setterCalls().size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(setterCalls().back(), hostOf(expected[i]));
  }
}

TEST_F(InstallPictureTest, ItemNamesAreCutToEightCharacters) {
  struct Case {
    LONG item;
    const char *plain, *aname;
  } cases[] = {{0, "Quote.bmp", "Auote.bmp"}, {3, "SystemSt.bmp", "AystemSt.bmp"}, {13, "EndDrag.bmp", "AndDrag.bmp"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.plain);
    ASSERT_EQ(install(jpeg, c.item), 0);
    EXPECT_TRUE(fileExists(data + c.plain));
    ASSERT_EQ(install(jpeg, c.item), 0);
    EXPECT_TRUE(fileExists(data + c.aname));
    EXPECT_FALSE(fileExists(data + c.plain));
  }
}

TEST_F(InstallPictureTest, FilesThatAreNotJpegsAreInstalledUnchanged) {
  std::string bmp = "BM" + std::string(100, '\x11');
  std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  std::string truncated = jpeg.substr(0, jpeg.size() * 2 / 3);
  ASSERT_EQ(install(bmp), 0);
  EXPECT_EQ(readFile(data + "Backgrou.bmp"), bmp);
  ASSERT_EQ(install(gif), 0);
  EXPECT_EQ(readFile(data + "Aackgrou.bmp"), gif);
  EXPECT_FALSE(fileExists(data + "import.bin"));
  // A cut JPEG still converts: libjpeg fills in the missing part.
  ASSERT_EQ(install(truncated), 0);
  std::string b = readFile(data + "Backgrou.bmp");
  EXPECT_EQ(b.size(), 1078u + 40u * 30u);
  // Bad input of every kind ends in an installed file, never in a crash.
  for (const std::string &bad : {std::string(), std::string("\xFF"), std::string("\xFF\xD8") + std::string(50, 'x')}) {
    EXPECT_EQ(install(bad), 0);
    EXPECT_EQ(readFile(hostOf(std::string(infile).substr(10))), bad);
  }
}

TEST_F(InstallPictureTest, TheDesktopNotTakingThePictureIs2002) {
  setenv("SETTER_STATUS", "1", 1);
  EXPECT_EQ(install(jpeg), INSTALL_FILEONLY);
  EXPECT_TRUE(fileExists(data + "Backgrou.bmp"));
  EXPECT_FALSE(fileExists(data + "import.bin"));
  EXPECT_EQ(setterCalls().size(), 1u);
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  setenv("ZORVIK_DESKTOP", "none", 1);
  EXPECT_EQ(install(jpeg), INSTALL_FILEONLY);
  EXPECT_TRUE(fileExists(data + "Aackgrou.bmp"));
  EXPECT_EQ(std::string(infile), "C:\\Zorvik\\Aackgrou.bmp");
}

TEST_F(InstallPictureTest, DestinationThatCannotBeDeleted) {
  // The plain file is there, so the A-name is the destination; it is a folder
  // with something in it and cannot be deleted.
  writeFile(data + "Backgrou.bmp", "old");
  writeFile(data + "Aackgrou.bmp/keep", "x");
  EXPECT_EQ(install(jpeg), 5);  // access denied
  EXPECT_EQ(readFile(data + "import.bin"), jpeg);
  EXPECT_EQ(std::string(infile), "C:\\Zorvik\\import.bin");
  EXPECT_TRUE(setterCalls().empty());
}

TEST_F(InstallPictureTest, ReadOnlyDataFolder) {
  writeFile(data + "import.bin", "BM" + std::string(10, 'x'));
  chmod((data + "import.bin").c_str(), 0644);
  strcopy(infile, sizeof infile, "C:\\Zorvik\\import.bin");
  LONG rc = 0;
  withReadOnlyFolder(data, [&] { rc = installpicturefile(kBackground, infile, 0); });
  EXPECT_EQ(rc, EACCES);
  EXPECT_TRUE(fileExists(data + "import.bin"));
  EXPECT_FALSE(fileExists(data + "Backgrou.bmp"));
  EXPECT_EQ(std::string(infile), "C:\\Zorvik\\import.bin");
}

TEST_F(InstallPictureTest, OddCharactersInTheDataFolderReachTheDesktopWhole) {
  mkdir((driveC + "/my;odd,dir^").c_str(), 0755);
  strcopy(DIRECTORY, sizeof DIRECTORY, "C:\\my;odd,dir^\\");
  writeFile(driveC + "/my;odd,dir^/import.bin", jpeg);
  strcopy(infile, sizeof infile, "C:\\my;odd,dir^\\import.bin");
  ASSERT_EQ(installpicturefile(kBackground, infile, 0), 0);
  char *abs = realpath((driveC + "/my;odd,dir^/Backgrou.bmp").c_str(), nullptr);
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(setterCalls(), std::vector<std::string>{abs});
  free(abs);
}

TEST_F(InstallPictureTest, PictureBecomesTheBackgroundOfAnXScreen) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(200, 100));
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  setenv("DISPLAY", x.display().c_str(), 1);
  // Left half orange, right half dark blue.
  std::string ppm = "P6\n64 32\n255\n";
  for (int y = 0; y < 32; y++)
    for (int xx = 0; xx < 64; xx++) ppm += xx < 32 ? std::string("\xF0\x80\x10", 3) : std::string("\x10\x20\x90", 3);
  writeFile(hostPath("two.ppm"), ppm);
  ASSERT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("two.ppm")}, hostPath("two.jpg")), 0);
  ASSERT_EQ(install(readFile(hostPath("two.jpg"))), 0);

  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  auto near = [&](int px, int py, int r, int g, int b) {
    XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    int pr = static_cast<int>((p >> 16) & 0xFF), pg = static_cast<int>((p >> 8) & 0xFF),
        pb = static_cast<int>(p & 0xFF);
    return std::abs(pr - r) <= 12 && std::abs(pg - g) <= 12 && std::abs(pb - b) <= 12;
  };
  EXPECT_TRUE(near(40, 50, 0xF0, 0x80, 0x10));
  EXPECT_TRUE(near(160, 50, 0x10, 0x20, 0x90));
  XCloseDisplay(dpy);
}

// The colour of the root window's pixel (x, y) as 0xRRGGBB.
uint32_t rootPixel(Display *dpy, int x, int y) {
  XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xFFFFFFFF;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return static_cast<uint32_t>(p & 0xFFFFFF);
}

bool closeTo(uint32_t a, uint32_t b, int tolerance = 28) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

const uint32_t kRed = 0xE02020, kGreen = 0x20C020, kBlue = 0x2020E0, kYellow = 0xE0E020;
const uint32_t kQuadrants[4] = {kRed, kGreen, kBlue, kYellow};

// A photograph with an EXIF orientation is shown upright in every fit and in both colour
// modes: the quadrants of
// a square picture (red, green over blue, yellow as stored) are where the tag puts them,
// on the root window of a 200 x 100 screen.
TEST_F(InstallPictureTest, PhotographsAreShownUprightInEveryFit) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(200, 100));
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  setenv("DISPLAY", x.display().c_str(), 1);
  writeFile(hostPath("q.ppm"), makeQuadrantPpm(64, 64, kQuadrants));
  ASSERT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("q.ppm")}, hostPath("q.jpg")), 0);
  std::string plain = readFile(hostPath("q.jpg"));
  // The upright quadrants (top left, top right, bottom left, bottom right) for each tag.
  const struct {
    int orientation;
    uint32_t upright[4];
  } tags[] = {
      {1, {kRed, kGreen, kBlue, kYellow}}, {2, {kGreen, kRed, kYellow, kBlue}}, {3, {kYellow, kBlue, kGreen, kRed}},
      {4, {kBlue, kYellow, kRed, kGreen}}, {5, {kRed, kBlue, kGreen, kYellow}}, {6, {kBlue, kRed, kYellow, kGreen}},
      {7, {kYellow, kGreen, kBlue, kRed}}, {8, {kGreen, kYellow, kRed, kBlue}},
  };
  // Where each fit shows the middle of each quadrant of the 64 x 64 picture.
  const struct {
    WpsFit fit;
    int at[4][2];
  } fits[] = {
      {WPS_FIT_FILL, {{50, 25}, {150, 25}, {50, 75}, {150, 75}}},
      {WPS_FIT_STRETCH, {{50, 25}, {150, 25}, {50, 75}, {150, 75}}},
      {WPS_FIT_FIT, {{75, 25}, {125, 25}, {75, 75}, {125, 75}}},
      {WPS_FIT_CENTER, {{84, 34}, {116, 34}, {84, 66}, {116, 66}}},
      {WPS_FIT_TILE, {{16, 16}, {48, 16}, {16, 48}, {48, 48}}},
  };
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  for (const char *colours : {"256", "full"}) {
  Write_Config("BackgroundColours", colours, CONFIGFILE);
  for (const auto &f : fits) {
    WpsSetBackgroundFit(f.fit);
    for (const auto &t : tags) {
      SCOPED_TRACE(std::string(colours) + " " + WpsFitName(f.fit) + " orientation " + std::to_string(t.orientation));
      ASSERT_EQ(install(withExifOrientation(plain, t.orientation, t.orientation % 2 == 0)), 0);
      for (int q = 0; q < 4; q++)
        EXPECT_TRUE(closeTo(rootPixel(dpy, f.at[q][0], f.at[q][1]), t.upright[q]))
            << "quadrant " << q << ": " << std::hex << rootPixel(dpy, f.at[q][0], f.at[q][1]);
    }
  }
  }
  WpsSetBackgroundFit(WPS_FIT_FILL);
  XCloseDisplay(dpy);
}

// The 8-bit bitmap of a turned photograph is the upright picture: width and height
// exchanged for the tags that turn it a quarter; a picture without the tag converts as
// before, byte for byte as djpeg does.
TEST_F(InstallPictureTest, TheBitmapOfATurnedPhotographIsUpright) {
  setenv("ZORVIK_DESKTOP", "none", 1);
  writeFile(hostPath("wide.ppm"), makeQuadrantPpm(60, 20, kQuadrants));
  ASSERT_EQ(runProgram({"cjpeg", hostPath("wide.ppm")}, hostPath("wide.jpg")), 0);
  std::string plain = readFile(hostPath("wide.jpg"));
  ASSERT_EQ(runProgram({"djpeg", "-bmp", "-colors", "256", "-nosmooth", hostPath("wide.jpg")}, hostPath("dj.bmp")), 0);
  auto le32 = [](const std::string &b, size_t at) {
    return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
           (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
  };
  for (int o = 1; o <= 8; o++) {
    SCOPED_TRACE(o);
    EXPECT_EQ(install(withExifOrientation(plain, o)), INSTALL_FILEONLY);
    std::string bmp = readFile(hostOf(std::string(infile).substr(10)));
    ASSERT_GT(bmp.size(), 1078u);
    bool quarter = o >= 5;
    EXPECT_EQ(le32(bmp, 18), quarter ? 20u : 60u);
    EXPECT_EQ(le32(bmp, 22), quarter ? 60u : 20u);
    EXPECT_EQ(le32(bmp, 2), bmp.size());
  }
  EXPECT_EQ(install(plain), INSTALL_FILEONLY);
  EXPECT_EQ(readFile(hostOf(std::string(infile).substr(10))), readFile(hostPath("dj.bmp")));
}

// Bad input: an EXIF block whose segment claims more bytes than the file has ends with
// the desktop not taking the file (a line in the activity list) and the root as it was;
// a directory that claims more entries than its block holds is not read, the picture
// shown as stored.
TEST_F(InstallPictureTest, ALyingExifBlockLeavesTheDesktopAsItWas) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(200, 100));
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  setenv("DISPLAY", x.display().c_str(), 1);
  WpsSetBackgroundFit(WPS_FIT_STRETCH);
  writeFile(hostPath("q.ppm"), makeQuadrantPpm(64, 64, kQuadrants));
  ASSERT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("q.ppm")}, hostPath("q.jpg")), 0);
  std::string plain = readFile(hostPath("q.jpg"));
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const int at[4][2] = {{50, 25}, {150, 25}, {50, 75}, {150, 75}};
  ASSERT_EQ(install(withExifOrientation(plain, 3)), 0);
  const uint32_t turned[4] = {kYellow, kBlue, kGreen, kRed};
  for (int q = 0; q < 4; q++) EXPECT_TRUE(closeTo(rootPixel(dpy, at[q][0], at[q][1]), turned[q]));
  EXPECT_EQ(install(withExifOrientation(plain, 6, false, 60000)), INSTALL_FILEONLY);
  for (int q = 0; q < 4; q++) EXPECT_TRUE(closeTo(rootPixel(dpy, at[q][0], at[q][1]), turned[q])) << q;
  for (bool big : {false, true}) {
    EXPECT_EQ(install(withExifOrientation(plain, 6, big, -1)), 0);
    for (int q = 0; q < 4; q++) EXPECT_TRUE(closeTo(rootPixel(dpy, at[q][0], at[q][1]), kQuadrants[q])) << q;
  }
  WpsSetBackgroundFit(WPS_FIT_FILL);
  XCloseDisplay(dpy);
}

// In full colour the fetched JPEG itself is kept under the alternating names and handed
// to the desktop; no bitmap is written. 256 colours keeps the bitmap path, and the JPEG
// the desktop no longer uses goes.
TEST_F(InstallPictureTest, FullColourHandsTheDesktopTheJpegItself) {
  Write_Config("BackgroundColours", "full", CONFIGFILE);
  const char *expected[] = {"Backgrou.jpg", "Aackgrou.jpg", "Backgrou.jpg"};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(install(jpeg), 0);
    EXPECT_EQ(std::string(infile), std::string("C:\\Zorvik\\") + expected[i]);
    EXPECT_EQ(readFile(data + expected[i]), jpeg);
    EXPECT_FALSE(fileExists(data + "import.bin"));
    EXPECT_EQ(setterCalls().back(), hostOf(expected[i]));
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(data))
      if (e.path().extension() != ".log") files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{expected[i]});
  }
  // A file that is not a JPEG goes in unchanged under the bitmap's names, as before.
  std::string bmp = "BM" + std::string(100, '\x11');
  ASSERT_EQ(install(bmp), 0);
  EXPECT_EQ(readFile(data + "Backgrou.bmp"), bmp);
  Write_Config("BackgroundColours", "256", CONFIGFILE);
  ASSERT_EQ(install(jpeg), 0);
  EXPECT_EQ(std::string(infile), "C:\\Zorvik\\Aackgrou.bmp");
  EXPECT_FALSE(fileExists(data + "Backgrou.jpg") || fileExists(data + "Aackgrou.jpg"));
  Write_Config("BackgroundColours", "full", CONFIGFILE);
  ASSERT_EQ(install(jpeg), 0);
  EXPECT_FALSE(fileExists(data + "Aackgrou.bmp"));
}

// The key's values, and its default: full colour, except on a plain X11 root of 8 bits.
TEST_F(InstallPictureTest, BackgroundColoursAndItsDefault) {
  xh::Xvfb deep, shallow;
  ASSERT_TRUE(deep.start(64, 32));
  ASSERT_TRUE(shallow.start(64, 32, 8));
  const struct {
    const char *value;  // nullptr: no key
    xh::Xvfb *screen;
    const char *desktop;
    const char *kept;
  } cases[] = {
      {nullptr, &deep, "x11", "Backgrou.jpg"},     {nullptr, &shallow, "x11", "Backgrou.bmp"},
      {nullptr, &shallow, "command", "Backgrou.jpg"}, {"full", &deep, "x11", "Backgrou.jpg"},
      {"256", &deep, "x11", "Backgrou.bmp"},       {" FULL ", &deep, "x11", "Backgrou.jpg"},
      {"millions", &deep, "x11", "Backgrou.jpg"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(none)") + " " + c.desktop);
    for (const char *name : {"Backgrou.jpg", "Backgrou.bmp"}) unlink((data + name).c_str());
    FILE *cfg = fopen(CONFIGFILE, "wb");
    ASSERT_NE(cfg, nullptr);
    if (c.value) fprintf(cfg, "BackgroundColours=%s\r\n", c.value);
    fclose(cfg);
    setenv("ZORVIK_DESKTOP", c.desktop, 1);
    setenv("DISPLAY", c.screen->display().c_str(), 1);
    install(jpeg);
    EXPECT_TRUE(fileExists(data + c.kept));
  }
}

// The root window shows the picture in full colour: a smooth gradient keeps far more
// colours than the 256 of the bitmap.
TEST_F(InstallPictureTest, TheRootWindowShowsFullColour) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(256, 64));
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  setenv("DISPLAY", x.display().c_str(), 1);
  writeFile(hostPath("g.ppm"), makePpm(256, 64, 3));  // the screen's size: no scaling
  ASSERT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("g.ppm")}, hostPath("g.jpg")), 0);
  std::string gradient = readFile(hostPath("g.jpg"));
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  for (const char *colours : {"256", "full"}) {
    SCOPED_TRACE(colours);
    Write_Config("BackgroundColours", colours, CONFIGFILE);
    ASSERT_EQ(install(gradient), 0);
    XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 256, 64, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    std::set<unsigned long> seen;
    for (int y = 0; y < 64; y++)
      for (int xx = 0; xx < 256; xx++) seen.insert(XGetPixel(img, xx, y) & 0xFFFFFF);
    XDestroyImage(img);
    if (std::string(colours) == "full") EXPECT_GT(seen.size(), 2000u);
    else EXPECT_LE(seen.size(), 256u);
  }
  XCloseDisplay(dpy);
}

// Bad input in full colour: a cut JPEG and an EXIF block whose segment runs past the end
// of the file each end with a line, the desktop not called, the root and the kept
// picture as they were.
TEST_F(InstallPictureTest, FullColourRefusesAJpegThatIsNotWhole) {
  xh::Xvfb x;
  ASSERT_TRUE(x.start(200, 100));
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  setenv("DISPLAY", x.display().c_str(), 1);
  Write_Config("BackgroundColours", "full", CONFIGFILE);
  WpsSetBackgroundFit(WPS_FIT_STRETCH);
  writeFile(hostPath("q.ppm"), makeQuadrantPpm(64, 64, kQuadrants));
  ASSERT_EQ(runProgram({"cjpeg", "-quality", "95", hostPath("q.ppm")}, hostPath("q.jpg")), 0);
  std::string good = readFile(hostPath("q.jpg"));
  ASSERT_EQ(install(good), 0);
  Display *dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const int at[4][2] = {{50, 25}, {150, 25}, {50, 75}, {150, 75}};
  const std::string bad[] = {good.substr(0, good.size() * 2 / 3), withExifOrientation(good, 6, false, 60000)};
  for (const auto &b : bad) {
    actlogLines.clear();
    EXPECT_EQ(install(withExifOrientation(b, 3)), INSTALL_NOTWHOLE);
    EXPECT_EQ(actlogLines.size(), 1u);
    for (int q = 0; q < 4; q++) EXPECT_TRUE(closeTo(rootPixel(dpy, at[q][0], at[q][1]), kQuadrants[q])) << q;
    EXPECT_EQ(readFile(data + "Backgrou.jpg"), good);
    EXPECT_FALSE(fileExists(data + "import.bin"));
  }
  EXPECT_EQ(actlogLines.at(0), "The new background picture is not a whole JPEG file (cut short or damaged): the "
                               "desktop keeps the picture it has.");
  WpsSetBackgroundFit(WPS_FIT_FILL);
  XCloseDisplay(dpy);
}

// The width of a complete 8-bit bitmap as the conversion writes it, or -1 for anything
// else (a torn file among it).
long completeBitmapWidth(const std::string &bmp) {
  auto le32 = [&](size_t at) {
    return (long)((uint32_t)(unsigned char)bmp[at] | (uint32_t)(unsigned char)bmp[at + 1] << 8 |
                  (uint32_t)(unsigned char)bmp[at + 2] << 16 | (uint32_t)(unsigned char)bmp[at + 3] << 24);
  };
  if (bmp.size() < 1078 || bmp[0] != 'B' || bmp[1] != 'M' || le32(2) != (long)bmp.size()) return -1;
  long width = le32(18), height = le32(22);
  if (le32(10) != 1078 || width <= 0 || height <= 0) return -1;
  return 1078 + (width + 3) / 4 * 4 * height == (long)bmp.size() ? width : -1;
}

// An installation killed at any moment (SIGKILL, 60 times) never leaves a torn bitmap
// under either name, and the picture of the last installation that returned stays
// until the next one has put its own in place.
TEST_F(InstallPictureTest, KilledInstallerNeverLeavesATornPicture) {
  KillFolder folder;
  ASSERT_FALSE(folder.path.empty());
  driveC = folder.path + "/drive_c";
  setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
  data = driveC + "/Zorvik/";
  std::filesystem::create_directories(data);
  setenv("ZORVIK_DESKTOP", "none", 1);  // no desktop program started on every installation
  // Pictures told apart by their widths.
  const int kinds = 5;
  std::vector<std::string> pictures;
  for (int k = 0; k < kinds; k++) {
    std::string ppm = hostPath("pic" + std::to_string(k) + ".ppm"), jpg = hostPath("pic" + std::to_string(k) + ".jpg");
    writeFile(ppm, makePpm(60 + k, 40, k));
    ASSERT_EQ(runProgram({"cjpeg", ppm}, jpg), 0);
    pictures.push_back(readFile(jpg));
  }
  auto widthOf = [](long n) { return 60 + n % kinds; };
  std::mt19937 gen = killRandom();
  std::uniform_real_distribution<double> later(0, 2);
  long next = 0, last = -1;
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    KillRound r = killDuringWrites(next, later(gen), [&](long n) {
      writeFile(data + "import.bin", pictures[n % kinds]);
      char name[200];
      strcopy(name, sizeof name, "C:\\Zorvik\\import.bin");
      LONG rc = installpicturefile(kBackground, name, 0);
      return rc == 0 || rc == INSTALL_FILEONLY;
    });
    ASSERT_TRUE(r.killed) << "status " << r.status;
    if (!r.done.empty()) last = r.done.back();
    long inflight = r.done.empty() ? next : r.done.back() + 1;
    std::vector<long> widths;
    for (const char *name : {"Backgrou.bmp", "Aackgrou.bmp"}) {
      if (!fileExists(data + name)) continue;
      long w = completeBitmapWidth(readFile(data + name));
      ASSERT_NE(w, -1) << name << " is torn";
      widths.push_back(w);
    }
    if (last >= 0) {
      bool kept = false;
      for (long w : widths) kept = kept || w == widthOf(last) || w == widthOf(inflight);
      EXPECT_TRUE(kept) << "the last installed picture is gone";
    }
    next = inflight + 1;
  }
  EXPECT_GE(last, 60);
}

// One picture per monitor on KDE Plasma, whose shell does not load a path it has
// already: each trigger hands the shell's script the other name, and the pictures shown
// before go once the script has run. While the desktop refuses, the shown ones stay,
// and the next trigger again hands over a name the desktop does not show.
TEST_F(InstallPictureTest, EachMonitorsPictureAlternatesItsNameAndTheShownOneGoesOnceReplaced) {
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  // Plasma's programs: each records what it is given (dbus-send the script), and fails
  // while SETTER_STATUS says so.
  std::string bin = hostPath("bin");
  mkdir(bin.c_str(), 0755);
  writeFile(bin + "/dbus-send",
            "#!/bin/sh\nfor a; do case \"$a\" in string:*) printf '%s\\n' \"${a#string:}\" >> \"$SETTER_LOG\";; "
            "esac; done\nexit ${SETTER_STATUS:-0}\n");
  writeFile(bin + "/plasma-apply-wallpaperimage", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$SETTER_LOG\"\n"
                                                  "exit ${SETTER_STATUS:-0}\n");
  for (const char *p : {"/dbus-send", "/plasma-apply-wallpaperimage"}) chmod((bin + p).c_str(), 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  std::vector<WpsMonitor> monitors{{"DP-1", {0, 0, 40, 30}}, {"HDMI-1", {40, 0, 30, 40}}};
  auto trigger = [&] {
    std::remove(hostPath("setter.log").c_str());
    for (const WpsMonitor &m : monitors) {
      writeFile(data + "import.bin", jpeg);
      EXPECT_EQ(convertmonitorpicture("C:\\Zorvik\\import.bin", m), 0);
    }
    return installmonitorpictures(monitors);
  };
  auto kept = [&] {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(data)) {
      std::string n = e.path().filename().string();
      if (n.rfind("Mon-", 0) == 0 || n.rfind("Aon-", 0) == 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  auto handed = [&](const char *prefix) {
    std::string script = readFile(hostPath("setter.log"));
    return script.find(std::string("/") + prefix + "DP-1.bmp\"") != std::string::npos &&
           script.find(std::string("/") + prefix + "HDMI-1.bmp\"") != std::string::npos;
  };
  struct Round {
    bool refused;
    const char *handed;  // the names' start in the script
    std::vector<std::string> kept;
  } rounds[] = {
      {false, "Mon-", {"Mon-DP-1.bmp", "Mon-HDMI-1.bmp"}},
      {false, "Aon-", {"Aon-DP-1.bmp", "Aon-HDMI-1.bmp"}},
      {true, "Mon-", {"Aon-DP-1.bmp", "Aon-HDMI-1.bmp", "Mon-DP-1.bmp", "Mon-HDMI-1.bmp"}},
      // The desktop still shows the Aon- pictures: the new ones take the Mon- names again.
      {false, "Mon-", {"Mon-DP-1.bmp", "Mon-HDMI-1.bmp"}},
      {false, "Aon-", {"Aon-DP-1.bmp", "Aon-HDMI-1.bmp"}},
  };
  int n = 0;
  for (const Round &r : rounds) {
    SCOPED_TRACE(n++);
    if (r.refused) setenv("SETTER_STATUS", "1", 1);
    else unsetenv("SETTER_STATUS");
    EXPECT_EQ(trigger(), r.refused ? INSTALL_FILEONLY : 0);
    EXPECT_TRUE(handed(r.handed)) << readFile(hostPath("setter.log"));
    EXPECT_EQ(kept(), r.kept);
    EXPECT_EQ(monitorpicture(monitors[0]), std::string("C:\\Zorvik\\") + r.handed + "DP-1.bmp");
  }
  setenv("PATH", path.c_str(), 1);
}

// On a Wayland compositor that no desktop names, each monitor's picture goes to a swaybg
// of its own (the stand-in records its arguments): the names alternate, the pictures
// shown before go once the new swaybg instances run, a swaybg that does not start
// leaves everything as it was with one line that says why, and a change of outputs lays
// the kept pictures out on the outputs there are now.
TEST_F(InstallPictureTest, OnAWaylandCompositorEachMonitorGetsASwaybgAndTheOldOnesGoAfter) {
  unsetenv("ZORVIK_BACKGROUND_COMMAND");
  Write_Config("BackgroundColours", "full", CONFIGFILE);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string bin = hostPath("bin");
  mkdir(bin.c_str(), 0755);
  for (const char *n : {"/swaybg", "/wlr-randr"})
    symlink((std::string(ZORVIK_WAYLAND_STANDINS) + n).c_str(), (bin + n).c_str());
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  setenv("FAKE_LOG", hostPath("calls.log").c_str(), 1);
  setenv("FAKE_SWAYBG_LOG", hostPath("swaybg.log").c_str(), 1);
  setenv("FAKE_RANDR", hostPath("randr.txt").c_str(), 1);
  setenv("FAKE_OUTPUTS", "DP-1 HDMI-A-1 DP-2", 1);
  const std::string two =
      "DP-1 \"One\"\n  Enabled: yes\n  Modes:\n    40x30 px (current)\n  Position: 0,0\n"
      "HDMI-A-1 \"Two\"\n  Enabled: yes\n  Modes:\n    30x40 px (current)\n  Position: 40,0\n";
  writeFile(hostPath("randr.txt"), two);
  std::vector<WpsMonitor> monitors = WpsMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  // The swaybg started so far: the picture each was given, by output.
  auto started = [&] {
    std::vector<std::string> out;
    std::string log = readFile(hostPath("swaybg.log"));
    for (size_t s = 0, e; (e = log.find('\n', s)) != std::string::npos; s = e + 1) {
      std::string l = log.substr(s, e - s);
      size_t o = l.find(" -o "), i = l.find(" -i "), m = l.find(" -m ");
      if (l.rfind("start ", 0) != 0 || o == std::string::npos || i == std::string::npos || m == std::string::npos)
        continue;
      std::string pic = l.substr(i + 4, m - i - 4);
      out.push_back(l.substr(o + 4, i - o - 4) + " " + pic.substr(pic.rfind('/') + 1));
    }
    return out;
  };
  auto trigger = [&] {
    for (const WpsMonitor &m : monitors) {
      writeFile(data + "import.bin", jpeg);
      EXPECT_EQ(convertmonitorpicture("C:\\Zorvik\\import.bin", m), 0);
    }
    return installmonitorpictures(monitors);
  };
  EXPECT_EQ(trigger(), 0);
  EXPECT_EQ(started(), (std::vector<std::string>{"DP-1 Mon-DP-1.jpg", "HDMI-A-1 Mon-HDMI-A-1.jpg"}));
  EXPECT_EQ(trigger(), 0);
  EXPECT_FALSE(fileExists(data + "Mon-DP-1.jpg"));
  EXPECT_TRUE(fileExists(data + "Aon-DP-1.jpg"));
  EXPECT_EQ(started().size(), 4u);
  EXPECT_EQ(started()[3], "HDMI-A-1 Aon-HDMI-A-1.jpg");
  std::string shown = readFile(data + "swaybg.pid");

  // The second output's swaybg does not start: both names stay, the swaybg instances
  // shown stay, and the line comes once a run.
  actlogLines.clear();
  setenv("FAKE_SWAYBG_FAIL", hostOf("").append("/Mon-HDMI-A-1.jpg").c_str(), 1);
  EXPECT_EQ(trigger(), INSTALL_FILEONLY);
  EXPECT_EQ(trigger(), INSTALL_FILEONLY);
  EXPECT_TRUE(fileExists(data + "Aon-HDMI-A-1.jpg"));
  EXPECT_TRUE(fileExists(data + "Mon-HDMI-A-1.jpg"));
  EXPECT_EQ(readFile(data + "swaybg.pid"), shown);
  EXPECT_EQ(actlogLines, (std::vector<std::string>{"swaybg did not show the background picture on output HDMI-A-1: "
                                                   "it ended: Missing a required Wayland interface."}));
  unsetenv("FAKE_SWAYBG_FAIL");

  // A third output: the kept pictures on all three, without a fetch.
  actlogLines.clear();
  writeFile(hostPath("randr.txt"),
            two + "DP-2 \"Three\"\n  Enabled: yes\n  Modes:\n    20x20 px (current)\n  Position: 70,0\n");
  size_t before = started().size();
  relayoutbackground();
  std::vector<std::string> now = started();
  ASSERT_EQ(now.size(), before + 3);
  EXPECT_EQ(now[before + 2].rfind("DP-2 ", 0), 0u) << now[before + 2];
  EXPECT_EQ(actlogLines, (std::vector<std::string>{"The monitors changed: the background pictures were laid out again."}));

  // The stand-ins still running end with the test.
  std::string pids = readFile(data + "swaybg.pid");
  for (size_t s = 0, e; (e = pids.find('\n', s)) != std::string::npos; s = e + 1) {
    pid_t pid = static_cast<pid_t>(atoi(pids.c_str() + s));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  for (const char *v : {"WAYLAND_DISPLAY", "FAKE_LOG", "FAKE_SWAYBG_LOG", "FAKE_RANDR", "FAKE_OUTPUTS"}) unsetenv(v);
  setenv("PATH", path.c_str(), 1);
}

}  // namespace

namespace {

// BackgroundLockScreen: on KDE Plasma the lock screen's own picture is the one the
// desktop took, written with kwriteconfig6 or kwriteconfig5 (whichever is there); the
// other desktops' lock screens show the desktop's picture, which one line says once.
// A failing or missing kwriteconfig is told once, and the desktop keeps the picture.
TEST_F(InstallPictureTest, TheLockScreenGetsTheDesktopsPicture) {
  std::string bin = hostPath("kbin");
  mkdir(bin.c_str(), 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  // Each records its name and arguments, and fails while KWRITE_STATUS says so.
  const char script[] = "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a; do printf '|%s' \"$a\"; done; "
                        "printf '\\n'; } >> \"$KWRITE_LOG\"\nexit ${KWRITE_STATUS:-0}\n";
  setenv("KWRITE_LOG", hostPath("kwrite.log").c_str(), 1);
  auto calls = [&] {
    std::vector<std::string> out;
    std::string log = readFile(hostPath("kwrite.log"));
    for (size_t s = 0, e; (e = log.find('\n', s)) != std::string::npos; s = e + 1) out.push_back(log.substr(s, e - s));
    return out;
  };
  const std::string group = "|--file|kscreenlockerrc|--group|Greeter|--group|Wallpaper|--group|org.kde.image|"
                            "--group|General|--key|Image|file://";
  struct Case {
    const char *what;
    const char *key;       // BackgroundLockScreen, nullptr for missing
    const char *desktop;   // XDG_CURRENT_DESKTOP
    std::vector<const char *> programs;
    const char *status;    // KWRITE_STATUS
    const char *program;   // the one called, nullptr for none
    const char *line;      // the line said once over two pictures, nullptr for none
  } cases[] = {
      {"missing", nullptr, "KDE", {"kwriteconfig6", "kwriteconfig5"}, "0", nullptr, nullptr},
      {"0", "0", "KDE", {"kwriteconfig6", "kwriteconfig5"}, "0", nullptr, nullptr},
      {"KDE, both", "1", "KDE", {"kwriteconfig6", "kwriteconfig5"}, "0", "kwriteconfig6", nullptr},
      {"KDE, none", "1", "KDE", {}, "0", nullptr, "neither kwriteconfig6 nor kwriteconfig5 is installed"},
      {"KDE, 5 only", " 1 ", "KDE", {"kwriteconfig5"}, "0", "kwriteconfig5", nullptr},
      // A lock screen set again since: the next failure is told again.
      {"KDE, refused", "1", "KDE", {"kwriteconfig5"}, "1", "kwriteconfig5", "(kwriteconfig failed)"},
      {"GNOME", "1", "GNOME", {"kwriteconfig6", "kwriteconfig5"}, "0", nullptr, "shows the desktop's own picture"},
      {"XFCE: said once a run, not again", "1", "XFCE", {"kwriteconfig6"}, "0", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(bin);
    mkdir(bin.c_str(), 0755);
    for (const char *p : c.programs) {
      writeFile(bin + "/" + p, script);
      chmod((bin + "/" + p).c_str(), 0755);
    }
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
    setenv("KWRITE_STATUS", c.status, 1);
    if (c.key) Write_Config("BackgroundLockScreen", c.key, CONFIGFILE);
    std::remove(hostPath("kwrite.log").c_str());
    actlogLines.clear();
    std::vector<std::string> want;
    for (int round = 0; round < 2; round++) {
      ASSERT_EQ(install(jpeg), 0);  // the desktop took it whatever the lock screen does
      std::string shown = setterCalls().back();
      if (c.program) want.push_back(c.program + group + shown);
    }
    EXPECT_EQ(calls(), want);
    size_t lines = 0;
    for (const std::string &l : actlogLines) lines += l.find("BackgroundLockScreen") != std::string::npos;
    EXPECT_EQ(lines, c.line ? 1u : 0u);
    if (c.line) {
      ASSERT_FALSE(actlogLines.empty());
      EXPECT_EQ(actlogLines[0].rfind("BackgroundLockScreen: ", 0), 0u) << actlogLines[0];
      EXPECT_NE(actlogLines[0].find(c.line), std::string::npos) << actlogLines[0];
    }
  }
  // One picture per monitor: the lock screen gets the first monitor's.
  Write_Config("BackgroundLockScreen", "1", CONFIGFILE);
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  setenv("KWRITE_STATUS", "0", 1);
  writeFile(bin + "/kwriteconfig6", script);
  chmod((bin + "/kwriteconfig6").c_str(), 0755);
  std::remove(hostPath("kwrite.log").c_str());
  std::vector<WpsMonitor> monitors{{"DP-1", {0, 0, 40, 30}}, {"HDMI-1", {40, 0, 30, 40}}};
  for (const WpsMonitor &m : monitors) {
    writeFile(data + "import.bin", jpeg);
    ASSERT_EQ(convertmonitorpicture("C:\\Zorvik\\import.bin", m), 0);
  }
  ASSERT_EQ(installmonitorpictures(monitors), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"kwriteconfig6" + group + hostOf("Mon-DP-1.bmp")});
  setenv("PATH", path.c_str(), 1);
}

}  // namespace

namespace {

// A picture for each scheme on each monitor: the desktop gets the scheme's, a change of
// scheme shows the other kept set without fetching (one line), and pictures installed
// without a dark set make the light ones serve both (the dark ones go).
TEST_F(InstallPictureTest, EachMonitorKeepsAPictureForEachScheme) {
  Write_Config("BackgroundColours", "full", CONFIGFILE);
  std::string ppm = hostPath("dark.ppm");
  writeFile(ppm, makePpm(40, 30, 99));
  ASSERT_EQ(runProgram({"cjpeg", ppm}, hostPath("dark.jpg")), 0);
  std::string darkJpeg = readFile(hostPath("dark.jpg"));
  ASSERT_NE(darkJpeg, jpeg);
  // The monitors come from the screen (the command's %f for each).
  xh::Xvfb x;
  ASSERT_TRUE(x.start(200, 100));
  setenv("DISPLAY", x.display().c_str(), 1);
  Write_Config("BackgroundPerMonitor", "1", CONFIGFILE);
  std::vector<WpsMonitor> monitors = WpsMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  const std::string mon = monitors[0].name;
  for (bool dark : {false, true}) {
    for (const WpsMonitor &m : monitors) {
      writeFile(data + "import.bin", dark ? darkJpeg : jpeg);
      ASSERT_EQ(convertmonitorpicture("C:\\Zorvik\\import.bin", m, dark), 0);
    }
  }
  auto lastShown = [&] {
    std::vector<std::string> c = setterCalls();
    if (c.empty()) return std::string("nothing");
    return readFile(c.back()) == jpeg ? std::string("light") : readFile(c.back()) == darkJpeg ? "dark" : c.back();
  };
  const std::string light = "light", dark = "dark";
  ASSERT_EQ(installmonitorpictures(monitors, true), 0);
  EXPECT_EQ(lastShown(), light);
  EXPECT_EQ(setterCalls()[0], hostOf("Mon-" + mon + ".jpg"));
  const char *toDark = "The desktop turned dark: the background picture kept for a dark desktop is shown.";
  const char *toLight = "The desktop turned light: the background picture kept for a light desktop is shown.";
  struct Step {
    bool dark;
    size_t calls;  // the setter's calls afterwards
    std::string shown;
    const char *line;
  } steps[] = {
      {true, 2, dark, toDark}, {true, 2, dark, nullptr}, {false, 3, light, toLight}, {true, 4, dark, toDark}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.calls);
    actlogLines.clear();
    backgroundscheme(s.dark, true);
    EXPECT_EQ(darkscheme(), s.dark);
    EXPECT_EQ(setterCalls().size(), s.calls);
    EXPECT_EQ(lastShown(), s.shown);
    EXPECT_EQ(actlogLines, s.line ? std::vector<std::string>{s.line} : std::vector<std::string>{});
  }
  EXPECT_EQ(setterCalls().back(), hostOf("Dark-Mon-" + mon + ".jpg"));
  // Light pictures alone: shown in the dark scheme too; the dark ones go.
  for (const WpsMonitor &m : monitors) {
    writeFile(data + "import.bin", jpeg);
    ASSERT_EQ(convertmonitorpicture("C:\\Zorvik\\import.bin", m), 0);
  }
  ASSERT_EQ(installmonitorpictures(monitors), 0);
  EXPECT_EQ(lastShown(), light);
  EXPECT_FALSE(fileExists(data + "Dark-Mon-" + mon + ".jpg"));
  EXPECT_FALSE(fileExists(data + "Aark-Mon-" + mon + ".jpg"));
  size_t calls = setterCalls().size();
  actlogLines.clear();
  backgroundscheme(false, true);
  backgroundscheme(true, true);
  EXPECT_EQ(setterCalls().size(), calls);  // nothing kept for a dark desktop: nothing to change
  EXPECT_EQ(actlogLines, std::vector<std::string>{});
  backgroundscheme(false, false);
}

}  // namespace
