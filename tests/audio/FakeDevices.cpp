/*
 * Keeps one mutex-guarded record of pretend devices and opened outputs, which the test's handle,
 * the library's device list and each output share. Opening stores the number that identifies the
 * device at that moment; whether an output is lost is worked out later by comparing that number
 * with the present list, so adding or removing a device touches no output. Each output has its own
 * thread that renders at real-time pace while started. The record of an output must exist from
 * before it is handed out until its destructor, because starting, pausing, waking and asking for
 * loss look it up.
 */
#include "FakeDevices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "audio/Mixer.h"

namespace audiotest {

namespace {
constexpr std::size_t kPeriodFrames = 1024;
}

struct FakeDevices::State {
  struct Device {
    std::string name;
    int generation;  // a device that comes again is another device
  };
  struct Open {
    // Serves as identity when records are searched; it is compared but not dereferenced.
    const void* output;
    std::string name;
    int generation;  // of the named device, or the emptyings seen, at the open
    bool started;
  };

  // The pointer leads into the vector, so it holds only under the mutex and until the list next
  // changes.
  const Device* find(const std::string& name) const {
    const auto it =
        std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.name == name; });
    return it == devices.end() ? nullptr : &*it;
  }
  // With "alpha" as 1 and "beta" as 2, a replug makes "beta" 3: the name is found, but an output
  // that stored 2 stays lost. A default output stores the count of emptyings instead: opened at 0,
  // it stays lost after the list empties and refills, since the count is then 1.
  bool lost(const Open& open) const {
    if (open.name.empty()) return devices.empty() || emptied != open.generation;
    const Device* device = find(open.name);
    return !device || device->generation != open.generation;
  }
  // The output must have a record, as the search result is dereferenced unchecked; the mutex must
  // be held.
  Open& of(const void* output) {
    return *std::find_if(opens.begin(), opens.end(), [&](const Open& o) { return o.output == output; });
  }

  mutable std::mutex mutex;
  std::vector<Device> devices;
  int generations = 0;
  int emptied = 0;  // times the list became empty
  int looks = 0;
  int sleeps = 0;
  std::vector<std::string> openedOn;
  bool twiceAtOnce = false;
  std::vector<Open> opens;
};

namespace {

using State = FakeDevices::State;

class FakeOutput final : public audio::DeviceOutput {
 public:
  FakeOutput(std::shared_ptr<State> state, std::string name, std::uint32_t rate, audio::Mixer& mixer)
      : state_(std::move(state)), name_(std::move(name)), rate_(rate), mixer_(mixer) {
    // The thread begins in the body, once every member is initialised, since the loop reads them
    // at once. Nothing is rendered until start() sets the flag.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeOutput() override {
    // Set before the join, or the loop would not end. The thread may first finish its current
    // period, about 23 ms at 44100 Hz.
    stop_.store(true);
    thread_.join();
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->opens, [this](const State::Open& o) { return o.output == this; });
  }

  void start() override {
    {
      // Checking the others and marking this one happen under one lock, so of two outputs starting
      // together the later one sees the earlier.
      std::lock_guard lock(state_->mutex);
      for (const State::Open& other : state_->opens) {
        if (other.output != this && other.started) state_->twiceAtOnce = true;
      }
      state_->of(this).started = true;
    }
    started_.store(true);
  }
  void pause() override {
    // Reverse of start(): pulling stops first and the record follows, so the record says started
    // for the whole time a pull is possible and an overlap cannot slip by.
    started_.store(false);
    std::lock_guard pulling(pullMutex_);  // a running pull has ended once this is held
    std::lock_guard lock(state_->mutex);
    state_->of(this).started = false;
  }
  void sleep() override {
    // Called before the lock is taken, as pause() locks the same non-recursive mutex.
    pause();
    std::lock_guard lock(state_->mutex);
    ++state_->sleeps;
  }
  // Opens the same device again, as SDL does by name: a device that came again is the new one.
  void wake() override {
    {
      // The inner block frees the mutex before start() takes it again.
      std::lock_guard lock(state_->mutex);
      State::Open& open = state_->of(this);
      const State::Device* device = name_.empty() ? nullptr : state_->find(name_);
      // A named device that is missing fails the wake even if others are listed; the default fails
      // only on an empty list.
      failed_ = state_->devices.empty() || (!name_.empty() && !device);
      if (failed_) return;
      // Taking over the present number is what makes lost() false again after a replug during
      // sleep.
      open.generation = device ? device->generation : state_->emptied;
    }
    start();
  }
  std::uint32_t sampleRate() const override { return rate_; }
  bool lost() const override {
    std::lock_guard lock(state_->mutex);
    return failed_ || state_->lost(state_->of(this));
  }
  const std::string& name() const override { return name_; }

 private:
  void run() {
    using clock = std::chrono::steady_clock;
    std::vector<float> scratch(kPeriodFrames * 2);
    // 1024 frames at 44100 Hz last about 23.2 ms.
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kPeriodFrames) / rate_));
    auto next = clock::now();
    while (!stop_.load()) {
      {
        // Held over both the flag test and the render, so once pause() has cleared the flag and
        // got this mutex, no pull is running or can begin.
        std::lock_guard pulling(pullMutex_);
        if (started_.load()) mixer_.render(scratch.data(), kPeriodFrames);
      }
      // Counting from the previous deadline instead of the present time keeps a late round from
      // slowing the overall pace.
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<State> state_;
  const std::string name_;
  const std::uint32_t rate_;
  audio::Mixer& mixer_;
  std::mutex pullMutex_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  bool failed_ = false;  // a wake found no device; state_->mutex guards it
  std::thread thread_;
};

class FakeList final : public audio::DeviceList {
 public:
  explicit FakeList(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool ready() override { return true; }
  std::vector<std::string> names() override {
    std::lock_guard lock(state_->mutex);
    ++state_->looks;
    std::vector<std::string> names;
    for (const auto& device : state_->devices) names.push_back(device.name);
    return names;
  }
  std::optional<std::string> defaultName() override {
    std::lock_guard lock(state_->mutex);
    if (state_->devices.empty()) return std::nullopt;
    return state_->devices.front().name;
  }
  std::unique_ptr<audio::DeviceOutput> open(const std::string& name, std::uint32_t rate, audio::Mixer& mixer,
                                            playback::ErrorCode* error) override {
    // Held to the end, so the device found cannot vanish before its number is recorded.
    std::lock_guard lock(state_->mutex);
    const State::Device* device = name.empty() ? nullptr : state_->find(name);
    if (state_->devices.empty() || (!name.empty() && !device)) {
      *error = playback::kErrorDriver;  // as SDL_OpenAudioDevice fails
      return nullptr;
    }
    auto output = std::make_unique<FakeOutput>(state_, name, rate, mixer);
    state_->opens.push_back({output.get(), name, device ? device->generation : state_->emptied, false});
    state_->openedOn.push_back(device ? device->name : state_->devices.front().name);
    *error = playback::kOk;
    return output;
  }

 private:
  std::shared_ptr<State> state_;
};

// The caller holds the mutex. The emptying is counted here, so replugging the sole device also
// loses the outputs on the default.
void removeLocked(State& state, const std::string& name) {
  std::erase_if(state.devices, [&](const State::Device& d) { return d.name == name; });
  if (state.devices.empty()) ++state.emptied;
}

}  // namespace

FakeDevices::FakeDevices(std::vector<std::string> devices) : state_(std::make_shared<State>()) {
  for (auto& name : devices) state_->devices.push_back({std::move(name), ++state_->generations});
}

FakeDevices::~FakeDevices() = default;

std::unique_ptr<audio::DeviceList> FakeDevices::list() { return std::make_unique<FakeList>(state_); }

void FakeDevices::add(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->devices.push_back({name, ++state_->generations});
}

void FakeDevices::remove(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  removeLocked(*state_, name);
}

void FakeDevices::replug(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  removeLocked(*state_, name);
  // It returns at the end of the list, so replugging the first of several devices changes the
  // default.
  state_->devices.push_back({name, ++state_->generations});
}

std::vector<std::string> FakeDevices::heardOn() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> heard;
  for (const State::Open& open : state_->opens) {
    if (!open.started || state_->lost(open)) continue;
    // front() is valid here: a default output with an empty list is lost and was skipped above.
    heard.push_back(open.name.empty() ? state_->devices.front().name : open.name);
  }
  return heard;
}

int FakeDevices::looks() const {
  std::lock_guard lock(state_->mutex);
  return state_->looks;
}

std::vector<std::string> FakeDevices::openedOn() const {
  std::lock_guard lock(state_->mutex);
  return state_->openedOn;
}

int FakeDevices::sleeps() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleeps;
}

bool FakeDevices::pulledTwiceAtOnce() const {
  std::lock_guard lock(state_->mutex);
  return state_->twiceAtOnce;
}

}  // namespace audiotest
