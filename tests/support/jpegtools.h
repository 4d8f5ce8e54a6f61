// Helpers for the conversion tests: external programs, synthetic pictures and
// JPEG files made with libjpeg's compressor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Runs a program with an argument vector (searched on PATH); its standard output
// goes to stdoutFile when given, standard error to /dev/null. Returns the exit
// status, -1 when it could not run.
int runProgram(const std::vector<std::string> &args, const std::string &stdoutFile = "");

// A binary PPM of the given size with smooth colour ramps and some noise.
std::string makePpm(int width, int height, unsigned seed);

// A JPEG of 4-component (CMYK) samples, written with libjpeg's compressor.
std::string makeCmykJpeg(int width, int height);

// The byte offset of the first SOF marker's height field, or npos.
size_t sofOffset(const std::string &jpeg);

// A binary PPM of width x height in four quadrants of the given colours (0xRRGGBB):
// top left, top right, bottom left, bottom right.
std::string makeQuadrantPpm(int width, int height, const uint32_t colours[4]);

// The JPEG with an EXIF block (APP1 "Exif\0\0", a TIFF structure in the given byte
// order whose first directory holds the orientation tag 0x0112) put right after its
// start marker. lieBy > 0 makes the block lie: the segment's length claims lieBy bytes
// more than it has (running past the end of a small file); lieBy < 0 makes the
// directory claim more entries than the block holds.
std::string withExifOrientation(const std::string &jpeg, int orientation, bool bigEndian = false, int lieBy = 0);
