#include "app/AudioModule.h"

#include "platform/SharedModule.h"
#include "platform/StartTrace.h"

namespace app {

namespace {

using playback::DeviceInfo;
using playback::DownloadCallback;
using playback::OutputCallback;
using playback::StreamHandle;
using playback::SyncCallback;
using playback::SyncHandle;

AudioModule::Loaded load(const std::filesystem::path& file) {
  AudioModule::Loaded loaded;
  const platform::SharedModule module = platform::SharedModule::open(file, loaded.error);
  if (!module) return loaded;
  using Entry = playback::AudioLibrary* (*)(platform::TracePointFunction);
  const auto entry = reinterpret_cast<Entry>(module.symbol("lumofm_audio_library_2", loaded.error));
  if (!entry) return loaded;
  loaded.library.reset(entry(&platform::tracePoint));
  if (!loaded.library) loaded.error = file.string() + " made no audio library";
  return loaded;
}

// Hands every call to the loaded library once the load has ended.
class DeferredLibrary final : public playback::AudioLibrary {
 public:
  explicit DeferredLibrary(std::shared_future<AudioModule::Loaded> loaded) : loaded_(std::move(loaded)) {}

  std::uint32_t GetVersion() override {
    auto* target = loaded();
    return target ? target->GetVersion() : 0;
  }
  bool Init(int device, std::uint32_t frequency, std::uint32_t flags) override {
    auto* target = loaded();
    return target ? target->Init(device, frequency, flags) : false;
  }
  bool Free() override {
    auto* target = loaded();
    return target ? target->Free() : false;
  }
  bool SetConfig(std::uint32_t option, std::uint32_t value) override {
    auto* target = loaded();
    return target ? target->SetConfig(option, value) : false;
  }
  bool SetConfigPtr(std::uint32_t option, const void* value) override {
    auto* target = loaded();
    return target ? target->SetConfigPtr(option, value) : false;
  }
  int ErrorGetCode() override {
    auto* target = loaded();
    return target ? target->ErrorGetCode() : playback::kErrorDriver;
  }
  bool GetDeviceInfo(std::uint32_t device, DeviceInfo* info) override {
    auto* target = loaded();
    return target ? target->GetDeviceInfo(device, info) : false;
  }
  bool SetVolume(float level) override {
    auto* target = loaded();
    return target ? target->SetVolume(level) : false;
  }
  bool SetOutputCallback(OutputCallback callback) override {
    auto* target = loaded();
    return target ? target->SetOutputCallback(std::move(callback)) : false;
  }
  StreamHandle StreamCreateURL(const std::string& url, std::uint32_t offset, std::uint32_t flags,
                               DownloadCallback download) override {
    auto* target = loaded();
    return target ? target->StreamCreateURL(url, offset, flags, std::move(download)) : 0;
  }
  StreamHandle StreamTakeOver(const std::string& url, std::shared_ptr<audio::Download> download, std::uint32_t flags,
                              DownloadCallback callback) override {
    auto* target = loaded();
    return target ? target->StreamTakeOver(url, std::move(download), flags, std::move(callback)) : 0;
  }
  bool StreamAbortOpen() override {
    auto* target = loaded();
    return target ? target->StreamAbortOpen() : false;
  }
  bool StreamFree(StreamHandle stream) override {
    auto* target = loaded();
    return target ? target->StreamFree(stream) : false;
  }
  std::uint64_t StreamGetFilePosition(StreamHandle stream, std::uint32_t mode) override {
    auto* target = loaded();
    return target ? target->StreamGetFilePosition(stream, mode) : playback::kFilePosError;
  }
  std::optional<std::string> ChannelGetTags(StreamHandle stream, std::uint32_t tags) override {
    auto* target = loaded();
    return target ? target->ChannelGetTags(stream, tags) : std::nullopt;
  }
  SyncHandle ChannelSetSync(StreamHandle stream, std::uint32_t type, std::uint64_t param,
                            SyncCallback callback) override {
    auto* target = loaded();
    return target ? target->ChannelSetSync(stream, type, param, std::move(callback)) : 0;
  }
  bool ChannelPlay(StreamHandle stream, bool restart) override {
    auto* target = loaded();
    return target ? target->ChannelPlay(stream, restart) : false;
  }

 private:
  playback::AudioLibrary* loaded() const { return loaded_.get().library.get(); }

  std::shared_future<AudioModule::Loaded> loaded_;
};

}  // namespace

AudioModule::AudioModule(std::filesystem::path file, std::function<void()> beforeLoad) {
  std::promise<Loaded> promise;
  loaded_ = promise.get_future().share();
  library_ = std::make_shared<DeferredLibrary>(loaded_);
  loader_ = std::thread([promise = std::move(promise), file = std::move(file), beforeLoad = std::move(beforeLoad)]() mutable {
    if (beforeLoad) beforeLoad();
    promise.set_value(load(file));
    platform::tracePoint("audio-library-loaded");
  });
}

AudioModule::~AudioModule() { loader_.join(); }

std::string AudioModule::loadError() const { return loaded_.get().error; }

}  // namespace app
