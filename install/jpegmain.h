// JPEG to BMP conversion with a command-line style argument vector.
#pragma once

// argv[0] is the name used in messages ("djpeg" when empty), then the switches
// (each beginning with '-'), then the input and the output file names (only the
// input name when -outfile gave the output). File names are program names
// (drive letters allowed). Messages go to standard error.
// Returns 0 when the output file holds a complete bitmap, 1 otherwise; never
// ends the process.
long jpegmain(int argc, const char *const *argv);

// Largest picture (width x height, in pixels) that jpegmain decodes.
#define JPEGMAIN_MAX_PIXELS 100000000ULL
// Memory that libjpeg's memory manager may use for its whole-image buffers.
#define JPEGMAIN_MAX_MEMORY (1536L * 1024L * 1024L)
