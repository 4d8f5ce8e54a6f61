// A private PulseAudio daemon for a test: one null sink "zsink", reached through a
// socket in the test's folder; PULSE_SERVER points clients at it.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include <string>

class PulseServer {
 public:
  PulseServer() = default;
  PulseServer(const PulseServer &) = delete;
  PulseServer &operator=(const PulseServer &) = delete;
  ~PulseServer();
  // Starts the daemon with its files under dir; false when it did not come up.
  bool start(const std::string &dir);
  // Reads the sink's monitor for at most maxSeconds; true as soon as a tenth of a
  // second holds sound (RMS above the threshold, of 32767).
  bool hearsSound(double maxSeconds, double threshold = 1000.0);
  // Like hearsSound, for a tone of about hz (its zero crossings, within a tenth): tells
  // a sound of our own from another one.
  bool hearsTone(double maxSeconds, double hz, double threshold = 5000.0);
  // RMS of the next tenth of a second of the monitor.
  double nextLevel();
  void stopRecording();
  // Listens afresh: what the monitor holds until now is read away.
  bool listenAfresh();

 private:
  bool openRecorder();
  // The next tenth of a second of the monitor (1102 samples); false on a read error.
  bool nextChunk(int16_t *samples);
  pid_t pid_ = -1;
  std::string socket_;
  void *recorder_ = nullptr;
};
