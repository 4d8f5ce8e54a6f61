// Fuzz target: the WAVE reader of the sound module. Any input is parsed or refused; the
// samples of a parsed sound lie inside the input, in whole frames of a format the
// module plays.
#include "fuzz/fuzzsupport.h"
#include "platform/mci/wavefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WaveSound w;
  if (WaveParse(data, size, &w) != 0) return 0;
  FUZZ_CHECK(w.channels == 1 || w.channels == 2);
  FUZZ_CHECK(w.bits == 8 || w.bits == 16);
  FUZZ_CHECK(w.rate > 0);
  FUZZ_CHECK(w.bytes % (w.channels * (w.bits / 8)) == 0);
  FUZZ_CHECK(w.bytes == 0 || (w.data >= data && w.data + w.bytes <= data + size));
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < w.bytes; i++) sum = (uint8_t)(sum + w.data[i]);  // every sample can be read
  return 0;
}
