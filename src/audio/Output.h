#pragma once

#include <cstdint>

namespace audio {

// An open audio output that pulls frames from a Mixer at real-time pace on a thread of its own.
// Destroying it stops the pulling: once the destructor returns, the mixer is no longer called.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::uint32_t sampleRate() const = 0;
  // True once the device has gone away (unplugged, its sound server gone). The output may go on
  // pulling from the mixer into nothing, so this, not the pulling, says whether anything is heard.
  virtual bool lost() const { return false; }
};

}  // namespace audio
