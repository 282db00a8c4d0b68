#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace audio {

// Decoded audio waiting for the output: interleaved stereo float frames in a fixed ring.
//
// Threads: one producer (the stream's decoder thread calls write) and one consumer (the output
// thread calls mixInto); no locks, so the output callback never waits for the decoder.
// framesAvailable/framesFree may be read from any thread (a snapshot).
class PcmRing {
 public:
  explicit PcmRing(std::size_t capacityFrames);

  // Producer: copies up to `frames` frames; returns how many fit.
  std::size_t write(const float* interleaved, std::size_t frames);
  // Consumer: adds up to `frames` frames times `gain` into `out`; returns how many were taken.
  std::size_t mixInto(float* out, std::size_t frames, float gain);

  std::size_t framesAvailable() const;
  std::size_t framesFree() const { return capacity_ - framesAvailable(); }
  std::size_t capacityFrames() const { return capacity_; }

 private:
  std::vector<float> samples_;
  std::size_t capacity_;
  // Monotonic frame counters; their difference is the fill.
  std::atomic<std::size_t> readCount_{0};
  std::atomic<std::size_t> writeCount_{0};
};

}  // namespace audio
