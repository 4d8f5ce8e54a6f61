// Makes the start and exit sounds: short chimes of decaying tones, written as
// RIFF WAVE files (PCM, mono, 11025 Hz, 8 bits) and as a C++ source that carries
// them into the program.
//   makesounds <output folder>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kRate = 11025;

struct Note {
  double start;  // seconds
  double freq;   // Hz
  double decay;  // seconds for the level to fall to 1/e
};

// Notes are summed in floating point and scaled only afterwards, so overlapping tails cannot clip
// while mixing. The result is unsigned 8-bit samples, with 128 as silence.
std::vector<unsigned char> chime(double seconds, const std::vector<Note> &notes) {
  const double pi = 3.14159265358979323846;
  // Adding 0.5 rounds to the nearest sample: 3.5 seconds give 38587.5, so 38588 samples.
  size_t n = static_cast<size_t>(seconds * kRate + 0.5);
  std::vector<double> mix(n, 0.0);
  for (const Note &note : notes) {
    size_t first = static_cast<size_t>(note.start * kRate);
    // A note rings from its start to the end of the buffer, under later ones; one starting past
    // the end adds nothing.
    for (size_t i = first; i < n; i++) {
      double t = static_cast<double>(i - first) / kRate;
      // The level climbs from zero over the first 10 ms, because a sudden start would be heard as
      // a click.
      double attack = t < 0.01 ? t / 0.01 : 1.0;
      double env = attack * std::exp(-t / note.decay);
      double w = 2 * pi * note.freq * t;
      mix[i] += env * (std::sin(w) + 0.3 * std::sin(2 * w) + 0.1 * std::sin(3 * w));
    }
  }
  double peak = 0;
  for (double v : mix) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
  size_t fade = static_cast<size_t>(0.3 * kRate);
  std::vector<unsigned char> out(n);
  for (size_t i = 0; i < n; i++) {
    // The loudest sample lands at 0.8 of full scale; the test on peak keeps a silent mix from
    // dividing by zero.
    double v = peak > 0 ? mix[i] / peak * 0.8 : 0;
    // The last 3307 samples ramp down towards silence. Comparing i + fade with n avoids the
    // unsigned wrap that n - fade would give for a clip shorter than the fade.
    if (i + fade > n) v *= static_cast<double>(n - i) / fade;
    // With v within 0.8 either way, values run from 26 to 230, so the clamp matters only if the
    // scaling above is raised.
    long s = std::lround(128 + 127 * v);
    out[i] = static_cast<unsigned char>(s < 0 ? 0 : s > 255 ? 255 : s);
  }
  return out;
}

// Lowest byte first, as RIFF requires on any host: 11025 (0x2B11) becomes 11 2B 00 00.
void put32(std::vector<unsigned char> &b, unsigned long v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}
void put16(std::vector<unsigned char> &b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

std::vector<unsigned char> wave(const std::vector<unsigned char> &samples) {
  std::vector<unsigned char> b;
  size_t pad = samples.size() & 1;
  for (char c : std::string("RIFF")) b.push_back(static_cast<unsigned char>(c));
  // Counts all that follows this field: "WAVE" (4), the format chunk (8 + 16), the data chunk's
  // header (8), the samples and the pad. 29768 samples give 29804.
  put32(b, 4 + 24 + 8 + samples.size() + pad);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<unsigned char>(c));
  put32(b, 16);
  put16(b, 1);      // PCM
  put16(b, 1);      // mono
  put32(b, kRate);  // frames per second
  put32(b, kRate);  // bytes per second
  put16(b, 1);      // bytes per frame
  put16(b, 8);      // bits per sample
  for (char c : std::string("data")) b.push_back(static_cast<unsigned char>(c));
  // The pad byte that evens out an odd chunk is left out of this size, though the RIFF size
  // includes it.
  put32(b, samples.size());
  b.insert(b.end(), samples.begin(), samples.end());
  if (pad) b.push_back(0);
  return b;
}

bool writeFile(const std::string &name, const std::string &text) {
  FILE *f = fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write, and its result counts because buffered bytes may fail
  // only when flushed.
  return fclose(f) == 0 && ok;
}

std::string array(const char *name, const std::vector<unsigned char> &bytes) {
  std::string s = "static const unsigned char " + std::string(name) + "[] = {";
  char num[8];
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i % 20 == 0) s += "\n ";
    snprintf(num, sizeof num, " %u,", bytes[i]);
    s += num;
  }
  return s + "\n};\n";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: makesounds <output folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  // Start: a rising arpeggio, C5 E5 G5 C6, 2.7 seconds.
  std::vector<unsigned char> start =
      wave(chime(2.7, {{0.00, 523.25, 0.45}, {0.22, 659.26, 0.45}, {0.44, 783.99, 0.5}, {0.66, 1046.50, 0.7}}));
  // Exit: the same falling, C6 G5 E5 C5, 3.5 seconds, the last one held longer.
  std::vector<unsigned char> exitSound =
      wave(chime(3.5, {{0.00, 1046.50, 0.45}, {0.30, 783.99, 0.45}, {0.60, 659.26, 0.5}, {0.90, 523.25, 0.9}}));
  std::string src =
      "// Made by makesounds: the start and exit sounds.\n#include \"resources/sounds/soundres.h\"\n\n";
  src += array("start_wav", start);
  src += array("exit_wav", exitSound);
  src += "\nconst ZORVIKRESOURCE zorvik_sound_resources[] = {\n";
  src += "    {RT_ZORVIK_SOUND, IDS_START_SOUND, start_wav, sizeof start_wav},\n";
  src += "    {RT_ZORVIK_SOUND, IDS_EXIT_SOUND, exit_wav, sizeof exit_wav},\n";
  src += "    {0, 0, nullptr, 0},\n};\n";
  // Writing stops at the first failure, leaving files already written in place.
  bool ok = writeFile(dir + "/start.wav", std::string(start.begin(), start.end())) &&
            writeFile(dir + "/exit.wav", std::string(exitSound.begin(), exitSound.end())) &&
            writeFile(dir + "/soundres_data.cpp", src);
  if (!ok) {
    fprintf(stderr, "makesounds: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
