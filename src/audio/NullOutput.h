#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "audio/Output.h"

namespace audio {

class Mixer;

// The "no sound" device: a thread of its own pulls from the mixer at real-time pace and drops the
// frames, so streams decode and play out exactly as on a sound card.
class NullOutput final : public Output {
 public:
  NullOutput(std::uint32_t rate, Mixer& mixer);
  ~NullOutput() override;

  std::uint32_t sampleRate() const override { return rate_; }

 private:
  void run();

  std::uint32_t rate_;
  Mixer& mixer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace audio
