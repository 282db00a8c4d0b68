#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/Output.h"
#include "playback/AudioLibrary.h"

namespace audio {

class Mixer;

// Output through an SDL audio device (float32 stereo); SDL's callback thread calls the mixer.
// The static helpers list SDL's devices; every call must be made with the SDL audio subsystem up
// (SdlAudioSystem) and from one thread at a time (Library serialises them).
class SdlOutput final : public Output {
 public:
  // sdlIndex -1 opens SDL's default device. Errors: kErrorDevice (no such index), kErrorDriver.
  static std::unique_ptr<SdlOutput> open(int sdlIndex, std::uint32_t rate, Mixer& mixer,
                                         playback::ErrorCode* error);
  ~SdlOutput() override;

  std::uint32_t sampleRate() const override { return rate_; }

  static int deviceCount();
  static std::optional<playback::DeviceInfo> device(int sdlIndex);

 private:
  SdlOutput(std::uint32_t deviceId, std::uint32_t rate) : deviceId_(deviceId), rate_(rate) {}
  std::uint32_t deviceId_;
  std::uint32_t rate_;
};

// Keeps SDL's audio subsystem initialised for as long as it lives (SDL counts the references).
class SdlAudioSystem {
 public:
  SdlAudioSystem();
  ~SdlAudioSystem();
  SdlAudioSystem(const SdlAudioSystem&) = delete;
  SdlAudioSystem& operator=(const SdlAudioSystem&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace audio
