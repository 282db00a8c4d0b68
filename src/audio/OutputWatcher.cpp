#include "audio/OutputWatcher.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace audio {

using namespace playback;

OutputWatcher::OutputWatcher(Shared shared) : shared_(std::move(shared)) {}

OutputWatcher::~OutputWatcher() { stop(); }

void OutputWatcher::opened(bool onDevice) {
  lostReported_ = false;
  asleep_ = false;
  wakeWanted_ = false;
  if (!onDevice) return;
  // Joined by stop before the output can be opened again.
  stop_ = false;
  thread_ = std::thread([this] { watch(); });
}

void OutputWatcher::stop() {
  {
    std::lock_guard lock(shared_.mutex);
    stop_ = true;
  }
  wakeUp_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OutputWatcher::streamPlayed() {
  bool wake = false;
  {
    std::lock_guard lock(shared_.mutex);
    wake = asleep_;
    wakeWanted_ = wakeWanted_ || asleep_;
  }
  // Opened now, the device's first period holds the stream's first sound instead of silence.
  if (wake) wakeUp_.notify_all();
}

void OutputWatcher::setCallback(OutputCallback callback) {
  std::lock_guard calling(callbackMutex_);
  callback_ = std::move(callback);
}

void OutputWatcher::watch() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(shared_.mutex);
  // Init opened the device to know that it opens; with nothing to play yet it sleeps at once. A device
  // opened when the first sound comes plays it sooner than one that has queued silence ahead of it.
  auto idleSince = Clock::now() - std::chrono::milliseconds(kSleepAfterMs);
  bool wasIdle = true;
  while (!stop_) {
    if (asleep_) {
      // No look at the devices while asleep: nothing plays that could be lost, and waking looks.
      wakeUp_.wait(lock, [this] { return stop_ || wakeWanted_; });
      if (stop_) break;
      wake(lock);
      wasIdle = false;
      continue;
    }
    const auto now = Clock::now();
    if (shared_.busy()) {
      wasIdle = false;
    } else if (!wasIdle) {
      wasIdle = true;
      idleSince = now;
    }
    const auto sleepAt = idleSince + std::chrono::milliseconds(kSleepAfterMs);
    // A lost output is looked after until a device is back, whether or not anything plays.
    if (wasIdle && shared_.output && now >= sleepAt) {
      sleep(lock);
      continue;
    }
    auto next = now + std::chrono::milliseconds(kWatchIntervalMs);
    if (wasIdle && shared_.output) next = std::min(next, sleepAt);
    if (wakeUp_.wait_until(lock, next, [this] { return stop_; })) break;
    look(lock);
  }
}

void OutputWatcher::look(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::uint32_t event = 0;
  try {
    event = check();
  } catch (...) {
    // Out of memory for a device name: the next look tries again.
  }
  if (event != 0) {
    std::lock_guard calling(callbackMutex_);
    if (callback_) callback_(event);
  }
  lock.lock();
}

void OutputWatcher::sleep(std::unique_lock<std::mutex>& lock) {
  // Only this thread replaces the output while it runs, so the pointer stays valid unlocked.
  auto* output = static_cast<DeviceOutput*>(shared_.output.get());
  asleep_ = true;
  lock.unlock();
  output->sleep();  // closing waits for the sound server: no caller waits for the lock meanwhile
  lock.lock();
}

void OutputWatcher::wake(std::unique_lock<std::mutex>& lock) {
  auto* output = static_cast<DeviceOutput*>(shared_.output.get());
  lock.unlock();
  output->wake();  // a device that does not open again is lost to the look below, which moves on
  lock.lock();
  look(lock);
  asleep_ = false;
  wakeWanted_ = false;
}

std::uint32_t OutputWatcher::check() {
  std::string chosen;
  std::uint32_t rate = 0;
  DeviceOutput* current = nullptr;  // stays valid: only this thread replaces the output while it runs
  {
    std::lock_guard lock(shared_.mutex);
    if (!shared_.open || stop_) return 0;
    chosen = shared_.chosenName;
    rate = shared_.frequency;
    // The watcher runs for outputs opened on the device list only.
    current = static_cast<DeviceOutput*>(shared_.output.get());
  }
  // Asking the sound server about its devices and opening one may take long on a busy or hung
  // server: none of it holds the lock, which every call of the player needs.
  const std::vector<std::string> listed = shared_.devices.names();
  const bool chosenListed =
      !chosen.empty() && std::find(listed.begin(), listed.end(), chosen) != listed.end();
  const bool lost = current && current->lost();
  // On the default output while the chosen device is back: move back to it.
  const bool moveBack = current && !lost && current->name().empty() && chosenListed;
  if (current && !lost && !moveBack) return 0;
  ErrorCode error = kOk;
  std::unique_ptr<DeviceOutput> fresh;
  if (chosenListed) fresh = shared_.devices.open(chosen, rate, shared_.mixer, &error);
  if (!fresh && moveBack) return 0;  // stay on the default output and try again next time
  // With no device listed the server has nothing to play on; opening would only fail or go nowhere.
  if (!fresh && !listed.empty()) fresh = shared_.devices.open({}, rate, shared_.mixer, &error);
  // The mixer has one reader at a time: the old output stops pulling before the new one starts.
  if (fresh && current) current->pause();
  DeviceOutput* started = fresh.get();
  std::unique_ptr<Output> old;
  std::uint32_t event = 0;
  {
    std::lock_guard lock(shared_.mutex);
    if (!shared_.open || stop_) return 0;  // Free is under way and closes what there is; fresh closes here
    old = std::move(shared_.output);
    shared_.output = std::move(fresh);
    if (!shared_.output) {
      if (!lostReported_) {
        lostReported_ = true;
        event = kOutputLost;
      }
    } else if (!lostReported_) {
      event = kOutputMoved;
    } else {
      lostReported_ = false;
      event = kOutputBack;
    }
  }
  if (started) started->start();
  // Closing waits for SDL's callback; the mixer keeps the streams and the level meanwhile.
  old.reset();
  return event;
}

}  // namespace audio
