// Fuzz target: the BMP reader behind the X11 background. Any input is read or refused;
// a picture read has the pixels its size says.
#include <string>

#include "fuzz/fuzzsupport.h"
#include "platform/wps/bmpread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WpsPicture pic;
  // A small pixel limit keeps each run short; larger pictures are refused as too large.
  if (WpsReadBmp(std::string((const char *)data, size), &pic, 1u << 22)) {
    FUZZ_CHECK(pic.width > 0 && pic.height > 0);
    FUZZ_CHECK((uint64_t)pic.width * pic.height <= (1u << 22));
    FUZZ_CHECK(pic.rgb.size() == (size_t)pic.width * pic.height * 3);
  }
  return 0;
}
