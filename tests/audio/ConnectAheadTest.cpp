// A stream's connection begun before anything listens to it: the source that keeps what arrives until
// its listener comes, and the library's stream that takes such a connection over (kConfigNetConnectAhead).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestServer.h"
#include "TestSupport.h"
#include "ToneAnalysis.h"
#include "audio/HttpSource.h"
#include "audio/Library.h"

using namespace playback;
using namespace std::chrono_literals;
using namespace std::string_literals;
using audio::HttpSource;
using audiotest::StreamScript;
using audiotest::TestServer;
using testsupport::waitFor;
using Clock = std::chrono::steady_clock;
using Conn = TestServer::Connection;

namespace {

constexpr std::uint32_t kProgramFlags = kStreamStatus | kStreamBlock | kStreamAutoFree;

// Everything a download tells its listener, in order.
class Recorder final : public HttpSource::Listener {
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
    if (audioCalls_ == 1) firstAudioCall_ = size;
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
  std::size_t firstAudioCall() const {
    std::lock_guard lock(mutex_);
    return firstAudioCall_;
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
  std::size_t firstAudioCall_ = 0;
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

// A stream far longer than the sockets of both ends hold, sent as fast as they take it.
StreamScript floodScript() {
  StreamScript s = mp3Script();
  s.metaint = 0;
  s.bytesPerSecond = 0;
  s.totalBytes = 24u << 20;
  return s;
}

// Waits until the server has stopped getting its bytes out; what it had sent by then.
std::size_t heldBack(TestServer& server) {
  std::size_t sent = 0;
  waitFor([&] {
    const std::size_t before = server.lastSent();
    std::this_thread::sleep_for(300ms);
    sent = server.lastSent();
    return sent > 0 && sent == before;
  });
  return sent;
}

Clock::time_point inAMinute() { return Clock::now() + 60s; }

struct AnswerCase {
  const char* name;
  const char* statusLine;
  std::size_t metaint;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class KeptAnswer : public testing::TestWithParam<AnswerCase> {};

// What arrived before anyone listened reaches the listener as the same download would have told it,
// the end included.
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
  HttpSource ahead(route.url(), true, {});
  ahead.startAhead(inAMinute());
  // The whole answer is in before the listener comes.
  ASSERT_TRUE(waitFor([&] { return route.ended() == 2; }));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(ahead.attach(late));
  ASSERT_TRUE(late.waitForEnd());
  ahead.join();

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
TEST(SourceBegunAhead, KeptAndLiveDataFollowInOrder) {
  StreamScript script = mp3Script();
  script.metaint = 8192;
  script.titleEveryBlocks = 1;
  for (int i = 0; i < 40; ++i) script.titles.push_back("StreamTitle='" + std::to_string(i) + "';");
  script.titles.erase(script.titles.begin());
  script.burstBytes = 64 * 1024;
  script.bytesPerSecond = 200000;
  TestServer server;
  Route route(server, "/live", script);

  HttpSource ahead(route.url(), true, {});
  ahead.startAhead(inAMinute());
  ASSERT_TRUE(waitFor([&] { return route.hits() == 1; }));
  std::this_thread::sleep_for(300ms);
  Recorder listener;
  ASSERT_TRUE(ahead.attach(listener));
  ASSERT_TRUE(waitFor([&] { return listener.audioBytes() >= 200000; }));
  ahead.cancel();
  ahead.join();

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

// It keeps no more than its bound: then it stops reading, the server waits, and once a listener comes
// the kept part reaches it at once and the rest follows, nothing lost.
TEST(SourceBegunAhead, KeepsAtMostItsBoundThenTheConnectionWaits) {
  const StreamScript script = floodScript();
  TestServer server;
  Route route(server, "/much", script);

  HttpSource ahead(route.url(), true, {});
  ahead.startAhead(inAMinute());
  EXPECT_LT(heldBack(server), script.totalBytes) << "the server is held back, not read into memory";

  Recorder listener;
  ASSERT_TRUE(ahead.attach(listener));
  ASSERT_TRUE(listener.waitForEnd(60s));
  EXPECT_LE(listener.firstAudioCall(), HttpSource::kMaxKeptBytes);
  // Short of the bound by less than one read: the bound, not the server, stopped the keeping.
  EXPECT_GT(listener.firstAudioCall(), HttpSource::kMaxKeptBytes - 64 * 1024);
  EXPECT_EQ(listener.events().back(), "end:0");
  const std::string audio = listener.audio();
  ASSERT_EQ(audio.size(), script.totalBytes);
  EXPECT_TRUE(audio == loopedAudio(script.audio, audio.size()));
}

// A listener that says stop while it hears what was kept hears nothing more but the end, and the
// connection closes.
TEST(SourceBegunAhead, ListenerThatStopsWhileHearingTheKeptPartHearsOnlyTheEnd) {
  StreamScript script = floodScript();
  // The title splits the kept audio: the second part is refused.
  script.metaint = 8192;
  TestServer server;
  Route route(server, "/refused", script);

  HttpSource ahead(route.url(), true, {});
  ahead.startAhead(inAMinute());
  heldBack(server);
  Recorder listener;
  listener.refuseFromCall = 2;
  ASSERT_TRUE(ahead.attach(listener));
  ASSERT_TRUE(listener.waitForEnd());
  EXPECT_TRUE(waitFor([&] { return route.gone(); })) << "the connection closes";
  ahead.join();
  EXPECT_EQ(listener.audioCalls(), 2);
  EXPECT_EQ(listener.events(),
            (std::vector<std::string>{"start", "audio", "meta:" + script.titles[0], "end:0"}));
}

// Nobody attached in time: it ends by itself, closes its connection although the server keeps
// sending, and a listener that comes later is turned away.
TEST(SourceBegunAhead, NotAttachedInTimeItEndsAndTurnsALateListenerAway) {
  StreamScript script = mp3Script();
  script.bytesPerSecond = 16000;
  TestServer server;
  Route route(server, "/late", script);

  const auto began = Clock::now();
  HttpSource ahead(route.url(), true, {});
  ahead.startAhead(began + 1s);
  ASSERT_TRUE(waitFor([&] { return route.gone(); }, 20s));
  EXPECT_GE(Clock::now() - began, 1s) << "not before its time";
  EXPECT_TRUE(ahead.dropped());
  Recorder listener;
  EXPECT_FALSE(ahead.attach(listener));
  ahead.join();
  EXPECT_TRUE(listener.events().empty());
}

// Dropped while a playlist still comes in: none of its entries is connected to.
TEST(SourceBegunAhead, DroppedWhileReadingAPlaylistConnectsToNoneOfItsEntries) {
  // A listening socket as the entry: a connection made to it waits in its queue.
  const int entry = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(entry, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(entry, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(entry, 4), 0);
  ASSERT_EQ(::getsockname(entry, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Long enough to be known for a playlist before it ends.
  const std::string list = "[playlist]\nFile1=http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                           "/live\nTitle1=" + std::string(100, 'x') + "\n";
  TestServer server;
  server.route("/list.pls", [&](Conn& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " +
           std::to_string(list.size() + 1) + "\r\n\r\n" + list);
    c.pause(3s);
    c.send("\n");
  });

  HttpSource ahead(server.url("/list.pls"), true, {});
  ahead.startAhead(Clock::now() + 1s);
  ASSERT_TRUE(waitFor([&] { return ahead.dropped(); }, 20s));
  ahead.join();
  pollfd waiting{entry, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "a connection reached the entry";
  ::close(entry);
}

class ConnectAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib->Init(0, 44100, 0));
    lib->SetConfig(kConfigNetPrebuf, 0);
    lib->SetConfig(kConfigNetPlaylist, 1);
  }
  void TearDown() override { lib->Free(); }
  bool ahead(const std::string& url) { return lib->SetConfigPtr(kConfigNetConnectAhead, url.c_str()); }

  TestServer server;
  std::unique_ptr<AudioLibrary> lib = audio::createLibrary();
};

// What the download callback was given: the status text and the bytes.
struct Downloaded {
  std::mutex mutex;
  std::vector<std::string> statuses;
  std::string bytes;

  DownloadCallback callback() {
    return [this](const void* buffer, std::uint32_t length) {
      std::lock_guard lock(mutex);
      if (buffer && length == 0) statuses.emplace_back(static_cast<const char*>(buffer));
      if (buffer && length > 0) bytes.append(static_cast<const char*>(buffer), length);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
};

// The stream plays from the first byte the server sent: the kept part and what came after meet
// without a loss or a repeat, over the one connection begun ahead, and the tone is heard.
TEST_F(ConnectAhead, TakenOverTheStreamPlaysFromTheServersFirstByte) {
  testsupport::TempDir dir;
  audiotest::ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  audiotest::ScopedEnv file{"SDL_DISKAUDIOFILE", (dir / "out.raw").string()};
  lib->Free();
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  StreamScript script = mp3Script();
  script.titles = {"StreamTitle='First';"};
  script.bytesPerSecond = 64000;
  Route route(server, "/taken", script);

  ASSERT_TRUE(ahead(route.url()));
  // The server's burst is kept, and some of what came in real time after it.
  ASSERT_TRUE(waitFor([&] { return server.lastSent() > script.burstBytes; }));
  std::this_thread::sleep_for(300ms);
  Downloaded got;
  const StreamHandle h = lib->StreamCreateURL(route.url(), 0, kProgramFlags, got.callback());
  ASSERT_NE(h, 0u) << "error " << lib->ErrorGetCode();
  EXPECT_EQ(lib->ChannelGetTags(h, kTagIcy),
            "ICY 200 OK\0Content-Type: audio/mpeg\0icy-name:Test Radio\0icy-br:128\0icy-metaint:8192\0\0"s);
  EXPECT_TRUE(waitFor([&] { return lib->ChannelGetTags(h, kTagMeta) == "StreamTitle='First';"; }));
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  // Well past the seam: everything kept, then as much again live.
  ASSERT_TRUE(waitFor([&] { return got.size() >= 2 * script.burstBytes + 32 * 1024; }, 30s));
  const auto recording = dir / "out.raw";
  auto sound = [&] { return audiotest::soundBetween(audiotest::readStereoFloat(recording), 0); };
  EXPECT_TRUE(waitFor([&] { return sound().size() / 2 >= 22050; }, 30s, 100ms));
  EXPECT_EQ(route.hits(), 1) << "no second connection";
  ASSERT_TRUE(lib->StreamFree(h));
  EXPECT_TRUE(waitFor([&] { return route.gone(); })) << "the stream's end closes the connection";
  ASSERT_TRUE(lib->Free());

  {
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.statuses, std::vector<std::string>{"ICY 200 OK"});
    EXPECT_TRUE(got.bytes == loopedAudio(script.audio, got.bytes.size()))
        << "the stream's bytes from its first, in order, once";
  }
  const auto out = sound();
  ASSERT_GE(out.size() / 2, 22050u) << "no sound recorded";
  const auto tone = audiotest::measureTone(out, 4410, 17640, 44100);
  EXPECT_NEAR(tone.frequency, 440, 440 * 0.03);
}

// How an address asked for ahead is let go of without a stream taking it; each closes the
// connection, and the next stream of that address connects anew.
struct DropCase {
  const char* name;
  std::function<void(AudioLibrary&, const std::string& other)> drop;
  std::chrono::milliseconds notBefore;
  std::chrono::milliseconds within;  // well before the 10 s hold where that is not what drops it
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class NeverTaken : public ConnectAhead, public testing::WithParamInterface<DropCase> {};

TEST_P(NeverTaken, HoldsItsBoundUntilDroppedAndClosesItsConnection) {
  const DropCase& c = GetParam();
  const StreamScript script = floodScript();
  Route held(server, "/held", script);
  Route other(server, "/other", mp3Script());

  const auto began = Clock::now();
  ASSERT_TRUE(ahead(held.url()));
  EXPECT_LT(heldBack(server), script.totalBytes) << "the server is held back, not read into memory";
  EXPECT_FALSE(held.gone());
  const auto dropped = Clock::now();
  c.drop(*lib, other.url());
  ASSERT_TRUE(waitFor([&] { return held.gone(); }, c.within)) << "the connection closes";
  EXPECT_LT(Clock::now() - dropped, c.within);
  EXPECT_GE(Clock::now() - began, c.notBefore);

  if (!lib->SetVolume(1)) {
    ASSERT_TRUE(lib->Init(0, 44100, 0));  // after Free
  }
  const StreamHandle h = lib->StreamCreateURL(held.url(), 0, kProgramFlags, nullptr);
  EXPECT_NE(h, 0u) << "error " << lib->ErrorGetCode();
  EXPECT_EQ(held.hits(), 2) << "a connection of its own";
  lib->StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, NeverTaken,
    testing::Values(DropCase{"another_address",
                             [](AudioLibrary& lib, const std::string& other) {
                               EXPECT_TRUE(lib.SetConfigPtr(kConfigNetConnectAhead, other.c_str()));
                             },
                             0ms, 5s},
                    DropCase{"no_address",
                             [](AudioLibrary& lib, const std::string&) {
                               EXPECT_TRUE(lib.SetConfigPtr(kConfigNetConnectAhead, nullptr));
                             },
                             0ms, 5s},
                    DropCase{"free", [](AudioLibrary& lib, const std::string&) { EXPECT_TRUE(lib.Free()); },
                             0ms, 5s},
                    DropCase{"not_taken_within_10_s", [](AudioLibrary&, const std::string&) {}, 10s, 40s}),
    [](const auto& info) { return std::string(info.param.name); });

// The open's time limit counts from the start of the connection begun ahead: a server that sends too
// little to play keeps the program waiting no longer for having been asked ahead.
TEST_F(ConnectAhead, TakenOverTheOpenTimeLimitCountsFromTheConnectionsStart) {
  server.route("/trickle", [](Conn& c) {
    c.send("ICY 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
    for (char ch : audiotest::fixture("tone440.mp3"))
      if (!c.send(std::string(1, ch)) || !c.pause(300ms)) return;
  });
  ASSERT_TRUE(lib->SetConfig(kConfigNetOpenTimeout, 4000));
  ASSERT_TRUE(ahead(server.url("/trickle")));
  std::this_thread::sleep_for(3500ms);
  const auto asked = Clock::now();
  EXPECT_EQ(lib->StreamCreateURL(server.url("/trickle"), 0, kProgramFlags, nullptr), 0u);
  EXPECT_EQ(lib->ErrorGetCode(), kErrorTimeout);
  // Half a second is left of the limit; counted from the call it would be four.
  EXPECT_LT(Clock::now() - asked, 2500ms);
}

// A stream of another address connects by itself and leaves the connection begun ahead alone; that
// one is taken over when its own address is asked for, and only once.
TEST_F(ConnectAhead, AnotherAddressConnectsAnewAndTheAheadWaitsForItsOwn) {
  Route first(server, "/first", mp3Script());
  Route second(server, "/second", mp3Script());
  ASSERT_TRUE(ahead(first.url()));
  ASSERT_TRUE(waitFor([&] { return server.lastSent() > 0; }));

  const StreamHandle other = lib->StreamCreateURL(second.url(), 0, kProgramFlags, nullptr);
  ASSERT_NE(other, 0u) << "error " << lib->ErrorGetCode();
  EXPECT_EQ(second.hits(), 1);
  EXPECT_TRUE(lib->StreamFree(other));

  const StreamHandle taken = lib->StreamCreateURL(first.url(), 0, kProgramFlags, nullptr);
  ASSERT_NE(taken, 0u) << "error " << lib->ErrorGetCode();
  EXPECT_FALSE(first.gone());
  EXPECT_EQ(first.hits(), 1) << "taken over";
  const StreamHandle again = lib->StreamCreateURL(first.url(), 0, kProgramFlags, nullptr);
  ASSERT_NE(again, 0u) << "error " << lib->ErrorGetCode();
  EXPECT_EQ(first.hits(), 2) << "the second stream of the address connects by itself";
  EXPECT_TRUE(lib->StreamFree(taken));
  EXPECT_TRUE(lib->StreamFree(again));
}

// Before the output is open nothing is connected ahead: the program's start-up asks nothing of any
// server until its checks have passed.
TEST(ConnectAheadClosed, BeforeInitNothingIsConnected) {
  TestServer server;
  Route route(server, "/early", mp3Script());
  auto lib = audio::createLibrary();
  EXPECT_FALSE(lib->SetConfigPtr(kConfigNetConnectAhead, route.url().c_str()));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorInit);
  ASSERT_TRUE(lib->Init(0, 44100, 0));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(route.hits(), 0);
  lib->Free();
}

}  // namespace
