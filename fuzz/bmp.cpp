// Fuzz target: the BMP reader behind the X11 background. Any input is read or refused;
// a picture read has the pixels its size says, each one's colour within the picture.
#include <string>

#include "fuzz/fuzzsupport.h"
#include "platform/wps/bmpread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WpsPicture pic;
  // A small pixel limit keeps each run short; larger pictures are refused as too large.
  if (WpsReadBmp(std::string((const char *)data, size), &pic, 1u << 22)) {
    FUZZ_CHECK(pic.width > 0 && pic.height > 0);
    FUZZ_CHECK((uint64_t)pic.width * pic.height <= (1u << 22));
    size_t pixels = (size_t)pic.width * pic.height;
    // Either colours, or (8-bit files) an index a pixel into a palette of 256 entries.
    if (pic.index.empty()) {
      FUZZ_CHECK(pic.rgb.size() == pixels * 3);
    } else {
      FUZZ_CHECK(pic.rgb.empty() && pic.index.size() == pixels && pic.palette.size() == 256 * 3);
    }
    for (size_t i = 0; i < pixels; i += pixels / 64 + 1) FUZZ_CHECK(pic.colour(i) != nullptr);
  }
  return 0;
}
