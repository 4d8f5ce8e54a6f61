/*
 * Checks a RIFF WAVE image in memory and finds its PCM samples without copying them. WaveParse
 * walks the chunks in order, takes the format from "fmt " and returns at the first "data" chunk.
 * The result points into the caller's buffer, so that buffer must outlive it; on an error the
 * output is left untouched.
 */
#include "platform/mci/wavefile.h"

#include <cstring>

#include "platform/mci/mcierr.h"

namespace {

uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

uint32_t WaveParse(const uint8_t *buf, size_t size, WaveSound *out) {
  if (buf == nullptr || size < 12 || memcmp(buf, "RIFF", 4) != 0 || memcmp(buf + 8, "WAVE", 4) != 0)
    return MCIERR_INVALID_FILE;
  bool haveFmt = false;
  WaveSound w;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t *chunk = buf + pos;
    uint32_t len = le32(chunk + 4);
    size_t body = pos + 8;
    // The loop condition ensures body <= size, so this cannot wrap below zero.
    size_t avail = size - body;
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (len < 16 || len > avail) return MCIERR_INVALID_FILE;
      const uint8_t *f = buf + body;
      uint32_t format = le16(f);
      if (format == 0xFFFE) {  // extensible: the real format is in the sub-format
        if (len < 40) return MCIERR_INVALID_FILE;
        format = le16(f + 24);
      }
      w.channels = static_cast<uint16_t>(le16(f + 2));
      w.rate = le32(f + 4);
      uint32_t align = le16(f + 12);
      w.bits = static_cast<uint16_t>(le16(f + 14));
      if (format != 1 || (w.bits != 8 && w.bits != 16) || (w.channels != 1 && w.channels != 2))
        return MCIERR_UNSUPPORTED_FORMAT;
      if (w.rate == 0) return MCIERR_UNSUPPORTED_FORMAT;  // the sound server judges the rest
      if (align != static_cast<uint32_t>(w.channels) * (w.bits / 8)) return MCIERR_INVALID_FILE;
      haveFmt = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      // The format must come first, since the frame size below is computed from it and would be
      // zero.
      if (!haveFmt) return MCIERR_INVALID_FILE;
      size_t n = len < avail ? len : avail;
      size_t frame = static_cast<size_t>(w.channels) * (w.bits / 8);
      // Drops a partial last frame: with 16-bit stereo a frame is 4 bytes, so 10 bytes become 8.
      n -= n % frame;
      if (n == 0) return MCIERR_INVALID_FILE;
      w.data = buf + body;
      w.bytes = n;
      *out = w;
      return 0;
    }
    if (len > avail) break;
    // Chunks are padded to an even length: after a body of 5 bytes the next chunk starts 6 bytes
    // on.
    pos = body + len + (len & 1);
  }
  return MCIERR_INVALID_FILE;
}
