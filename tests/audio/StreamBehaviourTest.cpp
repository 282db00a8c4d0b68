// A stream once open: tags, metadata, callbacks, the download buffer, freeing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TestServer.h"
#include "TestSupport.h"
#include "audio/Library.h"

using namespace playback;
using namespace std::chrono_literals;
using namespace std::string_literals;
using audiotest::StreamScript;
using audiotest::TestServer;
using testsupport::waitFor;
using Conn = TestServer::Connection;

namespace {

// Runs the audio library against a scripted test server and checks what a caller can observe:
// tags, syncs, download callbacks, buffer positions and the life of a handle. A test routes a path
// to a script, opens its URL, then sets syncs or starts playback. Callbacks arrive while the test
// thread waits, so their results go through atomics or a mutex and are polled with waitFor. The
// fixture initialises the library before each test and frees it afterwards; tests that free it
// themselves initialise it again.
constexpr std::uint32_t kProgramFlags = kStreamStatus | kStreamBlock | kStreamAutoFree;

StreamScript mp3Script() {
  StreamScript s;
  s.audio = audiotest::fixture("tone440.mp3");
  return s;
}

class StreamBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib->Init(0, 44100, 0));
    lib->SetConfig(kConfigNetPrebuf, 0);
  }
  void TearDown() override { lib->Free(); }

  // Routes the path, then opens it. The handler holds its own copy of the script, since it may
  // still be playing after this returns. A failed open gives 0 and records a failure without
  // stopping the test, because ASSERT macros cannot be used in a function that returns a value;
  // callers therefore check the handle again.
  StreamHandle open(const std::string& path, const StreamScript& script, DownloadCallback cb = nullptr) {
    server.route(path, [script](Conn& c) { audiotest::playScript(c, script); });
    const StreamHandle h = lib->StreamCreateURL(server.url(path), 0, kProgramFlags, std::move(cb));
    EXPECT_NE(h, 0u) << "error " << lib->ErrorGetCode();
    return h;
  }

  // Declared before the library, so it is destroyed after it and outlives the streams that read
  // from it.
  TestServer server;
  std::unique_ptr<AudioLibrary> lib = audio::createLibrary();
};

TEST_F(StreamBehaviour, IcyHeadersAreTheIcyTagAndTitlesArriveAsSyncs) {
  auto script = mp3Script();
  script.metaint = 4000;
  script.burstBytes = 4000;
  // Four blocks of 4000 bytes are 16000 bytes, one second at 128 kbit/s.
  script.titleEveryBlocks = 4;  // a new title every second
  script.titles = {"StreamTitle='A - One';StreamUrl='';", "StreamTitle='Rock; Roll';",
                   "StreamTitle='It''s \"quoted\"';"};
  const StreamHandle h = open("/icy", script);
  ASSERT_NE(h, 0u);
  std::mutex m;
  std::vector<std::string> seen;
  lib->ChannelSetSync(h, kSyncMeta, 0, [&](SyncHandle, StreamHandle channel, std::uint32_t) {
    EXPECT_EQ(channel, h);
    auto meta = lib->ChannelGetTags(channel, kTagMeta);  // the program reads the tag in the callback
    // Taken after the tag has been read, so the test's mutex is never held during a call into the
    // library from here.
    std::lock_guard lock(m);
    seen.push_back(meta.value_or("<none>"));
  });
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(m);
    return seen.size() >= 2;
  }));
  {
    std::lock_guard lock(m);
    // The first title may already have come before the sync was set.
    const std::vector<std::string> later(script.titles.begin() + 1, script.titles.end());
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), later);
  }
  // The tag keeps the latest title after its sync has run.
  EXPECT_EQ(lib->ChannelGetTags(h, kTagMeta), script.titles[2]);
  // The header lines in the order the server sends them, each ended by a NUL, with one more NUL
  // closing the block.
  const std::string expectedIcy =
      "ICY 200 OK\0Content-Type: audio/mpeg\0icy-name:Test Radio\0icy-br:128\0icy-metaint:4000\0\0"s;
  EXPECT_EQ(lib->ChannelGetTags(h, kTagIcy), expectedIcy);
  EXPECT_FALSE(lib->ChannelGetTags(h, kTagHttp));
  // Checked straight after the failed lookup: asking an ICY stream for the HTTP tag is reported as
  // not available.
  EXPECT_EQ(lib->ErrorGetCode(), kErrorNotAvailable);
}

// The status line alone decides whether the headers appear under the HTTP or the ICY tag; the
// icy-br line is present in both.
TEST_F(StreamBehaviour, HttpAnswerIsTheHttpTagAndNoMetadataMeansNoMetaTag) {
  auto script = mp3Script();
  script.statusLine = "HTTP/1.0 200 OK";
  script.metaint = 0;
  const StreamHandle h = open("/http", script);
  ASSERT_NE(h, 0u);
  const auto http = lib->ChannelGetTags(h, kTagHttp);
  ASSERT_TRUE(http);
  EXPECT_TRUE(http->starts_with("HTTP/1.0 200 OK\0"s));
  // With a metaint of 0 no icy-metaint line is sent, which makes icy-br the last header.
  EXPECT_TRUE(http->ends_with("icy-br:128\0\0"s));
  EXPECT_FALSE(lib->ChannelGetTags(h, kTagIcy));
  EXPECT_FALSE(lib->ChannelGetTags(h, kTagMeta));
  EXPECT_FALSE(lib->ChannelGetTags(h, 99));
}

TEST_F(StreamBehaviour, DownloadCallbackGetsStatusThenDataThenTheEndAndTheSyncFiresOnce) {
  auto script = mp3Script();
  script.totalBytes = 30000;
  std::mutex m;
  std::vector<std::string> calls;  // "status:<text>", "data", "end"
  std::size_t dataBytes = 0;
  const StreamHandle h = open("/short", script, [&](const void* buffer, std::uint32_t length) {
    std::lock_guard lock(m);
    // The callback tells three events apart by its arguments: a null buffer is the end, a buffer
    // with length 0 is the zero-terminated status line, and anything else is data.
    if (!buffer) {
      calls.push_back("end");
    } else if (length == 0) {
      calls.push_back(std::string("status:") + static_cast<const char*>(buffer));
    } else if (calls.empty() || calls.back() != "data") {
      // A run of data calls is recorded once, so the expected list does not depend on how the
      // download is cut into pieces.
      calls.push_back("data");
    }
    if (buffer) dataBytes += length;
  });
  ASSERT_NE(h, 0u);
  std::atomic<int> ended{0};
  lib->ChannelSetSync(h, kSyncDownload, 0, [&](SyncHandle, StreamHandle, std::uint32_t) { ++ended; });
  ASSERT_TRUE(waitFor([&] { return ended.load() > 0; }));
  EXPECT_EQ(lib->StreamGetFilePosition(h, kFilePosConnected), 0u);
  // Leaves time for a wrongly repeated sync to arrive before the count is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ended.load(), 1);
  std::lock_guard lock(m);
  EXPECT_EQ(calls, (std::vector<std::string>{"status:ICY 200 OK", "data", "end"}));
  EXPECT_GT(dataBytes, 25000u);  // the audio without the metadata blocks
  EXPECT_LE(dataBytes, 30000u);
}

TEST_F(StreamBehaviour, DownloadSyncSetAfterTheEndStillFires) {
  auto script = mp3Script();
  script.totalBytes = 20000;
  const StreamHandle h = open("/gone", script);
  ASSERT_NE(h, 0u);
  // Waits until the connection is gone, so the sync below is certainly set too late to see the end
  // happen and the library has to deliver it afterwards.
  ASSERT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosConnected) == 0; }));
  std::atomic<int> ended{0};
  lib->ChannelSetSync(h, kSyncDownload, 0, [&](SyncHandle, StreamHandle, std::uint32_t) { ++ended; });
  EXPECT_TRUE(waitFor([&] { return ended.load() == 1; }));
}

// The buffer reports and fills to a start size that a server's burst covers, and to ten seconds of
// the bit rate once playback runs; at either size it holds the download back when full.
struct BufferCase {
  const char* name;
  // Complete header lines with their line endings, handed to the script as extra headers.
  const char* bitRateHeader;
  std::uint64_t startBytes;
  std::uint64_t deepBytes;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in a second Test base.
class BufferSize : public StreamBehaviour, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferSize, StartsShallowDeepensOnPlayAndHoldsTheDownloadBack) {
  const BufferCase& c = GetParam();
  auto script = mp3Script();
  script.extraHeaders = c.bitRateHeader;
  script.bytesPerSecond = 0;  // as fast as we take it
  const StreamHandle h = open("/fast", script);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(lib->StreamGetFilePosition(h, kFilePosConnected), 1u);
  // The reported size must be right at once, while the fill level is given time to reach it
  // exactly.
  auto filledTo = [&](std::uint64_t size) {
    EXPECT_EQ(lib->StreamGetFilePosition(h, kFilePosEnd), size);
    EXPECT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosBuffer) == size; }))
        << "buffered " << lib->StreamGetFilePosition(h, kFilePosBuffer) << " of " << size;
  };
  filledTo(c.startBytes);
  // Held back: the server cannot send more once the socket buffers are full too.
  EXPECT_TRUE(waitFor([&] {
    // Compares the sent count before and after a pause. The check is repeated while the socket
    // buffers still take data, and passes once a whole 300 ms goes by without progress.
    const std::size_t sent = server.lastSent();
    std::this_thread::sleep_for(300ms);
    return server.lastSent() == sent;
  }));
  EXPECT_LE(lib->StreamGetFilePosition(h, kFilePosBuffer), c.startBytes);
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  // Starting playback raises the reported size at once; the download that was held back then
  // resumes to fill the difference.
  filledTo(c.deepBytes);
  // An unknown position kind gives the error value, not zero, which would be a valid position.
  EXPECT_EQ(lib->StreamGetFilePosition(h, 77), kFilePosError);
  EXPECT_EQ(lib->ErrorGetCode(), kErrorNotAvailable);
}

// Sizes are bits per second / 8 * seconds. At 64 kbit/s that is 16000 bytes to start and 80000
// when playing. At 320 kbit/s two seconds would be 80000 bytes, so the start is held to 32768,
// while the playing size is still the full 400000.
INSTANTIATE_TEST_SUITE_P(
    BitRates, BufferSize,
    ::testing::Values(BufferCase{"Kbps64", "icy-br:64\r\n", 64000 / 8 * 2, 64000 / 8 * 10},
                      BufferCase{"NoBitRateCountsAs128", "icy-name:x\r\n", 128000 / 8 * 2, 128000 / 8 * 10},
                      // A high rate starts on what fits in half of a stock Icecast burst.
                      BufferCase{"Kbps320", "icy-br:320\r\n", 32 * 1024, 320000 / 8 * 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamBehaviour, PlayingKeepsTheBufferToppedUp) {
  auto script = mp3Script();
  script.bytesPerSecond = 32000;  // twice real time
  const StreamHandle h = open("/topup", script);
  ASSERT_NE(h, 0u);
  // Read before playback, so it is the start size. The later percentage is still measured against
  // it although the buffer has deepened by then, and may exceed 100.
  const auto end = lib->StreamGetFilePosition(h, kFilePosEnd);
  // The division drops the fraction, so more than 75 means at least 76 percent.
  ASSERT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosBuffer) * 100 / end > 75; }));
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  EXPECT_TRUE(lib->ChannelPlay(h, false));  // no restart, no harm
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(lib->StreamGetFilePosition(h, kFilePosBuffer) * 100 / end, 75u);
}

TEST_F(StreamBehaviour, FreedStreamRunsNoCallbackAndItsHandleIsNotReused) {
  auto script = mp3Script();
  script.metaint = 1000;
  script.titleEveryBlocks = 1;
  // The titles all differ, because a repeated one would not be reported and the meta sync would
  // fall quiet.
  for (int i = 0; i < 500; ++i) script.titles.push_back("StreamTitle='T" + std::to_string(i) + "';");
  std::atomic<bool> freed{false};
  std::atomic<int> afterFree{0};
  const StreamHandle h = open("/busy", script, [&](const void*, std::uint32_t) {
    if (freed.load()) ++afterFree;
    // Makes it likely that a callback is running at the moment the stream is freed, which is the
    // case under test.
    std::this_thread::sleep_for(1ms);  // a callback that takes a moment
  });
  ASSERT_NE(h, 0u);
  lib->ChannelSetSync(h, kSyncMeta, 0, [&](SyncHandle, StreamHandle, std::uint32_t) {
    if (freed.load()) ++afterFree;
  });
  lib->ChannelSetSync(h, kSyncDownload, 0, [&](SyncHandle, StreamHandle, std::uint32_t) {
    if (freed.load()) ++afterFree;
  });
  lib->ChannelPlay(h, false);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(lib->StreamFree(h));
  // Set after StreamFree returns. Set earlier, it would also count callbacks that may still run
  // while the free is in progress.
  freed = true;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(afterFree.load(), 0);
  // A freed handle is refused with a handle error, and a position query on it gives the error
  // value.
  EXPECT_FALSE(lib->StreamFree(h));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorHandle);
  EXPECT_EQ(lib->StreamGetFilePosition(h, kFilePosBuffer), kFilePosError);
  const StreamHandle next = open("/busy2", mp3Script());
  // A new number for the next stream keeps a stale handle from reaching it.
  EXPECT_NE(next, h);
}

TEST_F(StreamBehaviour, FreeIsPromptWhileTheNetworkBlocks) {
  server.route("/stuck", [](Conn& c) {
    StreamScript s = mp3Script();
    s.totalBytes = 30000;
    audiotest::playScript(c, s);
    // Leaves the download waiting for data, so StreamFree has to break off that wait instead of
    // sitting it out.
    c.pause(60s);  // connection open, nothing more comes
  });
  const StreamHandle h = lib->StreamCreateURL(server.url("/stuck"), 0, kProgramFlags, nullptr);
  ASSERT_NE(h, 0u);
  lib->ChannelPlay(h, false);
  std::this_thread::sleep_for(300ms);
  // The clock covers the free alone, not the open or the pause before it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(lib->StreamFree(h));
  // Only a hang guard here; audio_bench prints the real figure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(StreamBehaviour, ClosingTheOutputWhileAnotherThreadConnectsFailsThatOpen) {
  // Accepts the connection but sends no answer for 30 seconds, so the open is still waiting when
  // the library is freed.
  server.route("/silent", [](Conn& c) { c.pause(30s); });
  // Starts at a value the test does not expect, as does the error code, so the checks prove that
  // the opening thread stored its results.
  std::atomic<StreamHandle> result{1};
  std::atomic<int> code{-100};
  std::thread opener([&] {
    result = lib->StreamCreateURL(server.url("/silent"), 0, kProgramFlags, nullptr);
    code = lib->ErrorGetCode();
  });
  // Gives the other thread time to get into the connect before the library is closed.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(lib->Free());
  // The result and the code are complete once the thread has been joined; a hang here would also
  // break the time limit below.
  opener.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(result.load(), 0u);
  EXPECT_EQ(code.load(), kErrorInit);
  // Brings the library up again, so that TearDown has an open one to free.
  ASSERT_TRUE(lib->Init(0, 44100, 0));
}

TEST_F(StreamBehaviour, FreeingTheOutputFreesEveryStream) {
  const StreamHandle a = open("/a", mp3Script());
  const StreamHandle b = open("/b", mp3Script());
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // One stream plays and the other was never started; freeing the library has to end both.
  lib->ChannelPlay(a, false);
  ASSERT_TRUE(lib->Free());
  EXPECT_EQ(lib->StreamGetFilePosition(a, kFilePosEnd), kFilePosError);
  EXPECT_EQ(lib->StreamGetFilePosition(b, kFilePosEnd), kFilePosError);
  ASSERT_TRUE(lib->Init(0, 44100, 0));
}

TEST_F(StreamBehaviour, StreamPlaysOutAfterItsDownloadEndsThenFreesItself) {
  auto script = mp3Script();
  script.totalBytes = 24000;  // 1.5 s
  const StreamHandle h = open("/playout", script);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  ASSERT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosConnected) == 0; }));
  // A valid position shows that the handle is still alive: the download is over, but buffered
  // audio remains to be played.
  EXPECT_NE(lib->StreamGetFilePosition(h, kFilePosEnd), kFilePosError) << "freed before playing out";
  // The handle failing is the sign that the stream has freed itself.
  EXPECT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosEnd) == kFilePosError; }));
}

TEST_F(StreamBehaviour, WithoutAutoFreeAPlayedOutStreamStaysUntilFreed) {
  auto script = mp3Script();
  script.totalBytes = 8000;  // half a second
  server.route("/keep", [script](Conn& c) { audiotest::playScript(c, script); });
  // Opened without the helper, whose flags include kStreamAutoFree.
  const StreamHandle h = lib->StreamCreateURL(server.url("/keep"), 0, kStreamStatus | kStreamBlock, nullptr);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(lib->StreamGetFilePosition(h, kFilePosConnected), 0u);
  // Succeeds only if the handle is still valid, well after its half second of audio has run out.
  EXPECT_TRUE(lib->StreamFree(h));
}

TEST_F(StreamBehaviour, SilentServerEndsTheDownloadAfterTheStallTimeOut) {
  ASSERT_TRUE(lib->SetConfig(kConfigNetReadTimeout, 1500));
  server.route("/freeze", [](Conn& c) {
    StreamScript s = mp3Script();
    s.totalBytes = 20000;
    audiotest::playScript(c, s);
    c.pause(60s);
  });
  const StreamHandle h = lib->StreamCreateURL(server.url("/freeze"), 0, kProgramFlags, nullptr);
  ASSERT_NE(h, 0u);
  std::atomic<int> ended{0};
  lib->ChannelSetSync(h, kSyncDownload, 0, [&](SyncHandle, StreamHandle, std::uint32_t) { ++ended; });
  const auto start = std::chrono::steady_clock::now();
  // The 20 s limit leaves room for the data and the 1.5 s stall, and is far below the server's 60
  // s pause, so the server closing the connection cannot be what ends the download.
  ASSERT_TRUE(waitFor([&] { return ended.load() == 1; }, 20s));
  // Not before the set limit: the stream played and then stayed silent that long.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(StreamBehaviour, FreeingAStreamFromItsOwnCallbackDoesNotDeadlock) {
  auto script = mp3Script();
  script.totalBytes = 20000;
  const StreamHandle h = open("/self", script);
  ASSERT_NE(h, 0u);
  std::atomic<bool> freedInside{false};
  lib->ChannelSetSync(h, kSyncDownload, 0, [&](SyncHandle, StreamHandle channel, std::uint32_t) {
    // StreamFree cannot wait here for running callbacks to finish, since it is called from one.
    // The flag is stored after it returns, so a deadlock shows up as the wait below timing out.
    freedInside = lib->StreamFree(channel);
  });
  EXPECT_TRUE(waitFor([&] { return freedInside.load(); }));
  EXPECT_EQ(lib->StreamGetFilePosition(h, kFilePosEnd), kFilePosError);
}

}  // namespace
