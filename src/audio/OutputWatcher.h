#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/DeviceList.h"
#include "audio/Mixer.h"
#include "audio/Output.h"
#include "playback/AudioLibrary.h"

namespace audio {

// The library's output device watching: keeps the output on a device that plays (see
// playback::kOutputLost), reports each change to the output callback, and closes the device while no
// stream exists, so that a stopped player wakes nothing.
//
// Threads: a thread of its own from opened() to stop(), for an output on a device. It shares the
// library's output state and lock (Shared); the calls marked so come with that lock held. The output
// callback runs on the watcher without the lock.
class OutputWatcher {
 public:
  // The part of the library the watcher sees, guarded by `mutex` (devices and mixer guard themselves).
  // While the watcher runs only it replaces `output`: it starts after the output opens and stops before
  // the output closes.
  struct Shared {
    std::mutex& mutex;
    DeviceList& devices;
    Mixer& mixer;
    std::unique_ptr<Output>& output;
    const bool& open;
    const std::uint32_t& frequency;
    // The listed name of the device Init asked for; empty for the system default.
    const std::string& chosenName;
    // Whether any stream exists.
    std::function<bool()> busy;
  };

  explicit OutputWatcher(Shared shared);
  ~OutputWatcher();
  OutputWatcher(const OutputWatcher&) = delete;
  OutputWatcher& operator=(const OutputWatcher&) = delete;

  // Lock held: an output has just opened, on a device when `onDevice` (then it is watched) or the
  // silent one. Throws when no thread can be had.
  void opened(bool onDevice);
  // Without the lock, and not from the output callback: no look and no report after this returns.
  void stop();
  // Lock held: the device is closed while nothing plays (see sleep) and not yet awake again.
  bool asleep() const { return asleep_; }
  // Without the lock: a stream is played; a device asleep is opened for it.
  void streamPlayed();
  // Replaces the receiver of output events; once this returns the previous one is not called.
  void setCallback(playback::OutputCallback callback);

 private:
  void watch();
  // The output sleeps once no stream has existed for kSleepAfterMs (and right after Init), and wakes
  // when a stream is played (a failing connection attempt wakes nothing). Both with the lock held by
  // `lock`; they release it meanwhile.
  void sleep(std::unique_lock<std::mutex>& lock);
  void wake(std::unique_lock<std::mutex>& lock);
  // One check and the report of its event, without the lock meanwhile.
  void look(std::unique_lock<std::mutex>& lock);
  // One look at the device: reopens the output where it has to and returns the event to report, 0
  // for none. Without the lock: a device that is slow to open keeps no caller waiting.
  std::uint32_t check();

  Shared shared_;
  // Guarded by the shared lock.
  bool lostReported_ = false;
  // The output has closed its device (see sleep) and is not yet awake again; a stream was played
  // since, so it is to wake.
  bool asleep_ = false;
  bool wakeWanted_ = false;
  bool stop_ = false;
  std::condition_variable wakeUp_;
  std::thread thread_;
  std::mutex callbackMutex_;  // held while the output callback runs and while it is replaced
  playback::OutputCallback callback_;
  // How often the watcher looks at the device: well inside the 2 s a listener would wait.
  static constexpr int kWatchIntervalMs = 500;
  // Long enough that changing stations, which frees one stream before it opens the next, keeps the
  // device open.
  static constexpr int kSleepAfterMs = 2000;
};

}  // namespace audio
