// Fuzz target: the JPEG conversion, called as the background installer calls it. A
// conversion that reports success has written a complete 8-bit bitmap of 256 colours;
// any other input ends in a failure result, never in the end of the process.
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "install/jpegmain.h"

namespace {

uint32_t le32(const std::string &s, size_t at) {
  return (uint32_t)(unsigned char)s[at] | (uint32_t)(unsigned char)s[at + 1] << 8 |
         (uint32_t)(unsigned char)s[at + 2] << 16 | (uint32_t)(unsigned char)s[at + 3] << 24;
}

// The largest width x height that a start-of-frame marker of the stream announces: the
// runs stay short by leaving big pictures to the conversion tests.
uint64_t largestFrame(const uint8_t *d, size_t n) {
  uint64_t most = 0;
  for (size_t i = 0; i + 8 < n; i++) {
    if (d[i] != 0xFF || d[i + 1] < 0xC0 || d[i + 1] > 0xCF || d[i + 1] == 0xC4 || d[i + 1] == 0xC8 || d[i + 1] == 0xCC)
      continue;
    uint64_t h = (uint64_t)d[i + 5] << 8 | d[i + 6], w = (uint64_t)d[i + 7] << 8 | d[i + 8];
    if (w * h > most) most = w * h;
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzClientFolders();
  if (largestFrame(data, size) > 256 * 256) return 0;
  const std::string dir = fuzzFolder() + "/c/Zorvik/";
  FUZZ_CHECK(fuzzWriteFile(dir + "import.bin", data, size));
  const char *argv[8] = {"djpeg.exe", "-nosmooth", "-colors", "256", "-bmp",
                         "C:\\Zorvik\\import.bin", "C:\\Zorvik\\Backgrou.bmp", ""};
  long rc = jpegmain(7, argv);
  std::string bmp;
  bool written = fuzzReadFile(dir + "Backgrou.bmp", &bmp);
  if (rc == 0) {
    FUZZ_CHECK(written && bmp.size() >= 1078 && bmp[0] == 'B' && bmp[1] == 'M');
    FUZZ_CHECK(le32(bmp, 2) == bmp.size() && le32(bmp, 10) == 1078 && le32(bmp, 14) == 40);
    uint32_t w = le32(bmp, 18), h = le32(bmp, 22);
    FUZZ_CHECK(w > 0 && h > 0 && (uint8_t)bmp[28] == 8 && le32(bmp, 46) == 256);
    FUZZ_CHECK(1078 + (uint64_t)(w + 3) / 4 * 4 * h == bmp.size());
  } else {
    FUZZ_CHECK(rc == 1);
  }
  unlink((dir + "Backgrou.bmp").c_str());
  return 0;
}
