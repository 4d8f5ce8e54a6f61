// JPEG to BMP conversion: libjpeg decodes and quantizes, the BMP writer is ours.
//
// libjpeg's fatal errors come back here through the error manager (setjmp and
// longjmp), so nothing in this file keeps objects with destructors in the frames
// between jpegmain and libjpeg.
#include "install/jpegmain.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/dos/dos.h"

namespace {

// Add-on message codes of the writers (libjpeg's numbering for applications).
enum {
  JMSG_FIRSTADDON = 1000,
  JERR_BMP_COLORSPACE = 1005,
  JERR_TOO_MANY_COLORS = 1014,
  JMSG_LASTADDON = 1018
};

const char *const addon_message_table[] = {
    nullptr,                                                // 1000: first add-on code
    "Unsupported BMP colormap format",                      // 1001
    "Only 8- and 24-bit BMP files are supported",           // 1002
    "Invalid BMP file: bad header length",                  // 1003
    "Invalid BMP file: biPlanes not equal to 1",            // 1004
    "BMP output must be grayscale or RGB",                  // 1005
    "Sorry, compressed BMPs not yet supported",             // 1006
    "Not a BMP file - does not start with BM",              // 1007
    "%ux%u 24-bit BMP image",                               // 1008
    "%ux%u 8-bit colormapped BMP image",                    // 1009
    "%ux%u 24-bit OS2 BMP image",                           // 1010
    "%ux%u 8-bit colormapped OS2 BMP image",                // 1011
    "Color map file is invalid or of unsupported format",   // 1012
    "Output file format cannot handle %d colormap entries", // 1013
    "Output file format cannot handle %d colormap entries", // 1014
    "ungetc failed",                                        // 1015
    "Unrecognized input file format --- perhaps you need -targa", // 1016
    "Unsupported output file format",                       // 1017
    nullptr,                                                // 1018: last add-on code
};

enum OutFormat { FMT_BMP, FMT_OS2, FMT_GIF, FMT_PPM, FMT_RLE, FMT_TARGA };

struct JmError {
  struct jpeg_error_mgr pub;
  jmp_buf setjmp_buffer;
};

// Everything one conversion uses. Lives in jpegmain's frame; the callbacks reach
// it through the decompression object.
struct JmJob {
  struct jpeg_decompress_struct cinfo;
  JmError jerr;
  const char *progname;
  OutFormat format;
  const char *outfilename;
  bool usage_shown;
  FILE *infile;
  FILE *outfile;
  bool infile_opened;
  bool outfile_opened;
  // The output file's buffer: a picture of megabytes goes out in few writes.
  char outbuffer[1 << 18];
  // BMP writer state. Rows go straight to their place in a file that can seek (BMP
  // rows are stored bottom up), a band of them at a time; only an output that cannot
  // seek (a pipe) holds the whole picture until the end.
  jvirt_sarray_ptr whole_image;
  JSAMPARRAY iobuffer;
  JSAMPARRAY band;           // rows of the band, the last decoded row first
  JDIMENSION band_rows;      // room in the band
  JDIMENSION band_first;     // the first decoded row the band holds
  JDIMENSION band_filled;    // rows in the band so far
  unsigned long pixels_at;   // the file offset of the bottom row's pixels
  JDIMENSION row_width;
  JDIMENSION data_width;  // bytes of pixel data in a row, without the pad
  int bytes_per_pixel;
};

[[noreturn]] void jm_error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  JmError *err = reinterpret_cast<JmError *>(cinfo->err);
  longjmp(err->setjmp_buffer, 1);
}

// A switch matches a keyword when it is a prefix of the keyword of at least
// minchars characters; letters are compared without regard to case.
bool keymatch(const char *arg, const char *keyword, int minchars) {
  int nmatched = 0;
  for (; *arg != '\0'; arg++, keyword++) {
    if (*keyword == '\0') return false;
    char ca = *arg;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (ca != *keyword) return false;
    nmatched++;
  }
  return nmatched >= minchars;
}

void usage(JmJob *job) {
  if (job->usage_shown) return;
  job->usage_shown = true;
  FILE *e = stderr;
  fprintf(e, "usage: %s [switches] inputfile outputfile\n", job->progname);
  fprintf(e, "Switches (names may be abbreviated):\n");
  fprintf(e, "  -colors N      Reduce image to no more than N colors\n");
  fprintf(e, "  -fast          Fast, low-quality processing\n");
  fprintf(e, "  -grayscale     Force grayscale output\n");
  fprintf(e, "  -scale M/N     Scale output image by fraction M/N, eg, 1/8\n");
  fprintf(e, "  -bmp           Select BMP output format (Windows style)\n");
  fprintf(e, "  -gif           Select GIF output format (not written here)\n");
  fprintf(e, "  -os2           Select BMP output format (OS/2 style)\n");
  fprintf(e, "  -pnm           Select PBMPLUS (PPM/PGM) output format (not written here)\n");
  fprintf(e, "  -rle           Select Utah RLE output format (not written here)\n");
  fprintf(e, "  -targa         Select Targa output format (not written here)\n");
  fprintf(e, "Switches for advanced users:\n");
  fprintf(e, "  -dct int       Use integer DCT method (default)\n");
  fprintf(e, "  -dct fast      Use fast integer DCT (less accurate)\n");
  fprintf(e, "  -dct float     Use floating-point DCT method\n");
  fprintf(e, "  -dither fs     Use F-S dithering (default)\n");
  fprintf(e, "  -dither none   Don't use dithering in quantization\n");
  fprintf(e, "  -dither ordered  Use ordered dither (medium speed, quality)\n");
  fprintf(e, "  -map FILE      Map to colors used in named image file (accepted, not used)\n");
  fprintf(e, "  -nosmooth      Don't use high-quality upsampling\n");
  fprintf(e, "  -onepass       Use 1-pass quantization (fast, low quality)\n");
  fprintf(e, "  -maxmemory N   Maximum memory to use (in kbytes)\n");
  fprintf(e, "  -outfile name  Specify name for output file\n");
  fprintf(e, "  -verbose  or  -debug   Emit debug output\n");
}

// Walks the switches; returns the index of the first file name. With for_real
// the switches are applied to the decompression parameters.
int parse_switches(JmJob *job, int argc, const char *const *argv, bool for_real) {
  j_decompress_ptr cinfo = &job->cinfo;
  job->format = FMT_PPM;
  job->outfilename = nullptr;
  int argn = 1;
  for (; argn < argc; argn++) {
    const char *arg = argv[argn];
    if (arg == nullptr || *arg != '-') break;
    arg++;
    if (keymatch(arg, "bmp", 1)) {
      job->format = FMT_BMP;
    } else if (keymatch(arg, "colors", 1) || keymatch(arg, "colours", 1) ||
               keymatch(arg, "quantize", 1) || keymatch(arg, "quantise", 1)) {
      int val = 0;
      if (++argn >= argc) { usage(job); break; }
      if (sscanf(argv[argn], "%d", &val) != 1) { usage(job); continue; }
      if (for_real) {
        cinfo->desired_number_of_colors = val;
        cinfo->quantize_colors = TRUE;
      }
    } else if (keymatch(arg, "dct", 2)) {
      if (++argn >= argc) { usage(job); break; }
      const char *v = argv[argn];
      if (keymatch(v, "int", 1)) {
        if (for_real) cinfo->dct_method = JDCT_ISLOW;
      } else if (keymatch(v, "fast", 2)) {
        if (for_real) cinfo->dct_method = JDCT_IFAST;
      } else if (keymatch(v, "float", 2)) {
        if (for_real) cinfo->dct_method = JDCT_FLOAT;
      } else {
        usage(job);
      }
    } else if (keymatch(arg, "dither", 2)) {
      if (++argn >= argc) { usage(job); break; }
      const char *v = argv[argn];
      if (keymatch(v, "fs", 2)) {
        if (for_real) cinfo->dither_mode = JDITHER_FS;
      } else if (keymatch(v, "none", 2)) {
        if (for_real) cinfo->dither_mode = JDITHER_NONE;
      } else if (keymatch(v, "ordered", 2)) {
        if (for_real) cinfo->dither_mode = JDITHER_ORDERED;
      } else {
        usage(job);
      }
    } else if (keymatch(arg, "debug", 1) || keymatch(arg, "verbose", 1)) {
      // Counted in the first walk, so that markers read with the header are traced.
      if (!for_real) cinfo->err->trace_level++;
    } else if (keymatch(arg, "fast", 1)) {
      if (for_real) {
        cinfo->two_pass_quantize = FALSE;
        cinfo->dither_mode = JDITHER_ORDERED;
        if (!cinfo->quantize_colors) cinfo->desired_number_of_colors = 216;
        cinfo->dct_method = JDCT_FASTEST;
        cinfo->do_fancy_upsampling = FALSE;
      }
    } else if (keymatch(arg, "gif", 1)) {
      job->format = FMT_GIF;
    } else if (keymatch(arg, "grayscale", 2) || keymatch(arg, "greyscale", 2)) {
      if (for_real) cinfo->out_color_space = JCS_GRAYSCALE;
    } else if (keymatch(arg, "map", 3)) {
      if (++argn >= argc) { usage(job); break; }
      if (!for_real)
        fprintf(stderr, "%s: -map is not supported here; the colors are chosen from the picture\n",
                job->progname);
    } else if (keymatch(arg, "maxmemory", 3)) {
      long lval = 0;
      char ch = 'x';
      if (++argn >= argc) { usage(job); break; }
      if (sscanf(argv[argn], "%ld%c", &lval, &ch) < 1 || lval < 0) { usage(job); continue; }
      if (lval > 2000000000L) lval = 2000000000L;
      if (ch == 'm' || ch == 'M') lval = lval > 2000000L ? 2000000000L : lval * 1000L;
      if (for_real) {
        long bytes = lval > 9000000000L / 1000L ? 9000000000L : lval * 1000L;
        if (bytes < cinfo->mem->max_memory_to_use) cinfo->mem->max_memory_to_use = bytes;
      }
    } else if (keymatch(arg, "nosmooth", 3)) {
      if (for_real) cinfo->do_fancy_upsampling = FALSE;
    } else if (keymatch(arg, "onepass", 3)) {
      if (for_real) cinfo->two_pass_quantize = FALSE;
    } else if (keymatch(arg, "os2", 1)) {
      job->format = FMT_OS2;
    } else if (keymatch(arg, "outfile", 4)) {
      if (++argn >= argc) { usage(job); break; }
      job->outfilename = argv[argn];
    } else if (keymatch(arg, "pnm", 1) || keymatch(arg, "ppm", 1)) {
      job->format = FMT_PPM;
    } else if (keymatch(arg, "rle", 1)) {
      job->format = FMT_RLE;
    } else if (keymatch(arg, "scale", 1)) {
      unsigned int num = 0, denom = 0;
      if (++argn >= argc) { usage(job); break; }
      if (sscanf(argv[argn], "%u/%u", &num, &denom) != 2 || num == 0 || denom == 0) {
        usage(job);
        continue;
      }
      if (for_real) {
        cinfo->scale_num = num;
        cinfo->scale_denom = denom;
      }
    } else if (keymatch(arg, "targa", 1)) {
      job->format = FMT_TARGA;
    } else {
      usage(job);
    }
  }
  return argn;
}

// Reads one byte of a marker through the data source.
unsigned int jm_getc(j_decompress_ptr cinfo) {
  struct jpeg_source_mgr *datasrc = cinfo->src;
  if (datasrc->bytes_in_buffer == 0) {
    if (!(*datasrc->fill_input_buffer)(cinfo)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
  }
  datasrc->bytes_in_buffer--;
  return GETJOCTET(*datasrc->next_input_byte++);
}

// COM markers: skipped; printed to standard error at trace level 1 or more.
boolean print_text_marker(j_decompress_ptr cinfo) {
  bool traceit = cinfo->err->trace_level >= 1;
  long length = static_cast<long>(jm_getc(cinfo)) << 8;
  length += jm_getc(cinfo);
  length -= 2;
  if (traceit) fprintf(stderr, "Comment, length %ld:\n", length);
  unsigned int lastch = 0;
  while (--length >= 0) {
    unsigned int ch = jm_getc(cinfo);
    if (traceit) {
      if (ch == '\r') {
        fprintf(stderr, "\n");
      } else if (ch == '\n') {
        if (lastch != '\r') fprintf(stderr, "\n");
      } else if (ch == '\\') {
        fprintf(stderr, "\\\\");
      } else if (ch >= 0x20 && ch < 0x7F) {
        putc(static_cast<int>(ch), stderr);
      } else {
        fprintf(stderr, "\\%03o", ch);
      }
      lastch = ch;
    }
  }
  if (traceit) fprintf(stderr, "\n");
  return TRUE;
}

void put_2bytes(unsigned char *p, unsigned long v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put_4bytes(unsigned char *p, unsigned long v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
  p[3] = static_cast<unsigned char>((v >> 24) & 0xFF);
}

void write_bytes(JmJob *job, const void *data, size_t n) {
  if (n != 0 && fwrite(data, 1, n, job->outfile) != n) ERREXIT(&job->cinfo, JERR_FILE_WRITE);
}

// Chooses the pixel layout and asks libjpeg for the whole-image array. Runs
// before jpeg_start_decompress, which realizes the array.
void start_bmp_writer(JmJob *job) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (cinfo->out_color_space == JCS_GRAYSCALE) {
    job->bytes_per_pixel = 1;
  } else if (cinfo->out_color_space == JCS_RGB) {
    job->bytes_per_pixel = cinfo->quantize_colors ? 1 : 3;
  } else {
    ERREXIT(cinfo, JERR_BMP_COLORSPACE);
  }
  jpeg_calc_output_dimensions(cinfo);
  job->data_width = cinfo->output_width * static_cast<JDIMENSION>(job->bytes_per_pixel);
  JDIMENSION row_width = job->data_width;
  while ((row_width & 3) != 0) row_width++;
  job->row_width = row_width;
  if (fseek(job->outfile, 0, SEEK_CUR) == 0) {
    // About 256 KiB a band: few writes, little memory.
    JDIMENSION rows = static_cast<JDIMENSION>((1UL << 18) / row_width);
    if (rows < 1) rows = 1;
    if (rows > cinfo->output_height) rows = cinfo->output_height;
    job->band_rows = rows;
    job->band = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                            row_width, rows);
  } else {
    job->whole_image = (*cinfo->mem->request_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                          JPOOL_IMAGE, FALSE, row_width,
                                                          cinfo->output_height, 1);
  }
  job->iobuffer = (*cinfo->mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
      cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components), 1);
}

// Writes the band's rows at their place in the file and empties the band.
void write_band(JmJob *job) {
  if (job->band_filled == 0) return;
  j_decompress_ptr cinfo = &job->cinfo;
  // The band's last row is the lowest in the picture, so the first in the file.
  JDIMENSION lowest = job->band_first + job->band_filled - 1;
  off_t at = static_cast<off_t>(job->pixels_at) +
             static_cast<off_t>(cinfo->output_height - 1 - lowest) * job->row_width;
  JSAMPROW *rows = job->band + (job->band_rows - job->band_filled);
  int fd = fileno(job->outfile);
  for (JDIMENSION i = 0; i < job->band_filled; i++) {
    // The band's rows are one allocation each when libjpeg's pool splits it; written
    // row by row only where they are not side by side.
    JDIMENSION run = 1;
    while (i + run < job->band_filled && rows[i + run] == rows[i] + run * job->row_width) run++;
    const char *p = reinterpret_cast<const char *>(rows[i]);
    size_t left = static_cast<size_t>(run) * job->row_width;
    while (left > 0) {
      ssize_t n = pwrite(fd, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ERREXIT(cinfo, JERR_FILE_WRITE);
      p += n;
      at += n;
      left -= static_cast<size_t>(n);
    }
    i += run - 1;
  }
  job->band_first += job->band_filled;
  job->band_filled = 0;
}

// Stores one decoded row as the next row of the picture.
void put_row(JmJob *job, JDIMENSION rowno) {
  j_decompress_ptr cinfo = &job->cinfo;
  JSAMPROW out;
  if (job->band != nullptr) {
    // Filled from the bottom slot up: the band's rows then stand in file order.
    out = job->band[job->band_rows - 1 - job->band_filled];
  } else {
    out = (*cinfo->mem->access_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                            job->whole_image, rowno, 1, TRUE)[0];
  }
  JSAMPROW in = job->iobuffer[0];
  if (job->bytes_per_pixel == 3) {
    for (JDIMENSION col = 0; col < cinfo->output_width; col++) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      in += 3;
      out += 3;
    }
  } else {
    memcpy(out, in, job->data_width);
    out += job->data_width;
  }
  for (JDIMENSION pad = job->data_width; pad < job->row_width; pad++) *out++ = 0;
  if (job->band != nullptr && ++job->band_filled == job->band_rows) write_band(job);
}

// Writes the headers and the colour table: once the colours are chosen, which for
// two-pass quantizing is at the end of jpeg_start_decompress.
void write_bmp_header(JmJob *job) {
  j_decompress_ptr cinfo = &job->cinfo;
  const bool os2 = job->format == FMT_OS2;
  int bits_per_pixel = job->bytes_per_pixel == 3 ? 24 : 8;
  int cmap_entries = bits_per_pixel == 8 ? 256 : 0;
  int entry_size = os2 ? 3 : 4;
  unsigned long info_size = os2 ? 12 : 40;
  unsigned long headersize = 14 + info_size + static_cast<unsigned long>(cmap_entries * entry_size);
  unsigned long bfsize =
      headersize + static_cast<unsigned long>(job->row_width) * cinfo->output_height;

  unsigned char fileheader[14];
  memset(fileheader, 0, sizeof fileheader);
  fileheader[0] = 0x42;
  fileheader[1] = 0x4D;
  put_4bytes(fileheader + 2, bfsize);
  put_4bytes(fileheader + 10, headersize);
  write_bytes(job, fileheader, sizeof fileheader);

  unsigned char info[40];
  memset(info, 0, sizeof info);
  if (os2) {
    put_4bytes(info, 12);
    put_2bytes(info + 4, cinfo->output_width);
    put_2bytes(info + 6, cinfo->output_height);
    put_2bytes(info + 8, 1);
    put_2bytes(info + 10, static_cast<unsigned long>(bits_per_pixel));
  } else {
    unsigned long xdens = 0, ydens = 0;
    if (cinfo->density_unit == 2) {
      xdens = static_cast<unsigned long>(cinfo->X_density) * 100UL;
      ydens = static_cast<unsigned long>(cinfo->Y_density) * 100UL;
    }
    put_4bytes(info, 40);
    put_4bytes(info + 4, cinfo->output_width);
    put_4bytes(info + 8, cinfo->output_height);
    put_2bytes(info + 12, 1);
    put_2bytes(info + 14, static_cast<unsigned long>(bits_per_pixel));
    put_4bytes(info + 24, xdens);
    put_4bytes(info + 28, ydens);
    put_4bytes(info + 32, static_cast<unsigned long>(cmap_entries));
  }
  write_bytes(job, info, info_size);

  if (cmap_entries > 0) {
    unsigned char table[256 * 4];
    memset(table, 0, sizeof table);
    if (cinfo->quantize_colors) {
      int num_colors = cinfo->actual_number_of_colors;
      if (num_colors > cmap_entries) ERREXIT1(cinfo, JERR_TOO_MANY_COLORS, num_colors);
      JSAMPARRAY colormap = cinfo->colormap;
      for (int i = 0; i < num_colors; i++) {
        unsigned char *e = table + i * entry_size;
        if (cinfo->out_color_components == 3) {
          e[0] = GETJSAMPLE(colormap[2][i]);
          e[1] = GETJSAMPLE(colormap[1][i]);
          e[2] = GETJSAMPLE(colormap[0][i]);
        } else {
          e[0] = e[1] = e[2] = GETJSAMPLE(colormap[0][i]);
        }
      }
    } else {
      // Unquantized greyscale: the identity grey ramp.
      for (int i = 0; i < 256; i++) {
        unsigned char *e = table + i * entry_size;
        e[0] = e[1] = e[2] = static_cast<unsigned char>(i);
      }
    }
    write_bytes(job, table, static_cast<size_t>(cmap_entries * entry_size));
  }
  job->pixels_at = headersize;
  if (job->band != nullptr && fflush(job->outfile) != 0) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Writes what is left of the rows, and for an output that cannot seek all of them,
// last row first.
void finish_bmp_writer(JmJob *job) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (job->band != nullptr) {
    write_band(job);
    return;
  }
  for (JDIMENSION row = cinfo->output_height; row > 0; row--) {
    JSAMPARRAY src = (*cinfo->mem->access_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                       job->whole_image, row - 1, 1, FALSE);
    write_bytes(job, src[0], job->row_width);
  }
  if (fflush(job->outfile) != 0 || ferror(job->outfile)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Closes what was opened and releases the decompression object.
void release(JmJob *job) {
  jpeg_destroy_decompress(&job->cinfo);
  if (job->infile_opened && job->infile != nullptr) fclose(job->infile);
  if (job->outfile_opened && job->outfile != nullptr) fclose(job->outfile);
  job->infile = nullptr;
  job->outfile = nullptr;
  job->infile_opened = job->outfile_opened = false;
}

// Looks at the first two bytes and puts them back. False when the stream holds
// at least one byte and does not begin with the start-of-image marker.
bool starts_like_jpeg(FILE *f) {
  int c1 = getc(f);
  if (c1 == EOF) return true;  // empty: libjpeg reports it
  int c2 = getc(f);
  if (c1 != 0xFF || c2 != 0xD8) return false;
  if (fseek(f, 0, SEEK_SET) != 0) {
    clearerr(f);
    ungetc(c2, f);
    ungetc(c1, f);
  }
  return true;
}

long convert(JmJob *job, int argc, const char *const *argv) {
  j_decompress_ptr cinfo = &job->cinfo;
  if (setjmp(job->jerr.setjmp_buffer)) {
    release(job);
    return 1;
  }
  jpeg_create_decompress(cinfo);
  job->jerr.pub.addon_message_table = addon_message_table;
  job->jerr.pub.first_addon_message = JMSG_FIRSTADDON;
  job->jerr.pub.last_addon_message = JMSG_LASTADDON;
  jpeg_set_marker_processor(cinfo, JPEG_COM, print_text_marker);
  cinfo->mem->max_memory_to_use = JPEGMAIN_MAX_MEMORY;

  int file_index = parse_switches(job, argc, argv, false);
  int names = argc - file_index;
  int wanted = job->outfilename != nullptr ? 1 : 2;
  if (names != wanted) {
    fprintf(stderr, "%s: must name one input and one output file\n", job->progname);
    job->usage_shown = false;
    usage(job);
  }

  if (file_index < argc) {
    job->infile = crt_fopen(argv[file_index], "rb");
    if (job->infile == nullptr) {
      fprintf(stderr, "%s: can't open %s\n", job->progname, argv[file_index]);
      release(job);
      return 1;
    }
    job->infile_opened = true;
  } else {
    job->infile = stdin;
  }

  const char *outname = job->outfilename;
  if (outname == nullptr && file_index + 1 < argc) outname = argv[file_index + 1];
  if (outname != nullptr) {
    job->outfile = crt_fopen(outname, "wb");
    if (job->outfile == nullptr) {
      fprintf(stderr, "%s: can't open %s\n", job->progname, outname);
      release(job);
      return 1;
    }
    job->outfile_opened = true;
    setvbuf(job->outfile, job->outbuffer, _IOFBF, sizeof job->outbuffer);
  } else {
    job->outfile = stdout;
  }

  if (!starts_like_jpeg(job->infile)) {
    release(job);
    return 1;
  }

  jpeg_stdio_src(cinfo, job->infile);
  (void)jpeg_read_header(cinfo, TRUE);

  if (static_cast<unsigned long long>(cinfo->image_width) * cinfo->image_height >
      JPEGMAIN_MAX_PIXELS) {
    fprintf(stderr, "%s: picture of %u x %u pixels is larger than %llu pixels\n", job->progname,
            cinfo->image_width, cinfo->image_height, JPEGMAIN_MAX_PIXELS);
    release(job);
    return 1;
  }

  parse_switches(job, argc, argv, true);

  if (job->format != FMT_BMP && job->format != FMT_OS2) {
    fprintf(stderr, "%s: only BMP output (-bmp or -os2) can be written\n", job->progname);
    release(job);
    return 1;
  }

  start_bmp_writer(job);
  (void)jpeg_start_decompress(cinfo);
  write_bmp_header(job);
  JDIMENSION rowno = 0;
  while (cinfo->output_scanline < cinfo->output_height) {
    JDIMENSION got = jpeg_read_scanlines(cinfo, job->iobuffer, 1);
    if (got == 0) ERREXIT(cinfo, JERR_CANT_SUSPEND);  // only a suspending source stalls
    put_row(job, rowno++);
  }
  finish_bmp_writer(job);
  (void)jpeg_finish_decompress(cinfo);
  release(job);
  return 0;
}

}  // namespace

long jpegmain(int argc, const char *const *argv) {
  // The job is heap-allocated: it holds the jump buffer and libjpeg's state, and
  // stays put while libjpeg jumps back into convert().
  JmJob *job = static_cast<JmJob *>(calloc(1, sizeof(JmJob)));
  if (job == nullptr) return 1;
  job->progname = (argc > 0 && argv != nullptr && argv[0] != nullptr && argv[0][0] != '\0')
                      ? argv[0]
                      : "djpeg";
  job->cinfo.err = jpeg_std_error(&job->jerr.pub);
  job->jerr.pub.error_exit = jm_error_exit;
  long rc = convert(job, argc, argv);
  free(job);
  return rc;
}
