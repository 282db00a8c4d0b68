#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/DeviceList.h"
#include "playback/AudioLibrary.h"

namespace audio {

class Mixer;

// Output through an SDL audio device (float32 stereo); SDL's callback thread calls the mixer.
class SdlOutput final : public DeviceOutput {
 public:
  // As DeviceList::open; must be called with the SDL audio subsystem up (SdlAudioSystem).
  static std::unique_ptr<SdlOutput> open(const std::string& name, std::uint32_t rate, Mixer& mixer,
                                         playback::ErrorCode* error);
  ~SdlOutput() override;

  void start() override;
  void pause() override;
  void sleep() override;
  void wake() override;

  std::uint32_t sampleRate() const override { return rate_; }
  bool lost() const override;
  const std::string& name() const override { return name_; }

 private:
  SdlOutput(std::uint32_t deviceId, std::uint32_t rate, std::string name, Mixer& mixer)
      : deviceId_(deviceId), rate_(rate), name_(std::move(name)), mixer_(mixer) {}
  // 0 while asleep, or after a wake that failed.
  std::uint32_t deviceId_;
  std::uint32_t rate_;
  std::string name_;
  Mixer& mixer_;
  bool asleep_ = false;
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

// SDL's devices, the program's DeviceList. SDL keeps its list current as devices come and go. The
// audio subsystem stays up from the first ready() that succeeds until this is destroyed.
class SdlDevices : public DeviceList {
 public:
  bool ready() override;
  std::vector<std::string> names() override;
  std::optional<std::string> defaultName() override;
  std::unique_ptr<DeviceOutput> open(const std::string& name, std::uint32_t rate, Mixer& mixer,
                                     playback::ErrorCode* error) override;

 private:
  std::unique_ptr<SdlAudioSystem> system_;  // only ready() touches it
};

}  // namespace audio
