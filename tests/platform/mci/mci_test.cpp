// The sound module: the wave reader, its error codes, and real playback into a
// private PulseAudio daemon's null sink.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/mci/mciapi.h"
#include "platform/mci/wavefile.h"
#include "resources/sounds/soundres.h"
#include "tests/support/pulseserver.h"
#include "tests/support/testenv.h"

namespace {

// Appends the lowest n bytes of v, low byte first, as the wave format wants them: 44100 in 4 bytes
// becomes 44 AC 00 00.
void put(std::string &s, uint32_t v, int n) {
  for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A wave file; the fields can be made to lie.
std::string wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::string &samples,
                int64_t claimedData = -1, int align = -1) {
  std::string fmt;
  put(fmt, format, 2);
  put(fmt, channels, 2);
  put(fmt, rate, 4);
  put(fmt, rate * channels * bits / 8, 4);
  // A negative align stands for the true frame size, such as 2 * 16 / 8 = 4 bytes for 16-bit
  // stereo; any other value is written as given, right or wrong.
  put(fmt, align >= 0 ? static_cast<uint32_t>(align) : channels * bits / 8u, 2);
  put(fmt, bits, 2);
  std::string s = "RIFF";
  // Counts what follows this field: 4 bytes for "WAVE", two chunk headers of 8, the 16 bytes of
  // format and the samples, so 36 plus the samples. It stays true even when the data chunk claims
  // another size.
  put(s, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + samples.size()), 4);
  s += "WAVEfmt ";
  put(s, static_cast<uint32_t>(fmt.size()), 4);
  s += fmt;
  s += "data";
  put(s, claimedData >= 0 ? static_cast<uint32_t>(claimedData) : static_cast<uint32_t>(samples.size()), 4);
  return s + samples;
}

// A loud tone: 16-bit stereo or 8-bit mono.
std::string tone(double seconds, uint32_t rate, uint16_t channels, uint16_t bits) {
  std::string s;
  size_t n = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < n; i++) {
    double v = std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i) / rate) * 0.7;
    for (int c = 0; c < channels; c++) {
      // 8-bit wave samples are unsigned with silence at 128, so the tone swings between 40 and
      // 216; 16-bit samples are signed around 0 and reach about 22936 either way.
      if (bits == 8) s += static_cast<char>(128 + static_cast<int>(v * 127));
      else put(s, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
    }
  }
  return s;
}

TEST(WaveParse, FormatsAndDamage) {
  std::string pcm8 = tone(0.05, 8000, 1, 8);
  std::string pcm16 = tone(0.05, 44100, 2, 16);
  std::string junkChunk = "LIST";
  put(junkChunk, 3, 4);
  junkChunk += "abc";
  junkChunk += '\0';  // pad byte of an odd chunk
  std::string withList = wav(1, 1, 8000, 8, pcm8);
  // Offset 12 is just behind "RIFF", the size and "WAVE", so the extra chunk comes before the
  // format. Its 3 bytes need the pad byte; a reader that does not skip it looks for the next chunk
  // one byte too early.
  withList.insert(12, junkChunk);
  // Damage at the end is put up with, a header that contradicts itself is not. A claimed size of 1
  // << 30 is cut to the bytes present, and 4001 bytes of 4-byte frames give 4000, but a block size
  // of 1 for 16-bit stereo is refused.
  struct Case {
    const char *what;
    std::string file;
    uint32_t rc;
    uint32_t rate;
    uint16_t channels, bits;
    size_t bytes;
  } cases[] = {
      {"8-bit mono", wav(1, 1, 8000, 8, pcm8), 0, 8000, 1, 8, pcm8.size()},
      {"an unusual rate", wav(1, 1, 7350, 8, pcm8), 0, 7350, 1, 8, pcm8.size()},
      {"16-bit stereo", wav(1, 2, 44100, 16, pcm16), 0, 44100, 2, 16, pcm16.size()},
      {"an odd chunk before the format", withList, 0, 8000, 1, 8, pcm8.size()},
      {"data size larger than the file", wav(1, 2, 44100, 16, pcm16, 1 << 30), 0, 44100, 2, 16, pcm16.size()},
      {"data cut inside a frame", wav(1, 2, 44100, 16, pcm16.substr(0, 4001)), 0, 44100, 2, 16, 4000},
      {"compressed (ADPCM)", wav(2, 1, 8000, 4, pcm8), MCIERR_UNSUPPORTED_FORMAT, 0, 0, 0, 0},
      {"24 bits", wav(1, 1, 8000, 24, pcm8), MCIERR_UNSUPPORTED_FORMAT, 0, 0, 0, 0},
      {"three channels", wav(1, 3, 8000, 16, pcm16), MCIERR_UNSUPPORTED_FORMAT, 0, 0, 0, 0},
      {"rate 0", wav(1, 1, 0, 8, pcm8), MCIERR_UNSUPPORTED_FORMAT, 0, 0, 0, 0},
      {"block size that lies", wav(1, 2, 8000, 16, pcm16, -1, 1), MCIERR_INVALID_FILE, 0, 0, 0, 0},
      {"no data", wav(1, 1, 8000, 8, ""), MCIERR_INVALID_FILE, 0, 0, 0, 0},
      {"not RIFF", "RIFX" + wav(1, 1, 8000, 8, pcm8).substr(4), MCIERR_INVALID_FILE, 0, 0, 0, 0},
      {"cut in the header", wav(1, 1, 8000, 8, pcm8).substr(0, 30), MCIERR_INVALID_FILE, 0, 0, 0, 0},
      {"empty", "", MCIERR_INVALID_FILE, 0, 0, 0, 0},
      {"a JPEG", "\xFF\xD8\xFF\xE0 and more", MCIERR_INVALID_FILE, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    WaveSound w;
    ASSERT_EQ(WaveParse(reinterpret_cast<const uint8_t *>(c.file.data()), c.file.size(), &w), c.rc);
    // Rows with an error code carry zeros as fillers, so there is nothing further to compare for
    // them.
    if (c.rc != 0) continue;
    EXPECT_EQ(w.rate, c.rate);
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.bits, c.bits);
    EXPECT_EQ(w.bytes, c.bytes);
  }
}

TEST(SoundResources, StartAndExitSounds) {
  struct Case {
    unsigned long id;
    double seconds;
  } cases[] = {{IDS_START_SOUND, 2.7}, {IDS_EXIT_SOUND, 3.5}};
  for (const auto &c : cases) {
    const void *data = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(ZorvikQueryResource(RT_ZORVIK_SOUND, c.id, &data, &size), 1);
    WaveSound w;
    ASSERT_EQ(WaveParse(static_cast<const uint8_t *>(data), size, &w), 0u);
    EXPECT_EQ(w.rate, 11025u);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 8);
    // At 8 bits and one channel a sample is one byte, so bytes divided by the rate gives the
    // seconds.
    EXPECT_NEAR(static_cast<double>(w.bytes) / 11025.0, c.seconds, 0.05);
    // Not silence: a good part of the samples are away from the middle.
    size_t loud = 0;
    // Adds 1 for each sample more than 20 from the middle: 150 counts, 140 does not.
    for (size_t i = 0; i < w.bytes; i++) loud += std::abs(static_cast<int>(w.data[i]) - 128) > 20;
    EXPECT_GT(loud, w.bytes / 10);
  }
  // Both lookups must miss, and with null outputs a miss has to return 0 without storing anything.
  EXPECT_EQ(ZorvikQueryResource(RT_ZORVIK_SOUND, 3, nullptr, nullptr), 0);
  EXPECT_EQ(ZorvikQueryResource(101, 1, nullptr, nullptr), 0);
}

// Loads the sound module at run time and reaches it through its two exported functions. A test
// that frees the module itself must set mod to 0, or TearDown would free it again.
class MciModuleTest : public ZorvikTest {
 protected:
  void SetUp() override {
    ZorvikTest::SetUp();
    char fail[100];
    // Drive Z is the host's root folder, which lets a host path go through the DOS-style loader.
    ASSERT_EQ(DosLoadModule(fail, sizeof fail, (std::string("Z:") + MCIAPI_MODULE).c_str(), &mod), 0u) << fail;
    ASSERT_EQ(DosQueryProcAddr(mod, 0, "mciPlayFile", reinterpret_cast<PFN *>(&playFile)), 0u);
    ASSERT_EQ(DosQueryProcAddr(mod, 0, "mciPlayResource", reinterpret_cast<PFN *>(&playResource)), 0u);
    // Nothing else leaves the module.
    PFN other;
    EXPECT_NE(DosQueryProcAddr(mod, 0, "WaveParse", &other), 0u);
    EXPECT_NE(DosQueryProcAddr(mod, 0, "DosHostPath", &other), 0u);
  }
  void TearDown() override {
    if (mod) DosFreeModule(mod);
    ZorvikTest::TearDown();
  }
  HMODULE mod = 0;
  PFNMCIPLAYFILE playFile = nullptr;
  PFNMCIPLAYRESOURCE playResource = nullptr;
};

TEST_F(MciModuleTest, ErrorsWithoutPlaying) {
  // No server listens at this path, so a sound that passes all checks ends in MCIERR_NO_DEVICE.
  // The other codes below therefore show that files are checked before a device is needed.
  setenv("PULSE_SERVER", ("unix:" + hostPath("no-server.sock")).c_str(), 1);
  writeFile(driveC + "/Zorvik/good.wav", wav(1, 1, 11025, 8, tone(0.1, 11025, 1, 8)));
  // The block size says 7, while 16-bit stereo takes 4 bytes a frame.
  writeFile(driveC + "/Zorvik/lying.wav", wav(1, 2, 8000, 16, "abcd", -1, 7));
  writeFile(driveC + "/Zorvik/empty.wav", "");
  writeFile(driveC + "/Zorvik/fast.wav", wav(1, 1, 10000000, 8, tone(0.01, 8000, 1, 8)));
  struct Case {
    const char *file;
    ULONG rc;
  } cases[] = {
      {"C:\\Zorvik\\good.wav", MCIERR_NO_DEVICE},  // no sound server
      {"c:\\zorvik\\GOOD.WAV", MCIERR_NO_DEVICE},
      {"C:\\Zorvik\\lying.wav", MCIERR_INVALID_FILE},
      {"C:\\Zorvik\\empty.wav", MCIERR_INVALID_FILE},
      {"C:\\Zorvik\\fast.wav", MCIERR_UNSUPPORTED_FORMAT},  // a rate no sound server takes
      {"C:\\Zorvik\\missing.wav", MCIERR_FILE_NOT_FOUND},
      {"", MCIERR_INVALID_PARAMETER},
  };
  // Even with MCI_PLAY_ASYNC these errors come back from the call itself.
  for (const auto &c : cases) EXPECT_EQ(playFile(0, c.file, MCI_PLAY_ASYNC, nullptr, 0), c.rc) << c.file;
  EXPECT_EQ(playFile(0, nullptr, 0, nullptr, 0), static_cast<ULONG>(MCIERR_INVALID_PARAMETER));
  // The three calls fail at different points: a known sound gets as far as the missing device, id
  // 77 is not found, and the 5 as second argument is refused as a parameter.
  EXPECT_EQ(playResource(0, 0, RT_ZORVIK_SOUND, IDS_START_SOUND, 0, nullptr, 0), static_cast<ULONG>(MCIERR_NO_DEVICE));
  EXPECT_EQ(playResource(0, 0, RT_ZORVIK_SOUND, 77, 0, nullptr, 0), static_cast<ULONG>(MCIERR_RESOURCE_NOT_FOUND));
  EXPECT_EQ(playResource(0, 5, RT_ZORVIK_SOUND, 1, 0, nullptr, 0), static_cast<ULONG>(MCIERR_INVALID_PARAMETER));
  // Left set, the variable would send later tests in this process to the dead socket.
  unsetenv("PULSE_SERVER");
}

TEST_F(MciModuleTest, SoundsPlayIntoTheNullSink) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.start(hostPath("pulse"))) << readFile(hostPath("pulse/pa.log"));
  // Silence before anything plays: the test can tell.
  for (int i = 0; i < 3; i++) EXPECT_LT(pulse.nextLevel(), 100.0);

  EXPECT_EQ(playResource(0, 0, RT_ZORVIK_SOUND, IDS_START_SOUND, 0, nullptr, 0), 0u);
  EXPECT_TRUE(pulse.hearsSound(4.0));
  // Wait for the chime to fade out.
  for (int i = 0; i < 50 && pulse.nextLevel() > 100.0; i++) {
  }

  // Written and played once the chime has faded or 50 readings have passed, so that what is heard
  // next comes from this file and not from the sound before.
  writeFile(driveC + "/Zorvik/Randomso.wav", wav(1, 2, 22050, 16, tone(0.8, 22050, 2, 16)));
  EXPECT_EQ(playFile(0, "C:\\Zorvik\\Randomso.wav", MCI_PLAY_ASYNC, nullptr, 0), 0u);
  EXPECT_TRUE(pulse.hearsSound(3.0));
  pulse.stopRecording();
  // Unloading waits for the sounds still playing, then no worker is left.
  EXPECT_EQ(DosFreeModule(mod), 0u);
  mod = 0;
}

}  // namespace
