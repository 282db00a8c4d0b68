// The worker's pre-buffering against the real audio library and scripted servers: a server that
// sends its answer and a burst and then a byte now and then cannot hold the attempt for ever (it ends
// as a lost connection, which the window retries), while a stream that arrives at its own bit rate
// with no burst at all still pre-buffers and starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "TestServer.h"
#include "TestSupport.h"
#include "audio/Library.h"
#include "playback/Player.h"

using namespace playback;
using namespace std::chrono_literals;

namespace {

class RecordingChannel : public StatusChannel {
 public:
  void sendAndWait(const StatusMessage& message) override { add(message.code); }
  void post(const StatusMessage& message) override { add(message.code); }
  std::vector<int> codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  void add(int code) {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
  }
  std::mutex mutex_;
  std::vector<int> codes_;
};

struct StallCase {
  const char* name;
  std::size_t burstBytes;
  std::chrono::milliseconds byteEvery;  // after the burst, one byte this often; 0: the stream's own rate
  std::chrono::milliseconds stallLimit;
  bool plays;
  std::chrono::seconds bound;  // the wait for the attempt's end; generous: several times what it takes
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

// A stalled attempt ends this soon after its stall limit at the latest. Generous: the connection and
// the stream's open take tens of milliseconds, while an attempt held by any limit but the one set
// (the default 10 s where 1 s was set) ends seconds later.
constexpr std::chrono::milliseconds kStallSlack = 4s;

class PrebufferStall : public testing::TestWithParam<StallCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library->Init(0, 44100, 0));
    library->SetConfig(kConfigNetPrebuf, 0);  // as the program: the worker pre-buffers
  }
  void TearDown() override { library->Free(); }

  audiotest::TestServer server;
  std::shared_ptr<AudioLibrary> library = audio::createLibrary();
};

TEST_P(PrebufferStall, ATrickleEndsAsALostConnectionARealRateStreamPlays) {
  const StallCase& c = GetParam();
  const std::string audio = audiotest::fixture("tone440.mp3");  // 128 kbit/s
  server.route("/live", [&](audiotest::TestServer::Connection& conn) {
    if (c.byteEvery == 0ms) {
      audiotest::StreamScript script;
      script.audio = audio;
      script.burstBytes = c.burstBytes;
      script.bytesPerSecond = 16000;
      audiotest::playScript(conn, script);
      return;
    }
    if (!conn.send("ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-br:128\r\n\r\n")) return;
    if (!conn.send(audio.substr(0, c.burstBytes))) return;
    for (std::size_t at = c.burstBytes; conn.pause(c.byteEvery); at = (at + 1) % audio.size()) {
      if (!conn.send(audio.substr(at, 1))) return;
    }
  });
  auto channel = std::make_shared<RecordingChannel>();
  Player player(library, channel);
  player.setPrebufferStallLimit(c.stallLimit);

  const auto began = std::chrono::steady_clock::now();
  player.startWorker(server.url("/live"));
  ASSERT_TRUE(testsupport::waitFor([&] { return !player.workerRunning(); }, c.bound))
      << "still pre-buffering after " << c.bound.count() << " s";
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::printf("%s: the attempt ended after %lld ms\n", c.name, static_cast<long long>(took.count()));

  const std::vector<int> codes = channel->codes();
  ASSERT_FALSE(codes.empty());
  if (c.plays) {
    EXPECT_EQ(codes.back(), PLAYER_STARTED) << testing::PrintToString(codes);
    player.freeStream();
    return;
  }
  EXPECT_EQ(codes.back(), PLAYER_CONNECTION_LOST) << testing::PrintToString(codes);
  EXPECT_NE(std::find(codes.begin(), codes.end(), PLAYER_BUFFERING), codes.end()) << "the stream had opened";
  EXPECT_GE(took, c.stallLimit);
  EXPECT_LT(took, c.stallLimit + kStallSlack);
  EXPECT_EQ(player.stream(), 0u) << "the stalled stream is freed";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PrebufferStall,
    testing::Values(
        // A byte every 9 s kept the worker pre-buffering for ever: each reset the download's silence limit.
        StallCase{"byte_every_9_s", 16384, 9000ms, std::chrono::milliseconds(Player::kPrebufferStallMs),
                  false, 60s},
        StallCase{"byte_every_900_ms_limit_1_s", 16384, 900ms, 1000ms, false, 20s},
        // No burst at all: the decoder takes its share first (about a second), then the level climbs.
        StallCase{"own_rate_no_burst", 0, 0ms, std::chrono::milliseconds(Player::kPrebufferStallMs), true,
                  30s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
