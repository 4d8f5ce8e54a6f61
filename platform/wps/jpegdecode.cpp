// libjpeg's fatal errors come back through the error manager (setjmp and longjmp): the
// functions that call libjpeg under a setjmp keep no objects with destructors in the
// frames it may jump over.
#include "platform/wps/jpegdecode.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/wps/orientation.h"

namespace {

// pub has to stay the first member: libjpeg knows only the jpeg_error_mgr, and the callbacks cast
// its address back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  // Set anew by readHeader, calcOutput and readRows, and valid only while the function that set it
  // is still running.
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
  bool cutShort;  // the data ran out before the picture did
};

// libjpeg does not expect this to return. The message is formatted before the jump, so that the
// caller can put it into why after the failed call.
void errorExit(j_common_ptr cinfo) {
  auto *e = reinterpret_cast<ErrorManager *>(cinfo->err);
  cinfo->err->format_message(cinfo, e->message);
  longjmp(e->back, 1);
}

// Negative levels are warnings, the others trace output. Only the two warnings about missing data
// count here; after other warnings the picture is still accepted.
void emitMessage(j_common_ptr cinfo, int level) {
  auto *e = reinterpret_cast<ErrorManager *>(cinfo->err);
  // A stream that ends early is completed by libjpeg with grey: not a whole picture.
  if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
    e->cutShort = true;
}

void outputMessage(j_common_ptr) {}  // nothing on standard error

}  // namespace

bool WpsIsJpeg(std::string_view d) {
  return d.size() >= 2 && static_cast<uint8_t>(d[0]) == 0xFF && static_cast<uint8_t>(d[1]) == 0xD8;
}

// Steps from segment to segment up to the first scan, noting whether a frame header came by, then
// looks for the end marker behind it. No pixel is decoded, so damage inside the scan data goes
// unnoticed here.
bool WpsJpegWhole(std::string_view d) {
  if (!WpsIsJpeg(d)) return false;
  size_t pos = 2;
  bool frame = false;
  while (true) {
    if (pos + 2 > d.size() || static_cast<uint8_t>(d[pos]) != 0xFF) return false;
    while (pos + 2 < d.size() && static_cast<uint8_t>(d[pos + 1]) == 0xFF) pos++;  // fill bytes
    uint8_t marker = static_cast<uint8_t>(d[pos + 1]);
    if (marker == 0xD9) return false;  // the end before any scan
    // These markers stand alone, with no length after them; reading one would throw the walk off.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > d.size()) return false;
    // The length is big-endian and includes its own two bytes: 0x00 0x10 is 16, so pos moves on by
    // 18 with the marker.
    size_t len = static_cast<size_t>(static_cast<uint8_t>(d[pos + 2])) << 8 | static_cast<uint8_t>(d[pos + 3]);
    if (len < 2 || pos + 2 + len > d.size()) return false;  // a segment longer than the file
    // 0xC4, 0xC8 and 0xCC lie in the same range but do not start a frame.
    if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) frame = true;
    // Skipping by length also passes over a thumbnail inside a segment, whose own end marker must
    // not count for the picture.
    pos += 2 + len;
    if (marker == 0xDA) break;
  }
  // Scan data never holds 0xFF 0xD9 but as the end marker (a 0xFF in it is followed by
  // 0x00 or a restart marker).
  return frame && d.substr(pos).find(std::string_view("\xFF\xD9", 2)) != std::string_view::npos;
}

// Must stay at one address once opened: cinfo points to err, and libjpeg reads the compressed data
// directly from map.
struct WpsJpeg::State {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  bool created = false, started = false;
  void *map = MAP_FAILED;
  size_t size = 0;
  int orientation = 1;
  uint32_t fullW = 0, fullH = 0;  // stored, full scale
  // Set once calcOutput has worked; until then cinfo has no output size to decode to.
  bool scaled = false;
  std::string why;

  // The decompressor goes before the mapping its source points into. The two tests cover an open
  // that stopped half way.
  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (map != MAP_FAILED) munmap(map, size);
  }
};

namespace {

// The header read; false with the message on a fatal error.
bool readHeader(jpeg_decompress_struct *cinfo, ErrorManager *err, const void *data, size_t size) {
  // A fatal error in the calls below comes back to this line with a nonzero value.
  if (setjmp(err->back)) return false;
  jpeg_mem_src(cinfo, static_cast<const unsigned char *>(data), static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  return true;
}

// Sets the scale to m eighths and has libjpeg work out the output size without decoding anything,
// so the size is known before memory is set aside for it.
bool calcOutput(jpeg_decompress_struct *cinfo, ErrorManager *err, unsigned m) {
  if (setjmp(err->back)) return false;
  cinfo->scale_num = m;
  cinfo->scale_denom = 8;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// Decodes all rows: rowAt(y) gives where stored row y goes, or null to hand it to
// place(y, row) from a buffer of its own.
template <class RowAt, class Place>
bool readRows(jpeg_decompress_struct *cinfo, ErrorManager *err, J_COLOR_SPACE space, bool *started, RowAt rowAt,
              uint8_t *buffer, Place place) {
  if (setjmp(err->back)) return false;
  // Reading the header chose a default colour space, so this has to come after it and before the
  // start.
  cinfo->out_color_space = space;
  jpeg_start_decompress(cinfo);
  *started = true;
  JSAMPROW rows[16];
  while (cinfo->output_scanline < cinfo->output_height) {
    JDIMENSION y = cinfo->output_scanline;
    JDIMENSION n = 0;
    for (; n < 16 && y + n < cinfo->output_height; n++) {
      uint8_t *to = rowAt(y + n);
      rows[n] = to != nullptr ? to : buffer;
      if (to == nullptr) {
        n++;  // one row at a time through the buffer
        break;
      }
    }
    // libjpeg may take fewer rows than offered. The next round starts from output_scanline, so the
    // rest are simply offered again.
    JDIMENSION got = jpeg_read_scanlines(cinfo, rows, n);
    // Without this a decoder that makes no progress would keep the loop running for ever.
    if (got == 0) return false;
    if (rows[0] == buffer) place(y, buffer);
  }
  // This reads on to the end marker and can still raise a warning, so the callers look at cutShort
  // only afterwards.
  jpeg_finish_decompress(cinfo);
  *started = false;
  return true;
}

}  // namespace

WpsJpeg::WpsJpeg() : s_(new State) {}

WpsJpeg::~WpsJpeg() = default;

bool WpsJpeg::open(const std::string &hostPath) {
  State &s = *s_;
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    if (fd >= 0) close(fd);
    s.why = "cannot be read";
    return false;
  }
  unsigned char start[2] = {0, 0};
  if (pread(fd, start, 2, 0) != 2 || start[0] != 0xFF || start[1] != 0xD8) {  // not mapped for nothing
    close(fd);
    s.why = "is not a JPEG";
    return false;
  }
  s.size = static_cast<size_t>(st.st_size);
  s.map = mmap(nullptr, s.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (s.map == MAP_FAILED) {
    s.why = "cannot be read";
    return false;
  }
  std::string_view data(static_cast<const char *>(s.map), s.size);
  if (!WpsIsJpeg(data)) {
    s.why = "is not a JPEG";
    return false;
  }
  // Checked before libjpeg gets the data, as libjpeg would fill up a missing part and only warn.
  if (!WpsJpegWhole(data)) {
    s.why = "is not a whole JPEG (cut short, or a block that claims more than the file holds)";
    return false;
  }
  s.orientation = WpsJpegOrientation(data);
  // jpeg_std_error fills in every callback, so the three replacements follow it, and all of this
  // comes before the decompressor is created.
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = errorExit;
  s.err.pub.emit_message = emitMessage;
  s.err.pub.output_message = outputMessage;
  s.err.cutShort = false;
  jpeg_create_decompress(&s.cinfo);
  // Noted at once, so that ~State destroys the decompressor even when the header cannot be read.
  s.created = true;
  if (!readHeader(&s.cinfo, &s.err, s.map, s.size)) {
    s.why = std::string("cannot be decoded: ") + s.err.message;
    return false;
  }
  // Kept apart from the output size, which changes with the scale, so width and height go on
  // giving the full size.
  s.fullW = s.cinfo.image_width;
  s.fullH = s.cinfo.image_height;
  return true;
}

// The size as shown: a picture stored as 4000 by 3000 with a quarter turn has width 3000.
uint32_t WpsJpeg::width() const { return WpsOrientationSwapsAxes(s_->orientation) ? s_->fullH : s_->fullW; }
uint32_t WpsJpeg::height() const { return WpsOrientationSwapsAxes(s_->orientation) ? s_->fullW : s_->fullH; }
int WpsJpeg::orientation() const { return s_->orientation; }

// Rounds up to the next eighth, so the result is not smaller than asked: 0.3 * 8 = 2.4 becomes
// 3/8. The small subtraction keeps a product like 3.0000000001 from becoming 4. The limits are 1/8
// and double size. Needs a header that was read by open.
void WpsJpeg::scaleToCover(double ratio) {
  double eighths = std::ceil(ratio * 8 - 1e-9);
  unsigned m = static_cast<unsigned>(std::clamp(eighths, 1.0, 16.0));
  s_->scaled = calcOutput(&s_->cinfo, &s_->err, m);
}

// The size as shown at the chosen scale, so it means something only after scaleToCover or decode.
uint32_t WpsJpeg::outWidth() const {
  return WpsOrientationSwapsAxes(s_->orientation) ? s_->cinfo.output_height : s_->cinfo.output_width;
}
uint32_t WpsJpeg::outHeight() const {
  return WpsOrientationSwapsAxes(s_->orientation) ? s_->cinfo.output_width : s_->cinfo.output_height;
}

const std::string &WpsJpeg::why() const { return s_->why; }

bool WpsJpeg::decode(WpsPicture *pic) {
  State &s = *s_;
  // With no scale chosen, or after one that failed, full size is tried.
  if (!s.scaled) scaleToCover(1.0);
  if (!s.scaled) {
    s.why = std::string("cannot be decoded: ") + s.err.message;
    return false;
  }
  uint32_t w = s.cinfo.output_width, h = s.cinfo.output_height;  // as stored
  uint32_t uw = outWidth();
  pic->width = uw;
  pic->height = outHeight();
  pic->pixelBytes = 4;
  // indexed() goes by the palette, so one left from an earlier picture would make colour() look
  // for indexes.
  pic->palette.clear();
  pic->index.clear();
  pic->rows = nullptr;
  pic->mapping.reset();
  pic->rgb.resize(static_cast<size_t>(w) * h * 4);
  std::vector<uint8_t> buffer;
  int o = s.orientation;
  if (o != 1) buffer.resize(static_cast<size_t>(w) * 4);
  // Taken after the resize, which may move the bytes.
  uint8_t *base = pic->rgb.data();
  // An upright picture is decoded straight into its place; for a turned one, null sends each row
  // through buffer and place.
  auto rowAt = [&](JDIMENSION y) -> uint8_t * { return o == 1 ? base + static_cast<size_t>(y) * w * 4 : nullptr; };
  auto place = [&](JDIMENSION y, const uint8_t *row) {
    for (uint32_t x = 0; x < w; x++) {
      uint32_t ux, uy;
      WpsOrientPoint(o, w, h, x, y, &ux, &uy);
      // The target row is uw pixels long, not w, since a quarter turn swaps the two.
      memcpy(base + (static_cast<size_t>(uy) * uw + ux) * 4, row + static_cast<size_t>(x) * 4, 4);
    }
  };
  s.err.cutShort = false;
  bool ok = readRows(&s.cinfo, &s.err, JCS_EXT_RGBX, &s.started, rowAt, buffer.data(), place);
  if (!ok) s.why = std::string("cannot be decoded: ") + s.err.message;
  else if (s.err.cutShort) s.why = "is cut short";
  // Still set when a fatal error jumped out of the rows; the unfinished work is dropped while the
  // decompressor itself stays for ~State.
  if (s.started) jpeg_abort_decompress(&s.cinfo);
  s.started = false;
  // By now pic has its new size and perhaps some pixels, even when the result is false.
  return ok && !s.err.cutShort;
}

// Decodes straight into the caller's memory, which needs outHeight() rows, stride bytes apart,
// with 4 bytes for each pixel. A picture that has to be turned is refused before anything is
// written, because its rows cannot go out in stored order; decode handles those.
bool WpsJpeg::decodeInto(uint8_t *first, size_t stride, WpsPixelOrder order) {
  State &s = *s_;
  if (s.orientation != 1) return false;
  if (!s.scaled) scaleToCover(1.0);
  if (!s.scaled) return false;
  J_COLOR_SPACE space = order == WPS_BGRX ? JCS_EXT_BGRX : order == WPS_XRGB ? JCS_EXT_XRGB : JCS_EXT_RGBX;
  auto rowAt = [&](JDIMENSION y) { return first + static_cast<size_t>(y) * stride; };
  // Never called, as rowAt has a place for every row; that is also why readRows gets no buffer.
  auto place = [](JDIMENSION, const uint8_t *) {};
  s.err.cutShort = false;
  bool ok = readRows(&s.cinfo, &s.err, space, &s.started, rowAt, nullptr, place);
  if (!ok) s.why = std::string("cannot be decoded: ") + s.err.message;
  else if (s.err.cutShort) s.why = "is cut short";
  if (s.started) jpeg_abort_decompress(&s.cinfo);
  s.started = false;
  return ok && !s.err.cutShort;
}
