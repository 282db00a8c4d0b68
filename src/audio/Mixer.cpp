/*
 * Sums the attached channels into a cleared stereo buffer, reading the volume once per call so
 * that one buffer has one gain.
 */
#include "audio/Mixer.h"

#include <algorithm>

namespace audio {

void Mixer::attach(std::shared_ptr<Channel> channel) {
  std::lock_guard lock(mutex_);
  channels_.push_back(std::move(channel));
}

void Mixer::detach(const Channel* channel) {
  std::lock_guard lock(mutex_);
  std::erase_if(channels_, [channel](const auto& c) { return c.get() == channel; });
}

void Mixer::render(float* out, std::size_t frames) {
  // With no channel attached, this silence is the whole result.
  std::fill(out, out + frames * 2, 0.0f);
  const float gain = volume_.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  for (const auto& channel : channels_) channel->render(out, frames, gain);
}

}  // namespace audio
