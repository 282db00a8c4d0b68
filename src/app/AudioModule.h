#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "playback/AudioLibrary.h"

namespace app {

// The audio library, FFmpeg and SDL bring about a hundred libraries of their own, more than half of
// what the program loads, and loading them costs tens of milliseconds of CPU. They live in a module
// beside the program that loads on a thread of its own while Qt starts and the window is built.
//
// library() may be called at once: its calls wait until the load has ended. After a failed load they
// fail (kErrorDriver), and loadError() says why; the program ends before it would use them.
class AudioModule {
 public:
  static constexpr const char* kBaseName = "lumofm-audio";

  // Starts loading `file` on a thread of its own.
  explicit AudioModule(std::filesystem::path file);
  // Waits for the load: the library's threads must not start while the process ends.
  ~AudioModule();
  AudioModule(const AudioModule&) = delete;
  AudioModule& operator=(const AudioModule&) = delete;

  std::shared_ptr<playback::AudioLibrary> library() const { return library_; }
  // Waits for the load; empty when it succeeded.
  std::string loadError() const;

  struct Loaded {
    std::shared_ptr<playback::AudioLibrary> library;
    std::string error;
  };

 private:
  std::shared_future<Loaded> loaded_;
  std::thread loader_;
  std::shared_ptr<playback::AudioLibrary> library_;
};

}  // namespace app
