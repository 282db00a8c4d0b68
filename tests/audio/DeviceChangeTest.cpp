// Output devices that go away and come back while a stream plays, on a private PulseAudio server of
// the test's own with null sinks; the sinks' monitors are recorded to show where the sound goes.
//
// Every change here leaves at least one sink: Debian's SDL 2.26 crashes on its own PulseAudio thread
// once the server has none (it copies the default sink name, which is then null; about one run in
// six, sometimes a hang instead). A stock PulseAudio never gets there, since it loads a null sink when
// the last one goes (module-always-sink). No device left at all, and devices coming back after that,
// are OutputWatcherTest's, over a device list that the test controls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "ToneAnalysis.h"
#include "audio/Library.h"
#include "audio/SdlOutput.h"

using namespace playback;
using namespace std::chrono_literals;
using audiotest::ScopedEnv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 44100;
constexpr double kTone = 440;  // tone440.mp3

// The program's full path from PATH; empty when it is not there.
std::string findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Output of a command, or nullopt when it fails.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[256];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// A PulseAudio server on a socket in a folder of its own; SDL, pactl and parec of this process reach
// it through PULSE_SERVER. Sinks are null sinks named after their description.
class PulseServer {
 public:
  explicit PulseServer(const std::filesystem::path& folder)
      : folder_(folder),
        server_("PULSE_SERVER", "unix:" + (folder / "native").string()),
        runtime_("PULSE_RUNTIME_PATH", folder.string()),
        state_("PULSE_STATE_PATH", folder.string()) {
    testsupport::writeFile(folder / "default.pa",
                           "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                               (folder / "native").string() + "\n");
    process_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        findProgram("pulseaudio"), "-n", "-F", (folder / "default.pa").string(), "--daemonize=no",
        "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--system=false",
        "--log-target=file:" + (folder / "log").string()});
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      if (run("pactl info")) return;
    }
    throw std::runtime_error("the private PulseAudio server did not start: " +
                             testsupport::readFile(folder / "log"));
  }

  void addSink(const std::string& name) {
    const auto index = run("pactl load-module module-null-sink sink_name=" + name +
                           " sink_properties=device.description=" + name);
    if (!index) throw std::runtime_error("cannot load a sink " + name);
    modules_[name] = std::stoi(*index);
  }
  void removeSink(const std::string& name) {
    if (!run("pactl unload-module " + std::to_string(modules_.at(name)))) {
      throw std::runtime_error("cannot unload the sink " + name);
    }
    modules_.erase(name);
  }
  void setDefault(const std::string& name) { run("pactl set-default-sink " + name); }

 private:
  std::filesystem::path folder_;
  ScopedEnv server_, runtime_, state_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::map<std::string, int> modules_;
};

// What reaches one sink, recorded from its monitor by parec into a file.
class SinkRecorder {
 public:
  SinkRecorder(const std::filesystem::path& file, const std::string& sink) : file_(file) {
    process_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec '" + findProgram("parec") +
            "' --raw --format=float32le --rate=44100 --channels=2 --latency-msec=50 -d " + sink +
            ".monitor > '" + file.string() + "'"});
  }
  // Figures of the last `seconds` recorded.
  audiotest::ToneFigures last(double seconds) const {
    const auto frames = audiotest::readStereoFloat(file_);
    const auto count = static_cast<std::size_t>(seconds * kRate);
    if (frames.size() / 2 < count) return {};
    return audiotest::measureTone(frames, frames.size() / 2 - count, count, kRate);
  }

 private:
  std::filesystem::path file_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

bool isTone(const audiotest::ToneFigures& f) {
  return f.rms > 0.01 && std::abs(f.frequency - kTone) < kTone * 0.03;
}
bool isSilent(const audiotest::ToneFigures& f) { return f.rms < 0.001; }

// One change of the sinks and where the sound must be heard after it.
struct Step {
  enum Action { kRemove, kAdd } action;
  const char* sink;
  const char* heardOn;
  std::uint32_t event;  // the output event that must come, 0 for none
};

struct DeviceCase {
  const char* name;
  int device;            // as Init takes it
  const char* startsOn;  // the sink heard first
  std::vector<Step> steps;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceChange : public ::testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    for (const char* program : {"pulseaudio", "pactl", "parec"}) {
      if (findProgram(program).empty())
        FAIL() << program << " is not installed (Debian: pulseaudio, pulseaudio-utils)";
    }
    pulse = std::make_unique<PulseServer>(dir.path());
    for (const char* sink : {"alpha", "beta"}) addSink(sink);
    pulse->setDefault("alpha");
    audiotest::StreamScript script;
    script.audio = audiotest::fixture("tone440.mp3");
    server.route("/live",
                 [script](audiotest::TestServer::Connection& conn) { audiotest::playScript(conn, script); });
  }

  void addSink(const std::string& sink) {
    pulse->addSink(sink);
    recorders[sink] =
        std::make_unique<SinkRecorder>(dir / (sink + "-" + std::to_string(++recordings) + ".f32"), sink);
  }
  void removeSink(const std::string& sink) {
    recorders.erase(sink);  // parec ends with its sink anyway
    pulse->removeSink(sink);
  }

  // Waits until the tone is heard on `sink` and nowhere else; the time it took, or nullopt.
  std::optional<Clock::duration> waitHeardOnlyOn(const std::string& sink, Clock::time_point since) {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      bool ok = isTone(recorders.at(sink)->last(0.4));
      for (const auto& [other, recorder] : recorders) {
        if (other != sink) ok = ok && isSilent(recorder->last(0.4));
      }
      if (ok) return Clock::now() - since;
    }
    return std::nullopt;
  }

  std::uint32_t waitEvent(std::uint32_t wanted) {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
      std::lock_guard lock(eventsMutex);
      for (std::uint32_t e : events) {
        if (e == wanted) return e;
      }
    }
    return 0;
  }

  testsupport::TempDir dir;
  ScopedEnv driver{"SDL_AUDIODRIVER", "pulseaudio"};
  std::unique_ptr<PulseServer> pulse;
  std::map<std::string, std::unique_ptr<SinkRecorder>> recorders;
  int recordings = 0;
  audiotest::TestServer server;
  std::mutex eventsMutex;
  std::deque<std::uint32_t> events;
};

TEST_P(DeviceChange, SoundFollowsTheDevicesAtTheSameLevel) {
  const DeviceCase& c = GetParam();
  auto lib = audio::createLibrary();
  lib->SetOutputCallback([this](std::uint32_t event) {
    std::lock_guard lock(eventsMutex);
    events.push_back(event);
  });
  ASSERT_TRUE(lib->Init(c.device, 44100, 0)) << lib->ErrorGetCode();
  ASSERT_TRUE(lib->SetVolume(0.5f));
  StreamHandle stream = lib->StreamCreateURL(server.url("/live"), 0, kStreamBlock | kStreamAutoFree, nullptr);
  ASSERT_NE(stream, 0u) << lib->ErrorGetCode();
  ASSERT_TRUE(lib->ChannelPlay(stream, false));
  ASSERT_TRUE(waitHeardOnlyOn(c.startsOn, Clock::now())) << "not heard on " << c.startsOn << " at first";
  std::this_thread::sleep_for(500ms);
  const double level = recorders.at(c.startsOn)->last(0.4).rms;

  for (const Step& step : c.steps) {
    const std::string what = std::string(step.action == Step::kRemove ? "removing " : "adding ") + step.sink;
    SCOPED_TRACE(what);
    {
      std::lock_guard lock(eventsMutex);
      events.clear();
    }
    const auto changed = Clock::now();
    if (step.action == Step::kRemove) {
      removeSink(step.sink);
    } else {
      addSink(step.sink);
    }
    if (step.event != 0) {
      EXPECT_EQ(waitEvent(step.event), step.event);
    }
    const auto took = waitHeardOnlyOn(step.heardOn, changed);
    ASSERT_TRUE(took) << "not heard on " << step.heardOn << " alone";
    std::cout << "[ figure ] " << c.name << ", " << what << ": heard on " << step.heardOn << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms\n";
    std::this_thread::sleep_for(500ms);
    EXPECT_NEAR(recorders.at(step.heardOn)->last(0.4).rms / level, 1.0, 0.15) << "the level changed";
  }
  EXPECT_TRUE(lib->Free());
}

// A sound server that takes its time to open the next device (busy, or hung for a while): the player's
// calls meanwhile answer at once, and the sound moves once the device is open.
class SlowDeviceOpen : public DeviceChange {
 protected:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false, entered = false, released = false;
  };
  // SDL's devices, but once armed an open waits first until released (at most kHold).
  class SlowDevices final : public audio::SdlDevices {
   public:
    explicit SlowDevices(Gate& gate) : gate_(gate) {}
    std::unique_ptr<audio::DeviceOutput> open(const std::string& name, std::uint32_t rate,
                                              audio::Mixer& mixer, ErrorCode* error) override {
      std::unique_lock lock(gate_.mutex);
      if (gate_.armed) {
        gate_.entered = true;
        gate_.changed.notify_all();
        gate_.changed.wait_for(lock, kHold, [this] { return gate_.released; });
      }
      lock.unlock();
      return SdlDevices::open(name, rate, mixer, error);
    }

   private:
    Gate& gate_;
  };
  static constexpr auto kHold = 15s;
  Gate gate;
};

TEST_F(SlowDeviceOpen, KeepsNoCallWaiting) {
  audio::Library lib(audio::kLibraryVersion, std::make_unique<SlowDevices>(gate));
  ASSERT_TRUE(lib.Init(2, 44100, 0)) << lib.ErrorGetCode();  // beta
  StreamHandle stream = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock | kStreamAutoFree, nullptr);
  ASSERT_NE(stream, 0u) << lib.ErrorGetCode();
  ASSERT_TRUE(lib.ChannelPlay(stream, false));
  ASSERT_TRUE(waitHeardOnlyOn("beta", Clock::now())) << "not heard on beta at first";

  {
    std::lock_guard lock(gate.mutex);
    gate.armed = true;
  }
  const auto removed = Clock::now();
  removeSink("beta");
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, 20s, [this] { return gate.entered; }))
        << "the default output was not opened";
  }
  // What the window does while the device is being opened: each must answer well within the hold.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"SetVolume", [&] { return lib.SetVolume(0.6f); }},
      {"GetDeviceInfo",
       [&] {
         DeviceInfo info;
         return lib.GetDeviceInfo(1, &info);
       }},
      {"StreamGetFilePosition",
       [&] { return lib.StreamGetFilePosition(stream, kFilePosConnected) != kFilePosError; }},
      {"StreamFree", [&] { return lib.StreamFree(stream); }},
  };
  for (const auto& [name, call] : calls) {
    const auto began = Clock::now();
    EXPECT_TRUE(call()) << name;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    EXPECT_LT(took, 3s) << name << " waited for the device";
  }
  {
    std::lock_guard lock(gate.mutex);
    gate.released = true;
    gate.armed = false;
  }
  gate.changed.notify_all();
  stream = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock | kStreamAutoFree, nullptr);
  ASSERT_NE(stream, 0u) << lib.ErrorGetCode();
  ASSERT_TRUE(lib.ChannelPlay(stream, false));
  EXPECT_TRUE(waitHeardOnlyOn("alpha", removed)) << "not heard on alpha once it was open";
  EXPECT_TRUE(lib.Free());
}

INSTANTIATE_TEST_SUITE_P(
    All, DeviceChange,
    ::testing::Values(
        // A headset unplugged and plugged in again: the default output takes over, then it again.
        DeviceCase{
            "ChosenDeviceGoesAndReturns",
            2,
            "beta",
            {{Step::kRemove, "beta", "alpha", kOutputMoved}, {Step::kAdd, "beta", "beta", kOutputMoved}}},
        // The system default's device goes: the sound server moves the stream, the library stays put.
        DeviceCase{"DefaultDeviceGoes", -1, "alpha", {{Step::kRemove, "alpha", "beta", 0}}},
        // The device that plays is not the chosen one: another device coming does not move it.
        DeviceCase{"AnotherDeviceComesAndGoes",
                   1,
                   "alpha",
                   {{Step::kRemove, "beta", "alpha", 0}, {Step::kAdd, "beta", "alpha", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
