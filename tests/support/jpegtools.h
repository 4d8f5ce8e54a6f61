// Helpers for the conversion tests: external programs, synthetic pictures and
// JPEG files made with libjpeg's compressor.
#pragma once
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
