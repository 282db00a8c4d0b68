#include "audio/SdlOutput.h"

#include <SDL2/SDL.h>

#include <mutex>

#include "audio/Mixer.h"

namespace audio {

namespace {

// SDL frees the entries of removed devices inside SDL_GetNumAudioDevices, whichever thread calls it,
// so a name that another thread got from SDL_GetAudioDeviceName can be freed while it is read. Every
// look at the device list (the output watcher's and the caller's) holds this and copies names out.
std::mutex& deviceListMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string> listedNames() {
  std::lock_guard lock(deviceListMutex());
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    names.emplace_back(name ? name : "");
  }
  return names;
}

void fillFromMixer(void* userdata, Uint8* stream, int len) {
  auto* mixer = static_cast<Mixer*>(userdata);
  const auto frames = static_cast<std::size_t>(len) / (2 * sizeof(float));
  mixer->render(reinterpret_cast<float*>(stream), frames);
}

}  // namespace

SdlAudioSystem::SdlAudioSystem() {
  // SDL would otherwise install SIGINT/SIGTERM handlers for the whole program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetMainReady();
  ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SdlAudioSystem::~SdlAudioSystem() {
  if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

namespace {

SDL_AudioDeviceID openDevice(const std::string& name, std::uint32_t rate, Mixer& mixer) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  // 4096 frames is 93 ms at 44.1 kHz. Through PulseAudio, SDL's thread woke 169 times a second with
  // 2048 and 66 with 4096 (the sound server in step); the first sound is no later, since the device
  // is opened when a stream starts to play (Library), not kept running on silence.
  want.samples = 4096;
  want.callback = fillFromMixer;
  want.userdata = &mixer;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts to whatever the device really takes.
  return SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
}

}  // namespace

std::unique_ptr<SdlOutput> SdlOutput::open(const std::string& name, std::uint32_t rate, Mixer& mixer,
                                           playback::ErrorCode* error) {
  const SDL_AudioDeviceID id = openDevice(name, rate, mixer);
  if (id == 0) {
    *error = playback::kErrorDriver;
    return nullptr;
  }
  *error = playback::kOk;
  return std::unique_ptr<SdlOutput>(new SdlOutput(id, rate, name, mixer));
}

void SdlOutput::start() {
  if (deviceId_ != 0) SDL_PauseAudioDevice(deviceId_, 0);
}

void SdlOutput::pause() {
  if (deviceId_ != 0) SDL_PauseAudioDevice(deviceId_, 1);
}

void SdlOutput::sleep() {
  // A paused SDL device still runs its thread and feeds the server silence; only closing stops both.
  if (deviceId_ != 0) SDL_CloseAudioDevice(deviceId_);
  deviceId_ = 0;
  asleep_ = true;
}

void SdlOutput::wake() {
  asleep_ = false;
  if (deviceId_ == 0) deviceId_ = openDevice(name_, rate_, mixer_);
  start();
}

SdlOutput::~SdlOutput() {
  // Waits for a running callback, so the mixer is not called after this.
  if (deviceId_ != 0) SDL_CloseAudioDevice(deviceId_);
}

bool SdlOutput::lost() const {
  if (deviceId_ == 0) return !asleep_;  // it did not open again
  // SDL marks an open device stopped when its backend reports it gone; we never pause ours. A named
  // device that left SDL's list is gone too, whatever its status says.
  if (SDL_GetAudioDeviceStatus(deviceId_) == SDL_AUDIO_STOPPED) return true;
  if (name_.empty()) return false;
  for (const std::string& listed : listedNames()) {
    if (listed == name_) return false;
  }
  return true;
}

bool SdlDevices::ready() {
  if (!system_) system_ = std::make_unique<SdlAudioSystem>();
  if (system_->ok()) return true;
  system_.reset();  // try again next time: a sound server may have come up
  return false;
}

std::vector<std::string> SdlDevices::names() { return listedNames(); }

std::optional<std::string> SdlDevices::defaultName() {
  std::lock_guard lock(deviceListMutex());
  char* name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0 || !name) return std::nullopt;
  std::string copy = name;
  SDL_free(name);
  return copy;
}

std::unique_ptr<DeviceOutput> SdlDevices::open(const std::string& name, std::uint32_t rate, Mixer& mixer,
                                               playback::ErrorCode* error) {
  return SdlOutput::open(name, rate, mixer, error);
}

}  // namespace audio
