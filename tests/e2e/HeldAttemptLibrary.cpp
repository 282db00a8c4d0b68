// The audio library with one fault put in on purpose, built as the module the program loads: a
// connection attempt to an address whose path begins with /held never comes back when told to stop.
// Every real part of the program's close stops its threads at once, so only such a fault shows that
// the end of the process does not wait for a thread beyond its limit. Everything else is the real
// library. The attempt says on standard error when it is held, so that a test knows the phase.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "audio/Library.h"

namespace audio {

namespace {

// Longer than any test waits for the process to end.
constexpr std::chrono::seconds kHeld{120};

class HeldAttemptLibrary final : public playback::AudioLibrary {
 public:
  std::uint32_t GetVersion() override { return real_.GetVersion(); }
  bool Init(int device, std::uint32_t frequency, std::uint32_t flags) override {
    return real_.Init(device, frequency, flags);
  }
  bool Free() override { return real_.Free(); }
  bool SetConfig(std::uint32_t option, std::uint32_t value) override {
    return real_.SetConfig(option, value);
  }
  bool SetConfigPtr(std::uint32_t option, const void* value) override {
    return real_.SetConfigPtr(option, value);
  }
  int ErrorGetCode() override { return real_.ErrorGetCode(); }
  bool GetDeviceInfo(std::uint32_t device, playback::DeviceInfo* info) override {
    return real_.GetDeviceInfo(device, info);
  }
  bool SetVolume(float level) override { return real_.SetVolume(level); }
  bool SetOutputCallback(playback::OutputCallback callback) override {
    return real_.SetOutputCallback(std::move(callback));
  }
  playback::StreamHandle StreamCreateURL(const std::string& url, std::uint32_t offset, std::uint32_t flags,
                                         playback::DownloadCallback download) override {
    holdIfAsked(url);
    return real_.StreamCreateURL(url, offset, flags, std::move(download));
  }
  bool StreamAbortOpen() override { return real_.StreamAbortOpen(); }
  bool StreamFree(playback::StreamHandle stream) override { return real_.StreamFree(stream); }
  std::uint64_t StreamGetFilePosition(playback::StreamHandle stream, std::uint32_t mode) override {
    return real_.StreamGetFilePosition(stream, mode);
  }
  std::optional<std::string> ChannelGetTags(playback::StreamHandle stream, std::uint32_t tags) override {
    return real_.ChannelGetTags(stream, tags);
  }
  playback::SyncHandle ChannelSetSync(playback::StreamHandle stream, std::uint32_t type, std::uint64_t param,
                                      playback::SyncCallback callback) override {
    return real_.ChannelSetSync(stream, type, param, std::move(callback));
  }
  bool ChannelPlay(playback::StreamHandle stream, bool restart) override {
    return real_.ChannelPlay(stream, restart);
  }

 private:
  static void holdIfAsked(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    if (path == std::string::npos || url.compare(path, 5, "/held") != 0) return;
    std::fprintf(stderr, "held attempt: %s\n", url.c_str());
    std::fflush(stderr);
    std::this_thread::sleep_for(kHeld);  // neither StreamAbortOpen nor Free ends it
  }

  Library real_{kLibraryVersion};
};

}  // namespace

std::unique_ptr<playback::AudioLibrary> createLibrary() { return std::make_unique<HeldAttemptLibrary>(); }

}  // namespace audio
