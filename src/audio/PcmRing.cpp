/*
 * Passes stereo frames from one writer to one reader through two growing counters. Each side
 * advances its own counter after touching the samples and reads the other's to learn how far it
 * may go.
 */
#include "audio/PcmRing.h"

#include <algorithm>

namespace audio {

PcmRing::PcmRing(std::size_t capacityFrames) : samples_(capacityFrames * 2), capacity_(capacityFrames) {}

std::size_t PcmRing::framesAvailable() const {
  return writeCount_.load(std::memory_order_acquire) - readCount_.load(std::memory_order_acquire);
}

std::size_t PcmRing::write(const float* interleaved, std::size_t frames) {
  const std::size_t w = writeCount_.load(std::memory_order_relaxed);
  const std::size_t r = readCount_.load(std::memory_order_acquire);
  // With capacity 8, w = 13 and r = 7, six frames wait and two more fit, at frame slots 5 and 6.
  const std::size_t n = std::min(frames, capacity_ - (w - r));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = ((w + i) % capacity_) * 2;
    samples_[slot] = interleaved[i * 2];
    samples_[slot + 1] = interleaved[i * 2 + 1];
  }
  writeCount_.store(w + n, std::memory_order_release);
  return n;
}

std::size_t PcmRing::mixInto(float* out, std::size_t frames, float gain) {
  const std::size_t r = readCount_.load(std::memory_order_relaxed);
  const std::size_t w = writeCount_.load(std::memory_order_acquire);
  const std::size_t n = std::min(frames, w - r);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = ((r + i) % capacity_) * 2;
    out[i * 2] += samples_[slot] * gain;
    out[i * 2 + 1] += samples_[slot + 1] * gain;
  }
  // Stored after the reading loop: the writer may overwrite these slots once it sees the new
  // count.
  readCount_.store(r + n, std::memory_order_release);
  return n;
}

}  // namespace audio
