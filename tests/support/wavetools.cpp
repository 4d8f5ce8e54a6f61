/*
 * Builds a WAV file in memory; the sine samples come first because two size fields in the header
 * depend on their count.
 */
#include "tests/support/wavetools.h"

#include <cmath>
#include <cstdint>

std::string toneWave(double seconds, double hz) {
  const uint32_t rate = 11025;
  std::string samples;
  for (uint32_t i = 0; i < static_cast<uint32_t>(seconds * rate); i++)
    samples += static_cast<char>(128 + static_cast<int>(100 * std::sin(2 * M_PI * hz * i / rate)));
  // Low byte first: le(11025, 4) gives the bytes 0x11 0x2B 0x00 0x00.
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  return "RIFF" + le(36 + static_cast<uint32_t>(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
         le(rate, 4) + le(rate, 4) + le(1, 2) + le(8, 2) + "data" + le(static_cast<uint32_t>(samples.size()), 4) +
         samples;
}
