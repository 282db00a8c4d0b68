// A stream's download begun before anything listens to it (the program's start-up), and the library's
// stream that takes it over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "TestServer.h"
#include "TestSupport.h"
#include "audio/EarlyDownload.h"
#include "audio/HttpSource.h"
#include "audio/Library.h"

using namespace playback;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::waitFor;
using audio::EarlyDownload;
using audio::HttpSource;
using audiotest::StreamScript;
using audiotest::TestServer;
using Conn = TestServer::Connection;

namespace {

constexpr std::uint32_t kProgramFlags = kStreamStatus | kStreamBlock | kStreamAutoFree;

// Everything a download tells its listener, in order.
class Recorder final : public audio::Download::Listener {
 public:
  // Answer of onAudio from its n-th call on (1-based); 0: always true.
  int refuseFromCall = 0;

  bool onStreamStart(const audio::HeaderBlock& headers) override {
    std::lock_guard lock(mutex_);
    headers_ = headers.block();
    events_.push_back("start");
    return true;
  }
  bool onAudio(const std::uint8_t* data, std::size_t size) override {
    std::lock_guard lock(mutex_);
    ++audioCalls_;
    if (refuseFromCall > 0 && audioCalls_ >= refuseFromCall) return false;
    audio_.append(reinterpret_cast<const char*>(data), size);
    if (events_.empty() || events_.back() != "audio") events_.push_back("audio");
    return true;
  }
  void onMetadata(const std::string& text) override {
    std::lock_guard lock(mutex_);
    events_.push_back("meta:" + text);
  }
  void onEnd(ErrorCode code) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back("end:" + std::to_string(code));
      ++ends_;
    }
    ended_.notify_all();
  }

  bool waitForEnd(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return ends_ > 0; });
  }
  std::size_t audioBytes() const {
    std::lock_guard lock(mutex_);
    return audio_.size();
  }
  std::string audio() const {
    std::lock_guard lock(mutex_);
    return audio_;
  }
  std::string headers() const {
    std::lock_guard lock(mutex_);
    return headers_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int audioCalls() const {
    std::lock_guard lock(mutex_);
    return audioCalls_;
  }
  int ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::string headers_;
  std::string audio_;
  std::vector<std::string> events_;
  int audioCalls_ = 0;
  int ends_ = 0;
};

// The stream's audio as the script sends it, without its metadata: the fixture looped.
std::string loopedAudio(const std::string& audio, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out.append(audio, 0, std::min(audio.size(), bytes - out.size()));
  return out;
}

// A route that plays a script and counts the connections whose answer has ended (the client left
// or the script was done).
class Route {
 public:
  Route(TestServer& server, const std::string& path, StreamScript script) : server_(server), path_(path) {
    server.route(path, [this, script](Conn& c) {
      audiotest::playScript(c, script);
      ++ended_;
    });
  }
  std::string url() const { return server_.url(path_); }
  int hits() const { return server_.hits(path_); }
  int ended() const { return ended_.load(); }
  bool gone() const { return ended() > 0; }

 private:
  TestServer& server_;
  std::string path_;
  std::atomic<int> ended_{0};
};

StreamScript mp3Script() {
  StreamScript s;
  s.audio = audiotest::fixture("tone440.mp3");
  return s;
}

struct AnswerCase {
  const char* name;
  const char* statusLine;
  std::size_t metaint;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class KeptAnswer : public testing::TestWithParam<AnswerCase> {};

// What arrived before anyone listened reaches the listener as the same download would have told it.
TEST_P(KeptAnswer, ReachesTheListenerAsADirectDownloadWould) {
  const AnswerCase& c = GetParam();
  StreamScript script = mp3Script();
  script.statusLine = c.statusLine;
  script.metaint = c.metaint;
  script.titleEveryBlocks = 2;
  script.titles = {"StreamTitle='One';", "StreamTitle='Two';", "StreamTitle='Three';"};
  script.bytesPerSecond = 0;
  script.totalBytes = 60000;
  TestServer server;
  Route route(server, "/answer", script);

  Recorder direct;
  HttpSource source(route.url(), true, {});
  source.start(direct);
  ASSERT_TRUE(direct.waitForEnd());
  source.join();

  Recorder late;
  EarlyDownload early(route.url(), true, {});
  // The whole answer is in before the listener comes.
  ASSERT_TRUE(waitFor([&] { return route.ended() == 2; }));
  std::this_thread::sleep_for(100ms);
  early.start(late);
  ASSERT_TRUE(late.waitForEnd());
  early.join();

  EXPECT_EQ(late.headers(), direct.headers());
  EXPECT_EQ(late.events(), direct.events());
  EXPECT_EQ(late.audio(), direct.audio());
  EXPECT_EQ(late.events().back(), "end:0");
}

INSTANTIATE_TEST_SUITE_P(Answers, KeptAnswer,
                         testing::Values(AnswerCase{"icy_with_titles", "ICY 200 OK", 4000},
                                         AnswerCase{"http_without_metadata", "HTTP/1.0 200 OK", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The listener comes while the stream runs: the kept part and what follows join without a gap,
// a repeat or a title out of place.
TEST(EarlyDownload, KeptAndLiveDataFollowInOrder) {
  StreamScript script = mp3Script();
  script.metaint = 8192;
  script.titleEveryBlocks = 1;
  for (int i = 0; i < 40; ++i) script.titles.push_back("StreamTitle='" + std::to_string(i) + "';");
  script.titles.erase(script.titles.begin());
  script.burstBytes = 64 * 1024;
  script.bytesPerSecond = 200000;
  TestServer server;
  Route route(server, "/live", script);

  EarlyDownload early(route.url(), true, {});
  ASSERT_TRUE(waitFor([&] { return route.hits() == 1; }));
  std::this_thread::sleep_for(300ms);
  Recorder listener;
  early.start(listener);
  ASSERT_TRUE(waitFor([&] { return listener.audioBytes() >= 200000; }));
  early.cancel();
  early.join();

  const std::string audio = listener.audio();
  EXPECT_TRUE(audio == loopedAudio(script.audio, audio.size())) << "the audio is the stream's, in order";
  std::vector<std::string> titles;
  for (const std::string& event : listener.events()) {
    if (event.starts_with("meta:")) titles.push_back(event.substr(5));
  }
  ASSERT_GE(titles.size(), 20u);
  EXPECT_EQ(titles, std::vector<std::string>(script.titles.begin(), script.titles.begin() + titles.size()));
  EXPECT_EQ(listener.events().front(), "start");
  EXPECT_EQ(listener.ends(), 1);
}

// More than it keeps: it stops reading, the server waits, and nothing is lost once a listener comes.
TEST(EarlyDownload, BeyondWhatItKeepsTheConnectionWaitsAndNothingIsLost) {
  StreamScript script = mp3Script();
  script.metaint = 0;
  script.bytesPerSecond = 0;
  script.totalBytes = 24u << 20;  // well beyond what the sockets of both ends hold
  TestServer server;
  Route route(server, "/much", script);

  EarlyDownload early(route.url(), true, {});
  ASSERT_TRUE(waitFor([&] { return route.hits() == 1 && server.lastSent() > 0; }));
  std::size_t sent = 0;
  ASSERT_TRUE(waitFor([&] {
    const std::size_t before = server.lastSent();
    std::this_thread::sleep_for(300ms);
    sent = server.lastSent();
    return sent == before;
  }));
  EXPECT_LT(sent, script.totalBytes) << "the server is held back, not read into memory";

  Recorder listener;
  early.start(listener);
  ASSERT_TRUE(listener.waitForEnd(60s));
  EXPECT_EQ(listener.events().back(), "end:0");
  const std::string audio = listener.audio();
  ASSERT_EQ(audio.size(), script.totalBytes);
  EXPECT_TRUE(audio == loopedAudio(script.audio, audio.size()));
}

// A listener that says stop while the kept part is handed over hears nothing more but the end, and
// the connection closes.
TEST(EarlyDownload, ListenerThatStopsDuringTheHandOverHearsOnlyTheEnd) {
  StreamScript script = mp3Script();
  script.metaint = 0;
  script.bytesPerSecond = 0;
  TestServer server;
  Route route(server, "/refused", script);

  EarlyDownload early(route.url(), true, {});
  ASSERT_TRUE(waitFor([&] { return server.lastSent() > EarlyDownload::kMaxKeptBytes; }));
  Recorder listener;
  listener.refuseFromCall = 2;
  early.start(listener);
  ASSERT_TRUE(listener.waitForEnd());
  EXPECT_TRUE(waitFor([&] { return route.gone(); })) << "the connection closes";
  early.join();
  EXPECT_EQ(listener.audioCalls(), 2);
  EXPECT_EQ(listener.ends(), 1);
  EXPECT_EQ(listener.events(), (std::vector<std::string>{"start", "audio", "end:0"}));
}

// Nobody takes it: dropping it ends its connection, although the server keeps sending.
TEST(EarlyDownload, DroppedUntakenItsConnectionCloses) {
  StreamScript script = mp3Script();
  script.bytesPerSecond = 16000;
  TestServer server;
  Route route(server, "/dropped", script);

  auto early = std::make_unique<EarlyDownload>(route.url(), true, HttpSource::TimeLimits{});
  ASSERT_TRUE(waitFor([&] { return server.lastSent() > 0; }));
  early.reset();
  EXPECT_TRUE(waitFor([&] { return route.gone(); }));
}

// The program's start-up waits for the stream's connection to be under way (the server's name resolved)
// before it loads the audio library: that comes before any answer, or with the end when there is none.
TEST(EarlyDownload, SaysWhenItIsConnectingOrHasEnded) {
  TestServer server;
  std::atomic<bool> leave{false};
  server.route("/silent", [&](Conn& c) {
    while (!leave && c.pause(10ms)) {
    }
  });
  EarlyDownload silent(server.url("/silent"), true, {});
  EXPECT_TRUE(silent.waitUntilConnecting(20s)) << "a server that says nothing still has a connection";
  leave = true;

  EarlyDownload refused("http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/x", true, {});
  EXPECT_TRUE(refused.waitUntilConnecting(20s));
  Recorder listener;
  refused.start(listener);
  ASSERT_TRUE(listener.waitForEnd());
  EXPECT_EQ(listener.events(), std::vector<std::string>{"end:" + std::to_string(kErrorFileOpen)});
}

class TakeOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib->Init(0, 44100, 0));
    lib->SetConfig(kConfigNetPrebuf, 0);
  }
  void TearDown() override { lib->Free(); }

  TestServer server;
  std::unique_ptr<AudioLibrary> lib = audio::createLibrary();
};

// The library's stream takes the begun download over: one connection to the server, the server's
// tags and status line, playback, and freeing the stream ends that connection.
TEST_F(TakeOver, StreamUsesTheBegunDownloadAsItsOwn) {
  StreamScript script = mp3Script();
  script.metaint = 4000;
  Route route(server, "/taken", script);
  auto early = std::make_shared<EarlyDownload>(route.url(), true, HttpSource::TimeLimits{});
  ASSERT_TRUE(waitFor([&] { return server.lastSent() > 0; }));

  std::mutex m;
  std::vector<std::string> statuses;
  const StreamHandle h = lib->StreamTakeOver(route.url(), early, kProgramFlags, [&](const void* buffer, std::uint32_t length) {
    std::lock_guard lock(m);
    if (buffer && length == 0) statuses.emplace_back(static_cast<const char*>(buffer));
  });
  ASSERT_NE(h, 0u) << "error " << lib->ErrorGetCode();
  early.reset();
  EXPECT_EQ(lib->ChannelGetTags(h, kTagIcy),
            "ICY 200 OK\0Content-Type: audio/mpeg\0icy-name:Test Radio\0icy-br:128\0icy-metaint:4000\0\0"s);
  EXPECT_TRUE(waitFor([&] { return lib->ChannelGetTags(h, kTagMeta) == script.titles[0]; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(statuses, std::vector<std::string>{"ICY 200 OK"});
  }
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  EXPECT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosBuffer) > 0; }));
  EXPECT_EQ(route.hits(), 1) << "no second connection";
  EXPECT_TRUE(lib->StreamFree(h));
  EXPECT_TRUE(waitFor([&] { return route.gone(); }));
}

struct RefusalCase {
  const char* name;
  bool download;
  const char* url;  // empty: the route's own
  bool outputClosed;
  ErrorCode code;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TakeOverRefused : public TakeOver, public testing::WithParamInterface<RefusalCase> {};

// No stream is made: the call fails with its reason and the download it was given ends.
TEST_P(TakeOverRefused, FailsAndEndsTheDownload) {
  const RefusalCase& c = GetParam();
  Route route(server, "/refused", mp3Script());
  std::shared_ptr<EarlyDownload> early;
  if (c.download) {
    early = std::make_shared<EarlyDownload>(route.url(), true, HttpSource::TimeLimits{});
    ASSERT_TRUE(waitFor([&] { return server.lastSent() > 0; }));
  }
  if (c.outputClosed) lib->Free();
  const std::string url = *c.url ? c.url : route.url();
  std::weak_ptr<EarlyDownload> watched = early;
  EXPECT_EQ(lib->StreamTakeOver(url, std::move(early), kProgramFlags, nullptr), 0u);
  EXPECT_EQ(lib->ErrorGetCode(), c.code);
  EXPECT_TRUE(watched.expired()) << "the library keeps nothing of it";
  if (c.download) {
    EXPECT_TRUE(waitFor([&] { return route.gone(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TakeOverRefused,
    testing::Values(RefusalCase{"no_download", false, "", false, kErrorIllegalParam},
                    RefusalCase{"unusable_address", true, "ftp://127.0.0.1/x", false, kErrorUrl},
                    RefusalCase{"output_closed", true, "", true, kErrorInit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
