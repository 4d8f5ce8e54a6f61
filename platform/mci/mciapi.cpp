// The sound module: wave playback through PulseAudio's simple API. Each sound has
// its own stream, opened on the caller's thread (so the caller learns whether it
// will play) and written out on a worker thread.
#include "platform/mci/mciapi.h"

#include <dlfcn.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/resource.h"
#include "platform/mci/wavefile.h"

#define MCI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// 256 shifted left by 20 is 268435456 bytes, or 256 MiB.
const size_t kMaxFileBytes = 256u << 20;

// Owned by players, while its worker holds a plain pointer to it. The record must therefore
// outlive the thread, which is why it is freed only after a join.
struct Player {
  std::thread thread;
  bool done = false;  // guarded by playersLock
};

std::mutex playersLock;
std::condition_variable playersChanged;
std::list<std::unique_ptr<Player>> players;
std::atomic<bool> stopping{false};

// Joins the workers whose sound has ended. Called with playersLock held.
void reapFinished(std::unique_lock<std::mutex> &) {
  // Joining under the lock cannot deadlock: a worker sets done as its last act under playersLock,
  // so once done is visible here it no longer needs that lock.
  for (auto it = players.begin(); it != players.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = players.erase(it);
    } else {
      ++it;
    }
  }
}

// When the module is unloaded (or the process ends), sounds still playing get a
// few seconds to end; then they are cut off. No worker outlives the module.
struct Unloader {
  // unloader is defined after the lock, the condition and the list, so it is destroyed before them
  // and can still use them here.
  ~Unloader() {
    std::unique_lock<std::mutex> g(playersLock);
    playersChanged.wait_for(g, std::chrono::seconds(5), [] {
      for (auto &p : players)
        if (!p->done) return false;
      return true;
    });
    stopping = true;
    std::list<std::unique_ptr<Player>> all;
    all.swap(players);
    // Workers need playersLock to mark themselves done, so joining them with it held would never
    // end.
    g.unlock();
    for (auto &p : all) p->thread.join();
  }
} unloader;

// Runs on the worker thread and owns both the stream and the bytes. Writing in chunks lets it
// notice stopping between two writes.
void playStream(Player *self, pa_simple *stream, std::vector<uint8_t> bytes, size_t offset, size_t length,
                size_t chunk) {
  int err = 0;
  size_t pos = 0;
  bool failed = false;
  while (pos < length && !stopping) {
    size_t n = length - pos < chunk ? length - pos : chunk;
    if (pa_simple_write(stream, bytes.data() + offset + pos, n, &err) < 0) {
      failed = true;
      break;
    }
    pos += n;
  }
  // Flush throws away what is still buffered, while drain waits until it has been heard; freeing
  // the stream without the drain could cut off the end of the sound.
  if (stopping || failed)
    pa_simple_flush(stream, &err);
  else
    pa_simple_drain(stream, &err);
  pa_simple_free(stream);
  std::lock_guard<std::mutex> g(playersLock);
  self->done = true;
  playersChanged.notify_all();
}

// Parsing and opening the stream happen on the caller's thread, so their errors can be returned;
// after a result of 0 the worker reports nothing back.
ULONG play(std::vector<uint8_t> bytes, const std::string &name) {
  WaveSound w;
  ULONG rc = WaveParse(bytes.data(), bytes.size(), &w);
  if (rc != 0) return rc;
  pa_sample_spec ss;
  ss.format = w.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  ss.channels = static_cast<uint8_t>(w.channels);
  ss.rate = w.rate;
  // WaveParse rejects only a rate of zero; this applies PulseAudio's own limits before a
  // connection is tried.
  if (!pa_sample_spec_valid(&ss)) return MCIERR_UNSUPPORTED_FORMAT;
  int err = 0;
  pa_simple *stream = pa_simple_new(nullptr, "Zorvik", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &ss, nullptr,
                                    nullptr, &err);
  if (stream == nullptr) return MCIERR_NO_DEVICE;

  // Kept as an offset because the bytes are moved into the worker, which then addresses them
  // through its own vector.
  size_t offset = static_cast<size_t>(w.data - bytes.data());
  size_t frame = static_cast<size_t>(w.channels) * (w.bits / 8);
  // At 44100 Hz, 16-bit stereo, this is (4410 + 1) * 4 = 17644 bytes. The added frame keeps the
  // chunk above zero for rates below 10, and the product keeps it a whole number of frames.
  size_t chunk = (w.rate / 10 + 1) * frame;  // a tenth of a second
  auto player = std::make_unique<Player>();
  Player *self = player.get();
  // Held until the player is in the list, so the worker cannot report done before there is an
  // entry for it.
  std::unique_lock<std::mutex> g(playersLock);
  reapFinished(g);
  try {
    self->thread = std::thread(playStream, self, stream, std::move(bytes), offset, w.bytes, chunk);
  } catch (...) {
    // No worker started, so the stream still belongs to this function.
    pa_simple_free(stream);
    return MCIERR_OUT_OF_MEMORY;
  }
  players.push_back(std::move(player));
  return 0;
}

bool readWhole(const char *name, std::vector<uint8_t> *out) {
  FILE *f = crt_fopen(name, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before the append, so the limit is never exceeded; a file of exactly 256 MiB still
    // passes.
    if (out->size() + n > kMaxFileBytes) {
      ok = false;
      break;
    }
    out->insert(out->end(), buf, buf + n);
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (ferror(f)) ok = false;
  fclose(f);
  return ok;
}

}  // namespace

MCI_EXPORT ULONG mciPlayFile(ULONG, const char *pszFile, ULONG, const char *pszTitle, ULONG) {
  if (pszFile == nullptr || *pszFile == '\0') return MCIERR_INVALID_PARAMETER;
  std::vector<uint8_t> bytes;
  // readWhole gives the same false for a file that will not open and for one that fails later, so
  // this first open is what separates the two result codes.
  FILE *probe = crt_fopen(pszFile, "rb");
  if (probe == nullptr) return MCIERR_FILE_NOT_FOUND;
  fclose(probe);
  if (!readWhole(pszFile, &bytes)) return MCIERR_INVALID_FILE;
  return play(std::move(bytes), pszTitle && *pszTitle ? pszTitle : pszFile);
}

MCI_EXPORT ULONG mciPlayResource(ULONG, ULONG hmod, ULONG resType, ULONG resId, ULONG, const char *pszTitle, ULONG) {
  if (hmod != 0) return MCIERR_INVALID_PARAMETER;  // only the program's own resources
  // Looked up at run time, so the module needs no link-time tie to the program. A program that
  // does not export the function gets the same result as one without the resource.
  auto query = reinterpret_cast<PFNZORVIKQUERYRESOURCE>(dlsym(RTLD_DEFAULT, "ZorvikQueryResource"));
  const void *data = nullptr;
  unsigned long size = 0;
  if (query == nullptr || !query(resType, resId, &data, &size) || data == nullptr) return MCIERR_RESOURCE_NOT_FOUND;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  char name[40];
  snprintf(name, sizeof name, "resource %lu/%lu", static_cast<unsigned long>(resType),
           static_cast<unsigned long>(resId));
  // The worker gets its own copy of the resource. The title, or else the generated name, becomes
  // the stream's name.
  return play(std::vector<uint8_t>(p, p + size), pszTitle && *pszTitle ? pszTitle : name);
}
