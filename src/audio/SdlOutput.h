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
  // An empty name opens SDL's default device, which the sound server may move between devices.
  // The device is opened paused: nothing is pulled from the mixer before start(). May wait on the
  // sound server. Errors: kErrorDriver.
  static std::unique_ptr<SdlOutput> open(const std::string& name, std::uint32_t rate, Mixer& mixer,
                                         playback::ErrorCode* error);
  ~SdlOutput() override;

  void start();
  // Stops pulling from the mixer; returns once a running pull has ended.
  void pause();

  std::uint32_t sampleRate() const override { return rate_; }
  bool lost() const override;
  // SDL's name of the device; empty for the default device.
  const std::string& name() const { return name_; }

  static int deviceCount();
  static std::optional<playback::DeviceInfo> device(int sdlIndex);
  // SDL's name of device sdlIndex; nullopt past the last.
  static std::optional<std::string> deviceName(int sdlIndex);
  // Whether a device of this name is listed now. SDL keeps its list current as devices come and go.
  static bool listed(const std::string& name);

 private:
  SdlOutput(std::uint32_t deviceId, std::uint32_t rate, std::string name)
      : deviceId_(deviceId), rate_(rate), name_(std::move(name)) {}
  std::uint32_t deviceId_;
  std::uint32_t rate_;
  std::string name_;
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
