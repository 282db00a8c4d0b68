#pragma once

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "directory/StationDirectory.h"

namespace playback {
class AudioLibrary;
}
namespace settings {
class IniFile;
}
namespace net {
class HttpClient;
}

namespace app {

// The start-up's steps that need no window, on a thread of their own while Qt starts and the window
// is built: the settings store is opened, the audio library's version checked and its output opened,
// the key file read and the directory loaded. Once the directory names two stations or more (the
// first then plays at once), the first station's stream and its pictures are asked for ahead: the
// audio library connects it and the HTTP client keeps the pictures' answers, so that the window
// finds them there when it asks.
//
// Past the settings, the steps wait until the program has found that it is the one player that runs
// here (proceed): a start that only hands its request over touches neither the output nor a server.
// No request leaves before every check that can end the start has passed. The window reports a
// failed step (outcome) in the order of the steps.
//
// Threads: the steps run on a thread of its own; the calls come from the UI thread. The HTTP client
// and the settings store are the steps' until outcome() hands them over.
class StartSequence {
 public:
  struct Inputs {
    std::shared_ptr<playback::AudioLibrary> audio;
    std::function<std::unique_ptr<settings::IniFile>()> openSettings;
    std::filesystem::path keyFile;
    std::string directoryBaseUrl;
  };

  enum class Step { kSettings, kVersion, kOutput, kKeyFile, kDirectory, kCancelled, kDone };

  struct Outcome {
    Step failed = Step::kDone;  // the first step that failed; kDone when all passed
    std::exception_ptr settingsError;
    int audioError = 0;  // the audio library's code on the steps' thread when they ended
    std::unique_ptr<settings::IniFile> settings;
    int storedDevice = 0;
    std::optional<directory::StationDirectory> directory;
    // The client of the directory's request, with its cookies: the window's requests go through it,
    // the pictures asked for ahead among them.
    std::unique_ptr<net::HttpClient> http;
  };

  // Begins the steps; without a thread to spare they run in outcome(). Throws std::runtime_error when
  // no HTTP client can be made.
  explicit StartSequence(Inputs inputs);
  // Calls off what still runs.
  ~StartSequence();
  StartSequence(const StartSequence&) = delete;
  StartSequence& operator=(const StartSequence&) = delete;

  // This process is the player: the steps go on past the settings.
  void proceed();
  // Waits for the steps (proceeding) and gives their outcome, once.
  Outcome outcome();

 private:
  void run();
  // False when the steps were called off instead.
  bool waitToProceed();

  Inputs inputs_;
  Outcome outcome_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool proceeding_ = false;
  bool cancelled_ = false;
  bool ran_ = false;
  std::thread thread_;
};

}  // namespace app
