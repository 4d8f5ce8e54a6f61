/*
 * Runs a PulseAudio daemon with a null sink and judges what clients play by recording that sink's
 * monitor. start() writes the configuration, spawns the daemon and opens the recorder, which all
 * listening methods then share. They take the stream in chunks of a tenth of a second, each read
 * once, so a chunk used by one call is gone for the next. Without a recorder they fail at once.
 */
#include "tests/support/pulseserver.h"

#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

extern char **environ;

const int kChunk = 1102;  // a tenth of a second at 11025 Hz

bool PulseServer::start(const std::string &dir) {
  mkdir(dir.c_str(), 0700);
  std::string run = dir + "/run", cfg = dir + "/cfg";
  mkdir(run.c_str(), 0700);
  mkdir(cfg.c_str(), 0700);
  socket_ = dir + "/pulse.sock";
  std::ofstream(dir + "/pa.conf") << "load-module module-null-sink sink_name=zsink\n"
                                  << "set-default-sink zsink\n"
                                  << "load-module module-native-protocol-unix socket=" << socket_
                                  << " auth-anonymous=1\n";
  // These change the test's own environment, which the daemon inherits through environ, so they
  // must come before the spawn.
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  unsetenv("PULSE_SERVER");
  std::string conf = dir + "/pa.conf", log = dir + "/pa.log";
  std::vector<std::string> args{"pulseaudio", "-n", "-F", conf, "--daemonize=no", "--exit-idle-time=-1",
                                "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int rc = posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  // Must be set before openRecorder(), which names no server and so connects to the one given
  // here.
  setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  // Up when a client gets through (at most 15 s).
  for (int i = 0; i < 150; i++) {
    struct stat st;
    // The socket file alone does not prove that the daemon answers; the recorder that gets through
    // is kept for listening.
    if (stat(socket_.c_str(), &st) == 0 && openRecorder()) return true;
    int status;
    // The daemon has ended and is now reaped, so pid_ is cleared to keep the destructor from
    // signalling it. After a plain timeout pid_ stays, and the destructor ends the daemon.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    usleep(100000);
  }
  return false;
}

bool PulseServer::openRecorder() {
  pa_sample_spec ss;
  ss.format = PA_SAMPLE_S16LE;
  ss.channels = 1;
  ss.rate = 11025;
  int err = 0;
  // Fragments of a tenth of a second: what plays is read soon after.
  pa_buffer_attr attr;
  // The value -1 leaves a limit to the server's default; only fragsize, 2204 bytes, matters for
  // recording.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = kChunk * sizeof(int16_t);
  recorder_ = pa_simple_new(nullptr, "zorvik-test", PA_STREAM_RECORD, "zsink.monitor", "monitor", &ss, nullptr,
                            &attr, &err);
  return recorder_ != nullptr;
}

bool PulseServer::nextChunk(int16_t *samples) {
  if (recorder_ == nullptr) return false;
  int err = 0;
  // Blocks until the whole chunk has arrived, which paces the callers' loops.
  return pa_simple_read(static_cast<pa_simple *>(recorder_), samples, kChunk * sizeof(int16_t), &err) >= 0;
}

static double rms(const int16_t *s) {
  double sum = 0;
  for (int i = 0; i < kChunk; i++) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / kChunk);
}

double PulseServer::nextLevel() {
  int16_t buf[kChunk];
  // An RMS is never negative, so -1 can only mean a failed read.
  return nextChunk(buf) ? rms(buf) : -1;
}

bool PulseServer::hearsSound(double maxSeconds, double threshold) {
  // The limit counts chunks of sound, not clock time: 1.5 seconds are 15 chunks, and anything
  // below 0.1 reads none.
  for (int i = 0; i < static_cast<int>(maxSeconds * 10); i++) {
    double level = nextLevel();
    if (level < 0) return false;
    if (level > threshold) return true;
  }
  return false;
}

bool PulseServer::hearsTone(double maxSeconds, double hz, double threshold) {
  int16_t buf[kChunk];
  for (int i = 0; i < static_cast<int>(maxSeconds * 10); i++) {
    if (!nextChunk(buf)) return false;
    // Quiet chunks use up the time limit too, but their noise is not taken for a tone.
    if (rms(buf) <= threshold) continue;
    int crossings = 0;
    for (int j = 1; j < kChunk; j++) crossings += (buf[j - 1] < 0) != (buf[j] < 0);
    // For example, 88 sign changes in a chunk give 440 Hz, which passes for hz = 440 as it lies
    // between 396 and 484. One crossing more or less shifts the result by 5 Hz.
    double heard = crossings * 10 / 2.0;  // two crossings a period, ten chunks a second
    if (heard > hz * 0.9 && heard < hz * 1.1) return true;
  }
  return false;
}

void PulseServer::stopRecording() {
  if (recorder_ != nullptr) pa_simple_free(static_cast<pa_simple *>(recorder_));
  // Cleared so that a second call, such as the destructor's, does not free it again; reads fail
  // from here on.
  recorder_ = nullptr;
}

bool PulseServer::listenAfresh() {
  // Reads away what the monitor holds: a read that has to wait is a live one.
  int16_t buf[kChunk];
  for (int i = 0; i < 600; i++) {
    auto start = std::chrono::steady_clock::now();
    if (!nextChunk(buf)) return false;
    // Stored chunks come back at once, while a live one takes up to 100 ms to fill; 50 ms tells
    // them apart. The live chunk is dropped as well. After 600 chunks, a minute of sound, it gives
    // up.
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(50)) return true;
  }
  return false;
}

PulseServer::~PulseServer() {
  stopRecording();
  // The check matters because kill() with -1 would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  unsetenv("PULSE_SERVER");
}
