// Decoders from the decoder module beside the audio module (DecoderSource.h): the program's way.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "audio/DecoderSource.h"
#include "platform/DetachedThread.h"
#include "platform/SharedModule.h"
#include "platform/StartTrace.h"

namespace audio {

namespace {

constexpr const char* kBaseName = "lumofm-decoder";
constexpr const char* kEntry = "lumofm_decoder_1";

// One load per process. Never destroyed: the loading thread may still end after the static
// destructors have run.
struct Load {
  std::mutex mutex;
  std::condition_variable ended;
  enum class State { NotBegun, Loading, Done } state = State::NotBegun;
  MakeDecoder make = nullptr;
};

Load& theLoad() {
  static Load* load = new Load;
  return *load;
}

MakeDecoder load() {
  std::string error;
  const std::filesystem::path file = platform::SharedModule::fileHolding(&kBaseName).parent_path() /
                                     (std::string(kBaseName) + platform::kModuleSuffix);
  const platform::SharedModule module = platform::SharedModule::open(file, error);
  MakeDecoder make = module ? reinterpret_cast<MakeDecoder>(module.symbol(kEntry, error)) : nullptr;
  // Streams fail with kErrorDriver from now on; this line is the only place that says why.
  if (!make)
    std::fprintf(stderr, "lumofm-audio: no decoders from %s: %s\n", file.string().c_str(), error.c_str());
  return make;
}

void finish(MakeDecoder make) {
  platform::tracePoint("decoders-loaded");
  Load& l = theLoad();
  {
    std::lock_guard lock(l.mutex);
    l.make = make;
    l.state = Load::State::Done;
  }
  l.ended.notify_all();
}

}  // namespace

void prepareDecoders() {
  Load& l = theLoad();
  {
    std::lock_guard lock(l.mutex);
    if (l.state != Load::State::NotBegun) return;
    l.state = Load::State::Loading;
  }
  try {
    platform::startDetachedThread([] { finish(load()); });
  } catch (const std::system_error&) {
    // No thread to spare (a process limit): the first decoder loads the module on its own thread.
    std::lock_guard lock(l.mutex);
    l.state = Load::State::NotBegun;
  }
}

MakeDecoder decoders() {
  Load& l = theLoad();
  std::unique_lock lock(l.mutex);
  if (l.state == Load::State::NotBegun) {
    l.state = Load::State::Loading;
    lock.unlock();
    finish(load());
    lock.lock();
  }
  l.ended.wait(lock, [&] { return l.state == Load::State::Done; });
  return l.make;
}

}  // namespace audio
