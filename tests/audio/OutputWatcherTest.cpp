// The library's output watcher over a sound system whose devices the test adds and removes
// (FakeDevices): what it reports, where the sound goes, and what opening a stream says meanwhile. The
// real PulseAudio side of it is DeviceChangeTest, which cannot take every device away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FakeDevices.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "audio/Library.h"

using namespace playback;
using namespace std::chrono_literals;
using audiotest::FakeDevices;

namespace {

// One change of the devices and what must follow it.
struct Change {
  enum Action { kAdd, kRemove, kReplug } action;
  const char* device;
  const char* heardOn;                // nullptr: no device is left to hear it on
  std::vector<std::uint32_t> events;  // reported after the change, in order
};

struct WatchCase {
  const char* name;
  int device;            // as Init takes it
  const char* startsOn;  // heard first
  std::vector<Change> changes;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

std::string describe(const std::vector<std::string>& heard) {
  std::string text;
  for (const auto& device : heard) text += (text.empty() ? "" : ", ") + device;
  return text.empty() ? "nothing" : text;
}

// A library on fake devices "alpha" and "beta", a live stream to play and the events it reports.
class WatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    audiotest::StreamScript script;
    script.audio = audiotest::fixture("tone440.mp3");
    server.route("/live",
                 [script](audiotest::TestServer::Connection& conn) { audiotest::playScript(conn, script); });
    lib.SetOutputCallback([this](std::uint32_t event) {
      std::lock_guard lock(eventsMutex);
      events.push_back(event);
    });
  }
  void TearDown() override { lib.Free(); }

  std::vector<std::uint32_t> reported() {
    std::lock_guard lock(eventsMutex);
    return events;
  }

  // Waits until the sound is heard where it must be and the events have come, then for two more
  // looks of the watcher, so that an event too many has had its chance to come as well.
  void settle(const char* heardOn, std::size_t eventCount) {
    const std::vector<std::string> wanted =
        heardOn ? std::vector<std::string>{heardOn} : std::vector<std::string>{};
    const bool settled = testsupport::waitFor(
        [&] { return devices.heardOn() == wanted && reported().size() >= eventCount; }, 20s);
    EXPECT_TRUE(settled) << "heard on " << describe(devices.heardOn()) << " after " << reported().size()
                         << " events; wanted " << describe(wanted) << " after " << eventCount;
    // names() is one look; each look of the watcher asks once, so three more asks span two looks.
    const int looked = devices.looks();
    EXPECT_TRUE(testsupport::waitFor([&] { return devices.looks() >= looked + 3; }, 20s))
        << "the watcher stopped";
  }

  // What the library lists must be the devices there are now.
  void expectListed(const std::vector<std::string>& names) {
    DeviceInfo info;
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(lib.GetDeviceInfo(static_cast<std::uint32_t>(i + 1), &info)) << lib.ErrorGetCode();
      EXPECT_EQ(info.name, names[i]);
      EXPECT_EQ(info.isDefault, i == 0);
    }
    EXPECT_FALSE(lib.GetDeviceInfo(static_cast<std::uint32_t>(names.size() + 1), &info));
    EXPECT_EQ(lib.ErrorGetCode(), kErrorDevice);
  }

  audiotest::TestServer server;
  FakeDevices devices{{"alpha", "beta"}};
  audio::Library lib{audio::kLibraryVersion, devices.list()};
  std::mutex eventsMutex;
  std::vector<std::uint32_t> events;
};

class OutputWatcher : public WatcherFixture, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(OutputWatcher, ReportsWhatBecameOfTheOutput) {
  const WatchCase& c = GetParam();
  ASSERT_TRUE(lib.Init(c.device, 44100, 0)) << lib.ErrorGetCode();
  const StreamHandle playing = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock, nullptr);
  ASSERT_NE(playing, 0u) << lib.ErrorGetCode();
  ASSERT_TRUE(lib.ChannelPlay(playing, false));
  settle(c.startsOn, 0);
  EXPECT_EQ(reported(), std::vector<std::uint32_t>{}) << "nothing changed yet";
  std::vector<std::string> listed = {"alpha", "beta"};

  for (const Change& change : c.changes) {
    const char* verbs[] = {"adding ", "removing ", "replugging "};
    SCOPED_TRACE(verbs[change.action] + std::string(change.device));
    {
      std::lock_guard lock(eventsMutex);
      events.clear();
    }
    switch (change.action) {
      case Change::kAdd:
        devices.add(change.device);
        listed.push_back(change.device);
        break;
      case Change::kRemove:
        devices.remove(change.device);
        std::erase(listed, change.device);
        break;
      case Change::kReplug:
        devices.replug(change.device);
        std::erase(listed, change.device);
        listed.push_back(change.device);
        break;
    }
    settle(change.heardOn, change.events.size());
    EXPECT_EQ(reported(), change.events);
    expectListed(listed);

    // Opening a stream now: it plays where there is a device, and says why not where none is left.
    const StreamHandle opened = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock, nullptr);
    if (change.heardOn) {
      EXPECT_NE(opened, 0u) << "error " << lib.ErrorGetCode();
    } else {
      EXPECT_EQ(opened, 0u);
      EXPECT_EQ(lib.ErrorGetCode(), kErrorDevice);
    }
    lib.StreamFree(opened);
  }
  EXPECT_FALSE(devices.pulledTwiceAtOnce()) << "the old output still pulled when the next one started";
  EXPECT_TRUE(lib.StreamFree(playing)) << "a stream outlives the output it played on";
  EXPECT_TRUE(lib.Free());
}

INSTANTIATE_TEST_SUITE_P(
    All, OutputWatcher,
    ::testing::Values(
        // A headset unplugged and plugged in again: the default output takes over, then it again.
        WatchCase{"ChosenDeviceGoesAndReturns",
                  2,
                  "beta",
                  {{Change::kRemove, "beta", "alpha", {kOutputMoved}},
                   {Change::kAdd, "beta", "beta", {kOutputMoved}}}},
        // Out and in again between two looks: the output on it is gone all the same and is opened anew.
        WatchCase{"ChosenDeviceReplugged", 2, "beta", {{Change::kReplug, "beta", "beta", {kOutputMoved}}}},
        // The sound server moves the default output itself; the library has nothing to do.
        WatchCase{"DefaultDeviceGoes", -1, "alpha", {{Change::kRemove, "alpha", "beta", {}}}},
        // The device that plays is not the chosen one: another device coming and going moves nothing.
        WatchCase{"AnotherDeviceComesAndGoes",
                  1,
                  "alpha",
                  {{Change::kRemove, "beta", "alpha", {}}, {Change::kAdd, "beta", "alpha", {}}}},
        // Nothing left, then devices return one by one: the first plays, the chosen one wins; then
        // everything goes once more, and the loss is reported again.
        WatchCase{"EveryDeviceGoesReturnsAndGoesAgain",
                  2,
                  "beta",
                  {{Change::kRemove, "alpha", "beta", {}},
                   {Change::kRemove, "beta", nullptr, {kOutputLost}},
                   {Change::kAdd, "alpha", "alpha", {kOutputBack}},
                   {Change::kAdd, "beta", "beta", {kOutputMoved}},
                   {Change::kRemove, "beta", "alpha", {kOutputMoved}},
                   {Change::kRemove, "alpha", nullptr, {kOutputLost}},
                   {Change::kAdd, "beta", "beta", {kOutputBack}}}},
        // The chosen device is the first to return: back on it straight away.
        WatchCase{"ChosenDeviceIsTheFirstBack",
                  2,
                  "beta",
                  {{Change::kRemove, "beta", "alpha", {kOutputMoved}},
                   {Change::kRemove, "alpha", nullptr, {kOutputLost}},
                   {Change::kAdd, "beta", "beta", {kOutputBack}}}},
        WatchCase{"DefaultOutputWithEveryDeviceGone",
                  -1,
                  "alpha",
                  {{Change::kRemove, "beta", "alpha", {}},
                   {Change::kRemove, "alpha", nullptr, {kOutputLost}},
                   {Change::kAdd, "beta", "beta", {kOutputBack}},
                   {Change::kRemove, "beta", nullptr, {kOutputLost}},
                   {Change::kAdd, "alpha", "alpha", {kOutputBack}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing plays: the device is closed after a short while, the watcher stops looking, and the next
// stream opens it again, on whatever the devices became meanwhile.
struct SleepCase {
  const char* name;
  int device;                     // as Init takes it
  const char* startsOn;           // heard first
  std::vector<Change> meanwhile;  // while asleep; heardOn and events of the entries are not used
  const char* heardOn;            // after the next stream opened; nullptr: it cannot open
  std::vector<std::uint32_t> events;
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

class OutputSleep : public WatcherFixture, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(OutputSleep, SleepsWhileNothingPlaysAndWakesWhereItCan) {
  const SleepCase& c = GetParam();
  ASSERT_TRUE(lib.Init(c.device, 44100, 0)) << lib.ErrorGetCode();
  // Opened to know that it opens, then asleep until something plays; an opened stream is not enough.
  EXPECT_TRUE(testsupport::waitFor([&] { return devices.sleeps() == 1; }, 20s)) << "not asleep after Init";
  const StreamHandle first = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock, nullptr);
  ASSERT_NE(first, 0u) << lib.ErrorGetCode();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(devices.heardOn(), std::vector<std::string>{}) << "woken before the stream played";
  ASSERT_TRUE(lib.ChannelPlay(first, false));
  settle(c.startsOn, 0);
  ASSERT_TRUE(lib.StreamFree(first));
  EXPECT_TRUE(testsupport::waitFor([&] { return devices.sleeps() == 2 && devices.heardOn().empty(); }, 20s))
      << "still heard on " << describe(devices.heardOn()) << " after " << devices.sleeps() << " sleeps";
  // Two of the watcher's looking intervals: a busy machine can only make it look less.
  const int looked = devices.looks();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(devices.looks(), looked) << "the watcher looks at the devices while the output sleeps";
  // A connection attempt that fails, as the retries while a station is away: nothing wakes.
  EXPECT_EQ(lib.StreamCreateURL(server.url("/missing"), 0, kStreamBlock, nullptr), 0u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(devices.looks(), looked) << "a failed attempt woke the output";

  for (const Change& change : c.meanwhile) {
    if (change.action == Change::kRemove) devices.remove(change.device);
    if (change.action == Change::kReplug) devices.replug(change.device);
  }
  const StreamHandle next = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock, nullptr);
  if (c.heardOn) {
    ASSERT_NE(next, 0u) << lib.ErrorGetCode();
    ASSERT_TRUE(lib.ChannelPlay(next, false));
    settle(c.heardOn, c.events.size());
  } else {
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(lib.ErrorGetCode(), kErrorDevice);
    EXPECT_EQ(devices.heardOn(), std::vector<std::string>{});
  }
  EXPECT_EQ(reported(), c.events);
  lib.StreamFree(next);
}

INSTANTIATE_TEST_SUITE_P(
    All, OutputSleep,
    ::testing::Values(
        SleepCase{"NothingChanged", 2, "beta", {}, "beta", {}},
        SleepCase{
            "ChosenDeviceLeft", 2, "beta", {{Change::kRemove, "beta", nullptr, {}}}, "alpha", {kOutputMoved}},
        SleepCase{"ChosenDeviceCameAgain", 2, "beta", {{Change::kReplug, "beta", nullptr, {}}}, "beta", {}},
        SleepCase{"DefaultDeviceLeft", -1, "alpha", {{Change::kRemove, "alpha", nullptr, {}}}, "beta", {}},
        // Not woken for a stream that cannot play: it fails as with no output left.
        SleepCase{"EveryDeviceLeft",
                  2,
                  "beta",
                  {{Change::kRemove, "alpha", nullptr, {}}, {Change::kRemove, "beta", nullptr, {}}},
                  nullptr,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Changing stations frees one stream before the next is opened, and the listener may pause and play
// again at once: the device stays open over such a gap (here longer than the watcher's look).
TEST_F(OutputWatcher, ChangingStationsKeepsTheDeviceOpen) {
  ASSERT_TRUE(lib.Init(2, 44100, 0)) << lib.ErrorGetCode();
  StreamHandle playing = 0;
  int slept = 0;
  for (int station = 0; station < 3; ++station) {
    lib.StreamFree(playing);
    if (playing != 0) std::this_thread::sleep_for(300ms);
    playing = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock, nullptr);
    ASSERT_NE(playing, 0u) << lib.ErrorGetCode();
    ASSERT_TRUE(lib.ChannelPlay(playing, false));
    settle("beta", 0);
    if (station == 0) slept = devices.sleeps();  // the one after Init
  }
  EXPECT_EQ(devices.sleeps(), slept);
  EXPECT_EQ(reported(), std::vector<std::uint32_t>{});
}

// The last device goes while a stream is still being opened: the open ends in the same error as one
// begun after, instead of a stream that plays into nothing.
TEST_F(OutputWatcher, StreamOpeningWhenTheLastDeviceGoes) {
  std::atomic<bool> answer{false};
  audiotest::StreamScript script;
  script.audio = audiotest::fixture("tone440.mp3");
  server.route("/held", [&answer, script](audiotest::TestServer::Connection& conn) {
    while (!answer.load() && conn.pause(20ms)) {
    }
    audiotest::playScript(conn, script);
  });
  // The server says nothing until the devices are gone, however long that takes on a loaded machine.
  ASSERT_TRUE(lib.SetConfig(kConfigNetTimeout, 60000));
  ASSERT_TRUE(lib.SetConfig(kConfigNetOpenTimeout, 60000));
  ASSERT_TRUE(lib.Init(2, 44100, 0)) << lib.ErrorGetCode();
  // Another station plays meanwhile: an output asleep looks at nothing (OutputSleep).
  const StreamHandle playing = lib.StreamCreateURL(server.url("/live"), 0, kStreamBlock, nullptr);
  ASSERT_NE(playing, 0u) << lib.ErrorGetCode();
  ASSERT_TRUE(lib.ChannelPlay(playing, false));
  settle("beta", 0);
  StreamHandle opened = 1;
  ErrorCode error = kOk;
  std::thread opener([&] {
    opened = lib.StreamCreateURL(server.url("/held"), 0, kStreamBlock, nullptr);
    error = static_cast<ErrorCode>(lib.ErrorGetCode());
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return server.hits("/held") == 1; }, 20s));
  devices.remove("alpha");
  devices.remove("beta");
  settle(nullptr, 1);
  answer.store(true);
  opener.join();
  EXPECT_EQ(reported(), std::vector<std::uint32_t>{kOutputLost});
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(error, kErrorDevice);
}

// Opening the output on what the sound system lists at the time.
TEST(OutputWatcherInit, OpensOnlyWhatIsListed) {
  struct InitCase {
    const char* name;
    std::vector<std::string> devices;
    int device;
    ErrorCode error;       // kOk: opened
    const char* openedOn;  // when opened
  };
  const InitCase cases[] = {
      {"second device", {"alpha", "beta"}, 2, kOk, "beta"},
      {"past the last device", {"alpha", "beta"}, 3, kErrorDevice, nullptr},
      {"default with two devices", {"alpha", "beta"}, -1, kOk, "alpha"},
      {"default with none listed", {}, -1, kErrorDriver, nullptr},
      {"first device with none listed", {}, 1, kErrorDevice, nullptr},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices devices(c.devices);
    audio::Library lib(audio::kLibraryVersion, devices.list());
    EXPECT_EQ(lib.Init(c.device, 44100, 0), c.error == kOk);
    EXPECT_EQ(lib.ErrorGetCode(), c.error);
    // With nothing to play the output may already be asleep again: what was opened is the record.
    EXPECT_EQ(devices.openedOn(),
              c.openedOn ? std::vector<std::string>{c.openedOn} : std::vector<std::string>{});
    if (c.error == kOk) {
      EXPECT_TRUE(lib.Free());
    }
  }
}

}  // namespace
