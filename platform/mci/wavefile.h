// RIFF WAVE files holding PCM sound.
#pragma once
#include <cstddef>
#include <cstdint>

struct WaveSound {
  uint32_t rate = 0;          // frames per second
  uint16_t channels = 0;      // 1 or 2
  uint16_t bits = 0;          // 8 (unsigned) or 16 (signed, little-endian)
  const uint8_t *data = nullptr;  // the samples, inside the parsed buffer
  size_t bytes = 0;           // whole frames only
};

// Parses a wave file held in memory. Returns 0 or MCIERR_INVALID_FILE /
// MCIERR_UNSUPPORTED_FORMAT. A data chunk that claims more bytes than the file
// holds is cut to what is there.
uint32_t WaveParse(const uint8_t *buf, size_t size, WaveSound *out);
