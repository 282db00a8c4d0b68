#include "app/AudioModule.h"

#include <system_error>
#include <utility>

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

// Each step that fails returns early with the library empty and the reason in error: the first two
// have it filled in by the module calls, the last writes its own.
AudioModule::Loaded load(const std::filesystem::path& file) {
  AudioModule::Loaded loaded;
  const platform::SharedModule module = platform::SharedModule::open(file, loaded.error);
  if (!module) return loaded;
  using Entry = playback::AudioLibrary* (*)(platform::TracePointFunction);
  // The cast checks nothing, so the exported function must really have the type Entry; the name
  // and this type have to change together with the module.
  const auto entry = reinterpret_cast<Entry>(module.symbol("lumofm_audio_library_2", loaded.error));
  if (!entry) return loaded;
  // Loaded takes ownership of the object made by the entry function, which is also handed the
  // program's trace function to report through.
  loaded.library.reset(entry(&platform::tracePoint));
  if (!loaded.library) loaded.error = file.string() + " made no audio library";
  return loaded;
}

// Hands every call to the loaded library once the load has ended; after a failed load each call
// fails with the value given beside it.
class DeferredLibrary final : public playback::AudioLibrary {
 public:
  using Library = playback::AudioLibrary;
  explicit DeferredLibrary(std::shared_future<AudioModule::Loaded> loaded) : loaded_(std::move(loaded)) {}

  std::uint32_t GetVersion() override { return call(&Library::GetVersion, 0u); }
  bool Init(int device, std::uint32_t frequency, std::uint32_t flags) override {
    return call(&Library::Init, false, device, frequency, flags);
  }
  bool Free() override { return call(&Library::Free, false); }
  bool SetConfig(std::uint32_t option, std::uint32_t value) override {
    return call(&Library::SetConfig, false, option, value);
  }
  bool SetConfigPtr(std::uint32_t option, const void* value) override {
    return call(&Library::SetConfigPtr, false, option, value);
  }
  // After a failed load the other calls return false or an empty value, and this one then gives
  // the driver error as the cause. The braces make the constant a plain int, because call deduces
  // Result from both the method and this value.
  int ErrorGetCode() override { return call(&Library::ErrorGetCode, int{playback::kErrorDriver}); }
  bool GetDeviceInfo(std::uint32_t device, DeviceInfo* info) override {
    return call(&Library::GetDeviceInfo, false, device, info);
  }
  bool SetVolume(float level) override { return call(&Library::SetVolume, false, level); }
  bool SetOutputCallback(OutputCallback callback) override {
    return call(&Library::SetOutputCallback, false, std::move(callback));
  }
  StreamHandle StreamCreateURL(const std::string& url, std::uint32_t offset, std::uint32_t flags,
                               DownloadCallback download) override {
    return call(&Library::StreamCreateURL, StreamHandle{0}, url, offset, flags, std::move(download));
  }
  bool StreamAbortOpen() override { return call(&Library::StreamAbortOpen, false); }
  bool StreamFree(StreamHandle stream) override { return call(&Library::StreamFree, false, stream); }
  std::uint64_t StreamGetFilePosition(StreamHandle stream, std::uint32_t mode) override {
    return call(&Library::StreamGetFilePosition, playback::kFilePosError, stream, mode);
  }
  std::optional<std::string> ChannelGetTags(StreamHandle stream, std::uint32_t tags) override {
    return call(&Library::ChannelGetTags, std::optional<std::string>{}, stream, tags);
  }
  SyncHandle ChannelSetSync(StreamHandle stream, std::uint32_t type, std::uint64_t param,
                            SyncCallback callback) override {
    return call(&Library::ChannelSetSync, SyncHandle{0}, stream, type, param, std::move(callback));
  }
  bool ChannelPlay(StreamHandle stream, bool restart) override {
    return call(&Library::ChannelPlay, false, stream, restart);
  }

 private:
  // Waits for the load on an early call and returns at once later. The method's parameter types
  // and the arguments are deduced separately, so an argument may convert to the parameter type,
  // while forwarding still moves callbacks instead of copying them.
  template <typename Result, typename... Parameters, typename... Arguments>
  Result call(Result (Library::*method)(Parameters...), Result failed, Arguments&&... arguments) {
    Library* target = loaded_.get().library.get();
    return target ? (target->*method)(std::forward<Arguments>(arguments)...) : failed;
  }

  // Shares ownership of the loaded result, so the real library lasts as long as this object, even
  // if the AudioModule goes first.
  std::shared_future<AudioModule::Loaded> loaded_;
};

}  // namespace

AudioModule::AudioModule(std::filesystem::path file) {
  // Shared between this function and the thread's lambda: if the thread cannot start, the promise
  // is still here to be fulfilled by the fallback.
  auto promise = std::make_shared<std::promise<Loaded>>();
  loaded_ = promise->get_future().share();
  // Made before loading begins; it needs just the future, not the result.
  library_ = std::make_shared<DeferredLibrary>(loaded_);
  try {
    loader_ = std::thread([promise, file] {
      // Fulfilled before the trace point, so waiting callers go on without waiting for the trace.
      promise->set_value(load(file));
      platform::tracePoint("audio-library-loaded");
    });
  } catch (const std::system_error&) {
    // No thread to spare (a process limit): the module loads now, on this one.
    promise->set_value(load(file));
  }
}

AudioModule::~AudioModule() {
  // Nothing is joinable if the load ran on the constructing thread. Otherwise this can block until
  // the load ends.
  if (loader_.joinable()) loader_.join();
}

// May block while the load is running; the text is returned as a copy.
std::string AudioModule::loadError() const { return loaded_.get().error; }

}  // namespace app
