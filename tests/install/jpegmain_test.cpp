// The conversion against libjpeg-turbo's own djpeg, byte for byte, and its
// behaviour on bad input.
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/jpegmain.h"
#include "tests/support/jpegtools.h"
#include "tests/support/testenv.h"

namespace {

// Joins four bytes with the lowest first, as BMP headers store numbers: 36 04 00 00 gives 0x36 +
// (0x04 << 8) = 54 + 1024 = 1078. Each char passes through unsigned char first, because a signed
// byte from 0x80 up would otherwise be sign-extended and fill the higher bytes with ones. The
// index is not checked, so off + 3 must lie inside the string.
uint32_t le32(const std::string &s, size_t off) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[off])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[off + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[off + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[off + 3])) << 24;
}

// Calls the converter in this process, the way a program calls main. The argv pointers borrow the
// characters of args, which is taken by value and so outlives the call.
long convert(std::vector<std::string> args) {
  std::vector<const char *> argv;
  for (const auto &a : args) argv.push_back(a.c_str());
  argv.push_back("");  // the caller's vector ends with an empty string
  // The count leaves out the closing empty string, so argv holds one entry more than the converter
  // is told of.
  return jpegmain(static_cast<int>(args.size()), argv.data());
}

// Two views of one folder meet here: the host's tools and the file helpers get full paths from
// hostPath("cwd/..."), while jpegmain gets bare names that must resolve to the same place. A name
// passed to convert is therefore read back through hostPath.
class JpegMainTest : public ZorvikTest {
 protected:
  // Makes a JPEG in the current folder with cjpeg from a synthetic picture.
  std::string cjpeg(const std::string &name, int w, int h, std::vector<std::string> opts) {
    std::string ppm = hostPath("cwd/" + name + ".ppm");
    // The last argument depends on the size alone (97 x 61 gives 97 * 31 + 61 = 3068), so a
    // picture of a given size is requested the same way in every run.
    writeFile(ppm, makePpm(w, h, static_cast<unsigned>(w * 31 + h)));
    std::vector<std::string> args{"cjpeg"};
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back(ppm);
    // cjpeg writes the JPEG to its standard output, which goes to the named file. The check is
    // EXPECT because ASSERT needs a function returning void, so a failed cjpeg is reported and the
    // name is still returned.
    EXPECT_EQ(runProgram(args, hostPath("cwd/" + name)), 0) << name;
    return name;
  }

  // The synthetic corpus: every kind of stream the decoder must handle.
  std::vector<std::string> makeCorpus() {
    // Several tests call this only for the files it leaves behind. Order counts further down:
    // density2.jpg is patched from colour.jpg and truncated.jpg is cut from progressive.jpg, so
    // both sources must be written first.
    std::vector<std::string> files;
    files.push_back(cjpeg("colour.jpg", 97, 61, {"-quality", "85"}));
    files.push_back(cjpeg("grey.jpg", 64, 40, {"-grayscale"}));
    files.push_back(cjpeg("progressive.jpg", 120, 80, {"-progressive"}));
    files.push_back(cjpeg("restart.jpg", 70, 50, {"-restart", "1B"}));
    // At one pixel wide an 8-bit row holds one picture byte and three padding bytes, the largest
    // share of padding a row can have.
    files.push_back(cjpeg("width1.jpg", 1, 23, {}));
    files.push_back(cjpeg("oddwidth.jpg", 33, 17, {}));
    files.push_back(cjpeg("sample444.jpg", 41, 29, {"-sample", "1x1"}));
    files.push_back(cjpeg("sample422.jpg", 45, 31, {"-sample", "2x1"}));
    files.push_back(cjpeg("arithmetic.jpg", 50, 34, {"-arithmetic"}));
    files.push_back(cjpeg("restartrows.jpg", 64, 48, {"-restart", "1", "-optimize"}));
    // Density in dots per centimetre: patch the JFIF header's unit and densities.
    std::string d = readFile(hostPath("cwd/colour.jpg"));
    // Guards the fixed offsets patched below: two bytes of start marker, two of segment marker and
    // two of length put the name at 6, which places the unit at 13 and the densities at 14 and 16.
    EXPECT_EQ(d.substr(6, 4), "JFIF");
    d[13] = 2;
    // JPEG stores these numbers with the high byte first, hence the 0 before 47. BMP counts per
    // metre, so the layout test expects 47 * 100 = 4700 from this file.
    d[14] = 0, d[15] = 47;  // 47 dots/cm horizontally
    d[16] = 0, d[17] = 38;  // 38 dots/cm vertically
    writeFile(hostPath("cwd/density2.jpg"), d);
    files.push_back("density2.jpg");
    // A stream cut in the middle: libjpeg warns and fills the rest.
    std::string p = readFile(hostPath("cwd/progressive.jpg"));
    // A progressive file carries the picture in successive scans, so half the bytes leave later
    // refinements missing, not just the lower rows.
    writeFile(hostPath("cwd/truncated.jpg"), p.substr(0, p.size() / 2));
    files.push_back("truncated.jpg");
    return files;
  }

  // Copies real photographs from the host into the test folder, adding streams that cjpeg did not
  // make here. The list is empty when the pattern matches nothing, and the caller decides what
  // that means.
  std::vector<std::string> desktopPictures() {
    std::vector<std::string> files;
    glob_t g;
    std::set<std::string> seen;
    if (glob("/usr/share/desktop-base/*/login/*.jpg", 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; i++) {
        std::string data = readFile(g.gl_pathv[i]);
        // The set compares whole contents, not paths, so a picture reached under two theme names
        // is converted once.
        if (!seen.insert(data).second) continue;  // the themes share some pictures
        // Numbering by the files kept so far gives desktop0.jpg, desktop1.jpg and so on without
        // gaps for skipped duplicates.
        std::string name = "desktop" + std::to_string(files.size()) + ".jpg";
        writeFile(hostPath("cwd/" + name), data);
        files.push_back(name);
      }
      globfree(&g);
    }
    return files;
  }

  // Runs djpeg and jpegmain with the same switches and compares the files.
  void expectSameAsDjpeg(const std::string &in, const std::vector<std::string> &ours,
                         const std::vector<std::string> &theirs) {
    // The label names the picture and the switches in a failure message, since many combinations
    // share the checks below. An ASSERT here leaves only this helper, so a caller's loop goes on
    // with the next picture.
    std::string key;
    for (const auto &s : ours) key += s + " ";
    SCOPED_TRACE(in + " with " + key);
    std::string refOut = hostPath("cwd/ref.bmp");
    std::vector<std::string> dj{"djpeg"};
    dj.insert(dj.end(), theirs.begin(), theirs.end());
    dj.insert(dj.end(), {"-outfile", refOut, hostPath("cwd/" + in)});
    int st = runProgram(dj);
    ASSERT_TRUE(st == 0 || st == 2) << "djpeg failed: " << st;  // 2: finished with warnings
    std::vector<std::string> args{"djpeg.exe"};
    args.insert(args.end(), ours.begin(), ours.end());
    args.push_back(in);
    args.push_back("ours.bmp");
    // jpegmain has to return 0 even where djpeg ends with 2: a stream that only causes warnings
    // counts as converted.
    ASSERT_EQ(convert(args), 0);
    std::string want = readFile(refOut);
    std::string got = readFile(hostPath("cwd/ours.bmp"));
    // A bitmap with a 14-byte file header and a 40-byte info header has 54 bytes before any table
    // or pixel. Without this check two empty outputs would compare as equal.
    ASSERT_GT(want.size(), 54u);
    // Has to stop the helper on a mismatch, because the loop below indexes both strings up to the
    // length of one.
    ASSERT_EQ(got.size(), want.size());
    size_t diff = 0;
    while (diff < got.size() && got[diff] == want[diff]) diff++;
    // Gives the first differing offset instead of dumping two binary files. With this header
    // layout, an offset below 54 points to a header field, a later one to the colour table or the
    // pixels.
    EXPECT_EQ(diff, got.size()) << "first difference at byte " << diff;
  }
};

// One list serves as both sides of the comparison. It asks for plain upsampling and at most 256
// colours, which gives one byte per pixel behind a colour table.
const std::vector<std::string> kCaller{"-nosmooth", "-colors", "256", "-bmp"};

TEST_F(JpegMainTest, CallersSwitchesGiveDjpegsBytesForEveryKindOfStream) {
  std::vector<std::string> files = makeCorpus();
  std::vector<std::string> desk = desktopPictures();
  // Missing pictures fail the test rather than shrinking it to the synthetic streams without
  // notice.
  ASSERT_FALSE(desk.empty()) << "desktop-base pictures are missing";
  files.insert(files.end(), desk.begin(), desk.end());
  for (const auto &f : files) expectSameAsDjpeg(f, kCaller, kCaller);
}

// The two lists differ where jpegmain is given another spelling, short form or letter case of a
// switch: "-quantize 128" must give the bytes djpeg writes for "-colors 128". Comparing output
// shows that the switch took effect, not merely that it was accepted.
TEST_F(JpegMainTest, OtherSwitchesGiveDjpegsBytes) {
  makeCorpus();
  struct Case {
    std::vector<std::string> ours, theirs;
  } cases[] = {
      {{"-bmp"}, {"-bmp"}},  // 24-bit rows, no colour table
      {{"-os2", "-colors", "256", "-nosmooth"}, {"-os2", "-colors", "256", "-nosmooth"}},
      {{"-os2"}, {"-os2"}},
      {{"-bmp", "-colors", "16", "-dither", "ordered"}, {"-bmp", "-colors", "16", "-dither", "ordered"}},
      {{"-bmp", "-colors", "40", "-dither", "none"}, {"-bmp", "-colors", "40", "-dither", "none"}},
      {{"-bmp", "-grayscale", "-colors", "64"}, {"-bmp", "-grayscale", "-colors", "64"}},
      {{"-bmp", "-greyscale"}, {"-bmp", "-grayscale"}},
      {{"-bmp", "-scale", "1/2", "-colors", "256"}, {"-bmp", "-scale", "1/2", "-colors", "256"}},
      {{"-bmp", "-onepass", "-colors", "100"}, {"-bmp", "-onepass", "-colors", "100"}},
      {{"-bmp", "-fast"}, {"-bmp", "-fast"}},
      {{"-bmp", "-dct", "float", "-colours", "200"}, {"-bmp", "-dct", "float", "-colors", "200"}},
      {{"-bmp", "-dct", "fast", "-quantize", "128"}, {"-bmp", "-dct", "fast", "-colors", "128"}},
      // Abbreviations and letter case of the switches.
      {{"-NOS", "-C", "256", "-B"}, kCaller},
      {{"-NoSmooth", "-Quantise", "256", "-BMP"}, kCaller},
  };
  // Fourteen switch sets over four pictures make 56 comparisons. The pictures cover colour, grey,
  // multi-scan and padded rows.
  for (const auto &c : cases)
    for (const char *f : {"colour.jpg", "grey.jpg", "progressive.jpg", "oddwidth.jpg"})
      expectSameAsDjpeg(f, c.ours, c.theirs);
}

TEST_F(JpegMainTest, AnOutputThatCannotSeekGetsTheSameBytes) {
  // A pipe takes the rows in file order, where a file takes them as they are decoded.
  makeCorpus();
  for (const char *f : {"colour.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(f);
    // The ordinary file is made first and is the reference for the pipe.
    ASSERT_EQ(convert({"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", f, "file.bmp"}), 0);
    std::string fifo = hostPath("cwd/pipe.bmp");
    // The second picture reuses the name, and mkfifo fails when it already exists.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string piped;
    // The reader must run beside the conversion: opening a FIFO for writing waits until someone
    // opens it for reading, and a pipe holds only a limited amount, so converting first and
    // reading afterwards would block for good.
    std::thread reader([&] {
      int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[4096];
      // Ends when read returns 0, which happens once the writing side is closed, or on an error. A
      // failed open skips the loop.
      for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) piped.append(buf, static_cast<size_t>(n));
      if (fd >= 0) close(fd);
    });
    // The result is kept and checked after the join. Leaving the scope while the thread is still
    // joinable would end the whole process, and piped may not be read before the thread has
    // finished with it.
    long rc = convert({"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", f, "pipe.bmp"});
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(piped, readFile(hostPath("cwd/file.bmp")));
  }
}

TEST_F(JpegMainTest, BitmapLayoutOfTheCallersVector) {
  makeCorpus();
  struct Case {
    const char *in;
    // The resolutions are in dots per metre, as the bitmap header holds them.
    uint32_t width, height, xres, yres;
    bool grey;
  } cases[] = {
      {"colour.jpg", 97, 61, 0, 0, false},
      {"grey.jpg", 64, 40, 0, 0, true},
      {"width1.jpg", 1, 23, 0, 0, false},
      {"density2.jpg", 97, 61, 4700, 3800, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_EQ(convert({"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", c.in, "out.bmp"}), 0);
    std::string b = readFile(hostPath("cwd/out.bmp"));
    // Rows are padded to a multiple of four bytes: 97 becomes 100, 64 stays 64 and 1 becomes 4.
    uint32_t row = (c.width + 3) / 4 * 4;
    // The pixels start at 14 + 40 + 256 * 4 = 1078, so colour.jpg gives 1078 + 100 * 61 = 7178
    // bytes. It must hold before the loops below, which index the data directly.
    ASSERT_EQ(b.size(), 1078u + row * c.height);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(le32(b, 2), b.size());
    EXPECT_EQ(le32(b, 10), 1078u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), c.width);
    EXPECT_EQ(le32(b, 22), c.height);
    // Two 16-bit fields are read as one number: the planes in the low half and the depth in the
    // high half, 1 + 8 * 65536 = 524289.
    EXPECT_EQ(le32(b, 26), 1u | (8u << 16));  // planes 1, 8 bits per pixel
    EXPECT_EQ(le32(b, 30), 0u);
    EXPECT_EQ(le32(b, 38), c.xres);
    EXPECT_EQ(le32(b, 42), c.yres);
    // The header announces a full table for grey pictures as well.
    EXPECT_EQ(le32(b, 46), 256u);
    for (uint32_t i = 0; i < 256; i++) {
      // Entries are four bytes, blue, green, red and a reserved zero, starting right behind the
      // two headers.
      const char *e = b.data() + 54 + i * 4;
      EXPECT_EQ(e[3], 0);
      if (c.grey) {
        EXPECT_TRUE(e[0] == e[1] && e[1] == e[2]) << "entry " << i;
      }
    }
    // Walks the rows in file order and looks only at the bytes behind the last pixel. For
    // width1.jpg these are offsets 1079 to 1081 in the first row.
    for (uint32_t y = 0; y < c.height; y++)
      for (uint32_t pad = c.width; pad < row; pad++) EXPECT_EQ(b[1078 + y * row + pad], 0);
  }
  // Fewer colours than the table holds: the rest of the table is zero.
  ASSERT_EQ(convert({"djpeg.exe", "-colors", "8", "-bmp", "colour.jpg", "out.bmp"}), 0);
  std::string b = readFile(hostPath("cwd/out.bmp"));
  // Eight colours fill 32 bytes from offset 54, so the zeros run from 86 up to the pixels at 1078,
  // whose place does not move.
  for (size_t i = 54 + 8 * 4; i < 1078; i++) ASSERT_EQ(b[i], 0) << "table byte " << i;
}

TEST_F(JpegMainTest, DriveLetterNames) {
  makeCorpus();
  writeFile(driveC + "/Zorvik/import.bin", readFile(hostPath("cwd/colour.jpg")));
  // The output name differs from the real folder in letter case, drive letter included, and must
  // still land in /Zorvik. The input's .bin ending shows that the name's extension does not
  // matter.
  ASSERT_EQ(convert({"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", "C:\\Zorvik\\import.bin",
                     "c:\\zorvik\\Backgrou.bmp"}),
            0);
  EXPECT_EQ(readFile(driveC + "/Zorvik/Backgrou.bmp").substr(0, 2), "BM");
}

TEST_F(JpegMainTest, BadInputReturnsOneAndTheProcessGoesOn) {
  makeCorpus();
  std::string jpeg = readFile(hostPath("cwd/colour.jpg"));
  std::string huge = jpeg;
  // The offset is that of the height in the frame header; the two bytes after it are the width.
  // Only these announced sizes change, while the compressed data stays that of a 97 x 61 picture.
  size_t sof = sofOffset(huge);
  ASSERT_NE(sof, std::string::npos);
  // High byte first: 0xEA60 is 60000.
  huge[sof] = static_cast<char>(0xEA), huge[sof + 1] = 0x60;      // height 60000
  huge[sof + 2] = static_cast<char>(0xEA), huge[sof + 3] = 0x60;  // width 60000
  std::string over = jpeg;  // 10001 x 10000: just above the pixel limit
  // 0x2710 is 10000 and 0x2711, set below as the width, is 10001, together 100,010,000 pixels.
  over[sof] = 0x27, over[sof + 1] = 0x10;
  over[sof + 2] = 0x27, over[sof + 3] = 0x11;
  std::string bmp = "BM" + std::string(60, '\0');
  enum Output { EMPTY, ABSENT };
  struct Case {
    const char *what;
    std::string data;
    Output output;
  } cases[] = {
      {"empty file", "", EMPTY},
      {"one byte", "\xFF", EMPTY},
      {"a BMP", bmp, EMPTY},
      {"a GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", EMPTY},
      {"garbage after the start marker", "\xFF\xD8" + std::string(300, 'x'), EMPTY},
      {"start marker then end marker", "\xFF\xD8\xFF\xD9", EMPTY},
      {"CMYK", makeCmykJpeg(16, 16), EMPTY},
      {"huge picture announced", huge, EMPTY},
      {"just above the pixel limit", over, EMPTY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(hostPath("cwd/in.bin"), c.data);
    // The previous case left a file of this name. Removing it makes the existence check below
    // speak for this run alone.
    std::remove(hostPath("cwd/out.bmp").c_str());
    // A refused picture gives 1, yet the output file exists with nothing in it: no header or part
    // of a picture may be left behind.
    EXPECT_EQ(convert({"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", "in.bin", "out.bmp"}), 1);
    ASSERT_TRUE(fileExists(hostPath("cwd/out.bmp")));
    EXPECT_EQ(readFile(hostPath("cwd/out.bmp")), "");
  }
  // Files that cannot be opened.
  testing::internal::CaptureStderr();
  // When the input cannot be opened the output must not be created at all, unlike the cases above,
  // where the input opens and only its content is refused.
  EXPECT_EQ(convert({"djpeg.exe", "-bmp", "missing.jpg", "out2.bmp"}), 1);
  EXPECT_FALSE(fileExists(hostPath("cwd/out2.bmp")));
  EXPECT_EQ(convert({"djpeg.exe", "-bmp", "colour.jpg", "nofolder\\out.bmp"}), 1);
  std::string err = testing::internal::GetCapturedStderr();
  // The message starts with the first element of the vector and repeats the name as it was given,
  // backslash included.
  EXPECT_NE(err.find("djpeg.exe: can't open missing.jpg"), std::string::npos) << err;
  EXPECT_NE(err.find("djpeg.exe: can't open nofolder\\out.bmp"), std::string::npos) << err;
  // An output format that cannot be written here.
  for (const char *fmt : {"-gif", "-pnm", "-targa", "-rle"}) {
    EXPECT_EQ(convert({"djpeg.exe", fmt, "colour.jpg", "out3.bmp"}), 1) << fmt;
    EXPECT_EQ(readFile(hostPath("cwd/out3.bmp")), "") << fmt;
  }
  // Without a format switch the conversion is refused too, so a caller has to ask for a bitmap
  // explicitly.
  EXPECT_EQ(convert({"djpeg.exe", "colour.jpg", "out3.bmp"}), 1);
  // libjpeg's memory limit holds: a picture whose buffers do not fit is refused
  // (there is no spilling to temporary files), the same one fits a larger limit.
  EXPECT_EQ(convert({"djpeg.exe", "-maxmemory", "1", "-bmp", "-colors", "256", "progressive.jpg", "m.bmp"}), 1);
  EXPECT_EQ(convert({"djpeg.exe", "-maxmemory", "2m", "-bmp", "-colors", "256", "progressive.jpg", "m.bmp"}), 0);
}

TEST_F(JpegMainTest, DamagedStreamsNeverEndTheProcess) {
  makeCorpus();
  // Seeded damage to real streams: bytes changed, runs cut out, the end cut off.
  unsigned state = 20261216;
  // A small generator of its own repeats the same damage in every run, so a failing picture and
  // round can be reproduced. Unsigned arithmetic wraps by definition, and the shift drops the low
  // bits, which repeat soonest.
  auto next = [&]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  testing::internal::CaptureStderr();
  int converted = 0, refused = 0;
  for (const char *name : {"colour.jpg", "progressive.jpg", "restart.jpg", "grey.jpg", "arithmetic.jpg"}) {
    std::string good = readFile(hostPath(std::string("cwd/") + name));
    for (int round = 0; round < 60; round++) {
      std::string bad = good;
      // The kind of damage rotates, so each picture gets 20 rounds of each.
      switch (round % 3) {
        case 0:
          // Positions start at 2 to keep the start marker, otherwise the stream would be refused
          // before reaching the decoder proper. Round 3 changes 1 + 3 % 7 = 4 bytes.
          for (int k = 0; k < 1 + round % 7; k++) bad[2 + next() % (bad.size() - 2)] = static_cast<char>(next());
          break;
        case 1: {
          size_t at = 2 + next() % (bad.size() - 2);
          // Removes 1 to 40 bytes; erase stops at the end of the string by itself when fewer are
          // left.
          bad.erase(at, 1 + next() % 40);
          break;
        }
        default:
          // The new length runs from 2, just the start marker, to one byte less than the whole.
          bad.resize(2 + next() % (bad.size() - 2));
      }
      writeFile(hostPath("cwd/damaged.jpg"), bad);
      long rc = convert({"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp", "damaged.jpg", "out.bmp"});
      ASSERT_TRUE(rc == 0 || rc == 1) << name << " round " << round;
      (rc == 0 ? converted : refused)++;
      if (rc == 0) {
        std::string b = readFile(hostPath("cwd/out.bmp"));
        // A damaged stream that counts as converted must still have complete headers and a
        // complete colour table.
        ASSERT_GE(b.size(), 1078u);
        EXPECT_EQ(b.substr(0, 2), "BM");
      }
    }
  }
  testing::internal::GetCapturedStderr();
  // Both outcomes occur: the damage is neither always fatal nor always harmless.
  EXPECT_GT(converted, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(JpegMainTest, UsageErrorsAreReportedAndTheNamesReadByPosition) {
  makeCorpus();
  testing::internal::CaptureStderr();
  // -outfile names the output, so one name too many follows.
  EXPECT_EQ(convert({"", "-bmp", "-outfile", "o.bmp", "colour.jpg", "extra.bmp"}), 0);
  // An unknown switch and a too short abbreviation ("-no" is not -nosmooth).
  EXPECT_EQ(convert({"conv", "-bogus", "-no", "-bmp", "colour.jpg", "o2.bmp"}), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("djpeg: must name one input and one output file\n"), std::string::npos) << err;
  EXPECT_NE(err.find("usage: conv"), std::string::npos) << err;
  EXPECT_NE(err.find("  -onepass       Use 1-pass quantization (fast, low quality)\n"), std::string::npos);
  EXPECT_EQ(readFile(hostPath("cwd/o.bmp")).substr(0, 2), "BM");
  EXPECT_FALSE(fileExists(hostPath("cwd/extra.bmp")));
  EXPECT_EQ(readFile(hostPath("cwd/o2.bmp")).substr(0, 2), "BM");
}

// The comment text goes to the error stream, so each conversion has its own capture. The closing
// comparison shows that -verbose leaves the bitmap unchanged.
TEST_F(JpegMainTest, CommentsArePrintedOnlyWhenVerbose) {
  std::string ppm = hostPath("cwd/c.ppm");
  writeFile(ppm, makePpm(16, 16, 3));
  ASSERT_EQ(runProgram({"cjpeg", ppm}, hostPath("cwd/plain.jpg")), 0);
  ASSERT_EQ(runProgram({"wrjpgcom", "-comment", "hello there", hostPath("cwd/plain.jpg")},
                       hostPath("cwd/c.jpg")),
            0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(convert({"djpeg.exe", "-bmp", "c.jpg", "a.bmp"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("hello there"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(convert({"djpeg.exe", "-verbose", "-bmp", "c.jpg", "b.bmp"}), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("hello there"), std::string::npos);
  EXPECT_EQ(readFile(hostPath("cwd/a.bmp")), readFile(hostPath("cwd/b.bmp")));
}

}  // namespace
