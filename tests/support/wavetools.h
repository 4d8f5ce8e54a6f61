// WAV files made for the tests.
#pragma once
#include <string>

// Bytes of a mono 8-bit 11025 Hz WAV file of a sine tone of the given length and pitch.
std::string toneWave(double seconds, double hz = 440.0);
