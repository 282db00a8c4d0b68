#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/Channel.h"

namespace audio {

// Sums every attached channel into the output buffer and applies the output-wide volume.
//
// Threads: render runs on the output thread (SDL's callback or the silent output's pacer);
// attach/detach/setVolume on any thread. The channel list is guarded by a mutex held only for the
// length of one render or one list change, so detach returning means render no longer touches
// that channel.
class Mixer {
 public:
  void attach(std::shared_ptr<Channel> channel);
  void detach(const Channel* channel);

  void setVolume(float level) { volume_.store(level); }
  float volume() const { return volume_.load(); }

  // Overwrites `out` (interleaved stereo, `frames` frames) with the mix.
  void render(float* out, std::size_t frames);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Channel>> channels_;
  std::atomic<float> volume_{1.0f};
};

}  // namespace audio
