/*
 * Makes pictures in memory for tests and runs outside programs on files. The PPM makers return raw
 * RGB pixels that depend only on their arguments, and the CMYK maker compresses straight to a JPEG
 * string. The other two work on finished JPEG bytes: one finds the size fields in the frame
 * header, the other inserts an Exif segment, on request with a false length or count.
 */
#include "tests/support/jpegtools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

extern char **environ;

// Returns the exit code, or -1 when the program could not be started or was ended by a signal.
// args needs at least the program's name, which is looked up in PATH.
int runProgram(const std::vector<std::string> &args, const std::string &stdoutFile) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!stdoutFile.empty())
    posix_spawn_file_actions_addopen(&fa, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makePpm(int width, int height, unsigned seed) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  unsigned state = seed * 2654435761u + 1;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      state = state * 1103515245u + 12345u;
      // Uses higher bits because the lowest ones of such a generator repeat quickly. The result
      // runs from -16 to 15.
      int noise = static_cast<int>((state >> 16) & 31) - 16;
      // A ramp from 0 to 255: at width 3 the columns get 0, 127 and 255. A width of 1 would divide
      // by zero, hence the fixed middle value.
      int r = width > 1 ? x * 255 / (width - 1) : 128;
      int g = height > 1 ? y * 255 / (height - 1) : 128;
      int b = ((x / 7 + y / 5) % 2) ? 200 : 40;
      auto clamp = [](int v) { return static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : v); };
      out += clamp(r + noise);
      out += clamp(g - noise);
      out += clamp(b + noise / 2);
    }
  }
  return out;
}

std::string makeCmykJpeg(int width, int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The standard handler ends the process on a fatal libjpeg error, so no failure comes back to
  // the caller.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so that must be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; x++) {
      // Wraps past 255: column 86 gives 258, stored as 2.
      row[x * 4 + 0] = static_cast<unsigned char>(x * 3);
      row[x * 4 + 1] = static_cast<unsigned char>(cinfo.next_scanline * 5);
      row[x * 4 + 2] = 90;
      row[x * 4 + 3] = 20;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // mem and size are final only after jpeg_finish_compress. libjpeg allocated the buffer, so it is
  // copied here and then freed.
  std::string out(reinterpret_cast<char *>(mem), size);
  free(mem);
  return out;
}

// Returns the offset of the height, two bytes with the high one first, followed by the width.
// Marker (2), length (2) and precision (1) come before it, so a marker at 158 gives 163. The loop
// bound keeps all four size bytes inside the string.
size_t sofOffset(const std::string &jpeg) {
  for (size_t i = 2; i + 9 < jpeg.size(); i++) {
    unsigned char a = static_cast<unsigned char>(jpeg[i]);
    unsigned char b = static_cast<unsigned char>(jpeg[i + 1]);
    if (a == 0xFF && (b == 0xC0 || b == 0xC1 || b == 0xC2)) return i + 5;
  }
  return std::string::npos;
}

std::string makeQuadrantPpm(int width, int height, const uint32_t colours[4]) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      // Colours are 0xRRGGBB in the order top left, top right, bottom left, bottom right. With an
      // odd size the right or lower part is larger: width 5 splits into 2 and 3.
      uint32_t c = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      out += static_cast<char>(c >> 16);
      out += static_cast<char>(c >> 8);
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A positive lieBy makes the segment claim that many bytes too many; a negative one makes the
// directory claim 400 entries where two follow.
std::string withExifOrientation(const std::string &jpeg, int orientation, bool bigEndian, int lieBy) {
  std::string tiff;
  auto u16 = [&](unsigned v) {
    char a = static_cast<char>(v & 0xFF), b = static_cast<char>(v >> 8);
    tiff += bigEndian ? b : a;
    tiff += bigEndian ? a : b;
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  tiff += bigEndian ? "MM" : "II";
  u16(42);
  u32(8);                    // the first directory right after the header
  u16(lieBy < 0 ? 400 : 2);  // entries
  u16(0x010F);               // Make, ASCII, 4 bytes in the entry
  u16(2);
  u32(4);
  // The explicit length of 4 takes in the closing zero byte.
  tiff += std::string("Cam", 4);
  u16(0x0112);  // Orientation, SHORT, one
  u16(3);
  u32(1);
  u16(static_cast<unsigned>(orientation));
  // Fills the entry's four-byte value field, of which a SHORT uses the first two bytes.
  u16(0);
  u32(0);  // no next directory
  std::string body = std::string("Exif\0\0", 6) + tiff;
  // The length counts its own two bytes but not the marker: 6 for the Exif header, 38 for tiff and
  // 2 make 46. It is written high byte first whatever bigEndian says.
  size_t len = body.size() + 2 + static_cast<size_t>(lieBy > 0 ? lieBy : 0);
  std::string seg = "\xFF\xE1";
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 0xFF);
  return jpeg.substr(0, 2) + seg + body + jpeg.substr(2);
}
