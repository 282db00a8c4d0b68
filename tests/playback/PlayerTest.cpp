/*
 * Drives the player against a fake audio library and a recording status channel, so connecting,
 * pre-buffering, stalling, switching and stopping run without a network or sound. Most tests set
 * the fake's next stream, start the worker, wait for its running marker to drop and then check the
 * recorded messages, library calls and stream handles. Tests that need something to happen
 * mid-attempt hook the channel or the library, whose callbacks run while the worker is inside that
 * call, or change the level from a feeder thread. The generation number in each message ties it to
 * one attempt and shows which messages are stale. The last groups check title and header parsing
 * and the output's start sequence with no worker at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "FakeAudioLibrary.h"
#include "TestSupport.h"
#include "platform/DetachedThread.h"
#include "playback/AudioOutput.h"
#include "playback/Player.h"
#include "playback/StreamTexts.h"

using namespace playback;
using testing::ElementsAre;
using testsupport::FakeAudioLibrary;

namespace {

// Records what the player says; lets a test react to a message while the worker waits for it.
class RecordingChannel : public StatusChannel {
 public:
  // `posted` tells the two delivery ways apart: false for a message the sender waited on, true for
  // one that was only queued.
  struct Entry {
    StatusMessage message;
    bool posted;
  };
  // Called without a lock on the sending thread, so set it before the worker starts.
  std::function<void(const StatusMessage&)> onSend;

  // The hook runs first and the message is recorded after it returns. It runs outside the mutex,
  // so a hook may itself read entries() or codes() without deadlocking; it will not find the
  // current message there yet.
  void sendAndWait(const StatusMessage& message) override {
    if (onSend) onSend(message);
    add({message, false});
  }
  void post(const StatusMessage& message) override { add({message, true}); }

  // Returns a copy made under the lock, so a test can walk it while the worker or a callback is
  // still adding messages.
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<int> codes() {
    std::vector<int> result;
    for (const auto& e : entries()) result.push_back(e.message.code);
    return result;
  }

 private:
  void add(Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Holds the fake library, the channel and the player for one test. The player is built from the
// other two, and members are initialised in declaration order, so it must stay declared after
// them.
class PlayerTest : public testing::Test {
 protected:
  std::shared_ptr<FakeAudioLibrary> audio = std::make_shared<FakeAudioLibrary>();
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  Player player{audio, channel};

  // The player runs with the output open, as in the program.
  PlayerTest() {
    audio->Init(0, 44100, 0);
    // Drops the record of Init, so that a test comparing the whole call list sees only what the
    // worker did.
    audio->clearCalls();
  }

  // Polls the running marker and gives up after ten seconds, so a worker that hangs fails the test
  // instead of blocking the run.
  bool workerEnds() {
    return testsupport::waitFor([&] { return !player.workerRunning(); }, std::chrono::seconds(10),
                                std::chrono::milliseconds(2));
  }

  // The fatal check leaves only this helper when it fails; the calling test still goes on to its
  // own checks.
  void runWorker(const std::string& url = "http://radio/stream") {
    player.startWorker(url);
    ASSERT_TRUE(workerEnds()) << "worker did not end";
  }
};

TEST_F(PlayerTest, WorkerConnectsBuffersReportsAndPlaysInOrder) {
  // The explicit lengths are needed because the blocks contain NUL separators: a string built from
  // the bare literal would stop after "ICY 200 OK". Here 10 + 1 + 18 + 1 + 10 + 2 gives 42. Change
  // the number together with the text.
  audio->nextStream.tags[kTagIcy] = std::string("ICY 200 OK\0icy-name:Radio One\0icy-br:128\0\0", 42);
  audio->nextStream.tags[kTagHttp] = std::string("HTTP/1.0 200 OK\0icy-name:Other\0\0", 32);
  audio->nextStream.tags[kTagMeta] = "StreamTitle='Artist - Song';StreamUrl='';";
  runWorker("http://radio/stream");

  EXPECT_THAT(channel->codes(),
              ElementsAre(PLAYER_CONNECTING, PLAYER_BUFFERING, PLAYER_BUFFERED, PLAYER_STATION_NAME,
                          PLAYER_BITRATE, PLAYER_TITLE, PLAYER_STARTED));
  const auto entries = channel->entries();
  // The stream is full at the first look, so a single level of 100 is reported and the loop ends.
  EXPECT_EQ(entries[1].message.value, 100);
  EXPECT_EQ(entries[3].message.text, "Radio One") << "the ICY block wins over the HTTP block";
  EXPECT_EQ(entries[4].message.text, "128 КБит/с");
  EXPECT_EQ(entries[5].message.text, "Artist - Song");
  for (const auto& e : entries) EXPECT_FALSE(e.posted);

  // The previous stream is freed first, here handle 0 because there was none. Both callbacks are
  // registered before playback starts, so a title change or a lost download cannot slip by between
  // the two.
  EXPECT_THAT(audio->calls(), ElementsAre("StreamFree 0", "StreamCreateURL http://radio/stream 9699328",
                                          "ChannelSetSync 4", "ChannelSetSync 7", "ChannelPlay no-restart"));
  EXPECT_EQ(player.stream(), audio->lastStream());
}

// The failed attempt must end with the library's own code as the message value, no recorded stream
// and the worker's marker cleared; otherwise the next start would find a worker that is gone.
TEST_F(PlayerTest, FailedOpenReportsTheCallersErrorCodeAndClearsTheMarker) {
  audio->createSucceeds = false;
  audio->createError = kErrorTimeout;
  runWorker();
  ASSERT_THAT(channel->codes(), ElementsAre(PLAYER_CONNECTING, PLAYER_CONNECT_FAILED));
  EXPECT_EQ(channel->entries()[1].message.value, kErrorTimeout);
  EXPECT_EQ(player.stream(), 0u);
  EXPECT_FALSE(player.workerRunning());
}

struct PrebufferCase {
  const char* name;
  std::uint64_t end;
  std::vector<std::uint64_t> fills;  // the buffer after each message; the last one stays
  std::uint64_t connectedAfter;      // 0: the download ends after the first pass
  // The levels expected in the buffering messages, in order; fills past the end of the loop do not
  // appear.
  std::vector<std::int32_t> percents;
};

class Prebuffer : public PlayerTest, public testing::WithParamInterface<PrebufferCase> {};

// Each buffering message moves the fake's buffer to the next fill before the worker reads it
// again, so the fills map one to one onto the reported levels and no timing is involved.
TEST_P(Prebuffer, LoopEndsAboveThreeQuartersOrWhenTheDownloadEnds) {
  const PrebufferCase& c = GetParam();
  audio->nextStream.end = c.end;
  audio->nextStream.buffered = c.fills.front();
  // Starts at 1 because the first fill is already in the stream when it opens.
  size_t next = 1;
  channel->onSend = [&](const StatusMessage& m) {
    // The connecting message comes before the stream is created, so the handler must not look one
    // up until buffering has begun.
    if (m.code != PLAYER_BUFFERING) return;
    auto* s = audio->stream(audio->lastStream());
    if (next < c.fills.size()) s->buffered = c.fills[next++];
    if (c.connectedAfter == 0) s->connected = 0;
  };
  runWorker();
  std::vector<std::int32_t> percents;
  bool buffered = false;
  for (const auto& e : channel->entries()) {
    if (e.message.code == PLAYER_BUFFERING) percents.push_back(e.message.value);
    if (e.message.code == PLAYER_BUFFERED) buffered = true;
  }
  EXPECT_EQ(percents, c.percents);
  EXPECT_TRUE(buffered) << "buffered is sent whichever way the loop ends";
  EXPECT_EQ(channel->codes().back(), PLAYER_STARTED);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, Prebuffer,
    testing::Values(PrebufferCase{"seventy_five_continues", 100, {50, 75, 76}, 1, {50, 75, 76}},
                    PrebufferCase{"rounds_toward_zero", 1000, {759, 760, 761}, 1, {75, 76}},
                    PrebufferCase{"download_ended", 100, {10}, 0, {10}},
                    PrebufferCase{"end_zero_is_zero_percent", 0, {5}, 0, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever size the library reports for its buffer (a shallow start size, a deep one, odd ones), the
// levels climb in order and the loop stops at the first one above three quarters.
class PrebufferAnySize : public PlayerTest, public testing::WithParamInterface<std::uint64_t> {};

TEST_P(PrebufferAnySize, LevelsClimbInOrderUpToTheFirstAboveThreeQuarters) {
  const std::uint64_t end = GetParam();
  // A 23rd of the buffer is a little over four percent, so each step shows as a new whole
  // percentage. For 16000 the step is 695 and the levels run 0, 4, 8 and so on to 73, then 78,
  // where the loop stops. The lower bound of 1 keeps tiny buffers moving: a size of 3 gives 0, 33,
  // 66, 100.
  const std::uint64_t step = std::max<std::uint64_t>(1, end / 23);
  audio->nextStream.end = end;
  audio->nextStream.buffered = 0;
  channel->onSend = [&](const StatusMessage& m) {
    if (m.code != PLAYER_BUFFERING) return;
    auto* s = audio->stream(audio->lastStream());
    s->buffered = std::min(end, s->buffered + step);
  };
  runWorker();
  std::vector<std::int32_t> percents;
  for (const auto& e : channel->entries()) {
    if (e.message.code == PLAYER_BUFFERING) percents.push_back(e.message.value);
  }
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_GT(percents.back(), 75);
  EXPECT_LE(percents.back(), 100);
  for (std::size_t i = 1; i < percents.size(); ++i) {
    EXPECT_LT(percents[i - 1], percents[i]) << "level " << i << " of " << testing::PrintToString(percents);
    // The last level is left out, since it is the one that has to be above 75; an earlier one
    // above it would mean the loop missed its exit.
    if (i + 1 < percents.size()) {
      EXPECT_LE(percents[i], 75) << "the loop went on past " << percents[i];
    }
  }
  EXPECT_THAT(channel->codes(), testing::Contains(PLAYER_BUFFERED));
  EXPECT_EQ(channel->codes().back(), PLAYER_STARTED);
}

// The smallest sizes jump by large percentages, while the largest would wrap if the level were
// multiplied by 100 in 32 bits.
INSTANTIATE_TEST_SUITE_P(Sizes, PrebufferAnySize,
                         testing::Values(1, 3, 16000, 32768, 80000, 160000, 400000, 0xFFFFFFFEu));

// Without a usable end position no percentage can be worked out, so no buffering message is sent,
// yet the attempt still reports buffered and starts.
TEST_F(PlayerTest, UnreadableEndSkipsBufferingButStillStarts) {
  audio->nextStream.end = kFilePosError;
  runWorker();
  EXPECT_THAT(channel->codes(), ElementsAre(PLAYER_CONNECTING, PLAYER_BUFFERED, PLAYER_STARTED));
}

// Notes each read of a stream's buffer level and when it came, on the reading thread.
class LevelReads : public FakeAudioLibrary {
 public:
  struct Read {
    std::uint64_t buffered;
    std::chrono::steady_clock::time_point at;
  };

  // Only buffer level queries are noted, not those for the end or the connection state. The answer
  // is taken before the lock, so this mutex is not held while the base class does its work.
  std::uint64_t StreamGetFilePosition(StreamHandle stream, std::uint32_t mode) override {
    const std::uint64_t answer = FakeAudioLibrary::StreamGetFilePosition(stream, mode);
    if (mode == kFilePosBuffer) {
      std::lock_guard lock(readsMutex_);
      reads_.push_back({answer, std::chrono::steady_clock::now()});
    }
    return answer;
  }
  std::vector<Read> reads() const {
    std::lock_guard lock(readsMutex_);
    return reads_;
  }

 private:
  mutable std::mutex readsMutex_;
  std::vector<Read> reads_;
};

// While the level stands still the worker looks again only after a pause: a worker that asked again
// at once would read it thousands of times a second. Counted in reads, not in time taken: a busy
// machine makes the pauses longer, never shorter.
TEST(PrebufferWait, WaitingForTheDownloadDoesNotSpin) {
  auto audio = std::make_shared<LevelReads>();
  auto channel = std::make_shared<RecordingChannel>();
  Player player{audio, channel};
  audio->Init(0, 44100, 0);
  audio->nextStream.end = 100;
  audio->nextStream.buffered = 10;
  // Waiting for the first read makes sure a stream exists to be fed. The level then stands at 10
  // for 300 ms before it jumps to 90, which is above three quarters and lets the worker finish.
  std::thread feeder([&] {
    testsupport::waitFor([&] { return !audio->reads().empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    audio->setBuffered(audio->lastStream(), 90);
  });
  player.startWorker("http://radio/stream");
  const bool ended = testsupport::waitFor([&] { return !player.workerRunning(); });
  // Joined before the fatal check, because returning from the test with a joinable std::thread
  // would terminate the whole program.
  feeder.join();
  ASSERT_TRUE(ended) << "the worker did not end";

  // The levels 10 and 90 give one message each; the repeated reads of 10 in between must stay
  // silent.
  int buffering = 0;
  for (int code : channel->codes()) buffering += code == PLAYER_BUFFERING;
  EXPECT_EQ(buffering, 2) << "one message per new level";

  std::vector<LevelReads::Read> still;
  for (const LevelReads::Read& read : audio->reads()) {
    if (read.buffered == 10) still.push_back(read);
  }
  ASSERT_GE(still.size(), 2u);
  // The span from first to last read of the unchanged level sets the allowance, and the extra 1
  // counts the read at its start. With a pause of 50 ms, for example, 300 ms would allow 1 + 3 *
  // 300 / 50 = 19 reads, where a regular worker makes about 7.
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(still.back().at - still.front().at);
  // One read per kPrebufferPollMs; the bound allows three times as many.
  const auto allowed = 1 + 3 * waited.count() / Player::kPrebufferPollMs;
  EXPECT_LE(static_cast<long long>(still.size()), allowed)
      << still.size() << " reads of the same level in " << waited.count() << " ms";
}

// A pre-buffer that stops rising ends as a lost connection once the stall limit has passed, however
// often a byte still comes; one that keeps rising, however slowly, goes on to play.
struct StallCase {
  const char* name;
  std::uint64_t step;  // bytes that arrive every 20 ms, into a buffer of 100000
  bool plays;
};

class PrebufferStall : public PlayerTest, public testing::WithParamInterface<StallCase> {};

// One percent of this buffer is 1000 bytes. A step of 20 brings about 1000 bytes a second, one
// percent, and must still count as stalled. A step of 400 needs 165 steps to get from 10000 to
// 76000, over 3.3 seconds, and must play: the limit applies to a level that fails to rise, not to
// the whole pre-buffering time.
TEST_P(PrebufferStall, EndsAsALostConnectionUnlessTheLevelRises) {
  const StallCase& c = GetParam();
  const auto limit = std::chrono::milliseconds(1000);
  player.setPrebufferStallLimit(limit);
  audio->nextStream.end = 100000;
  audio->nextStream.buffered = 10000;
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    std::uint64_t buffered = 10000;
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const StreamHandle h = audio->lastStream();
      // The feeder may run before the worker has opened anything; until then there is no stream to
      // fill and its own count stays at the starting level.
      if (h == 0) continue;
      buffered = std::min<std::uint64_t>(100000, buffered + c.step);
      audio->setBuffered(h, buffered);
    }
  });
  const auto began = std::chrono::steady_clock::now();
  runWorker();
  const auto took = std::chrono::steady_clock::now() - began;
  // The feeder is stopped and joined before any check can return from the test, and it uses locals
  // of this function by reference.
  stop = true;
  feeder.join();

  const auto codes = channel->codes();
  if (c.plays) {
    EXPECT_EQ(codes.back(), PLAYER_STARTED) << testing::PrintToString(codes);
    return;
  }
  EXPECT_EQ(codes.back(), PLAYER_CONNECTION_LOST) << testing::PrintToString(codes);
  EXPECT_THAT(codes, testing::Not(testing::Contains(PLAYER_BUFFERED)));
  // The lower bound catches an attempt given up too early; the upper one leaves four seconds of
  // slack for a busy machine.
  EXPECT_GE(took, limit) << "ended before the stall limit";
  EXPECT_LT(took, limit + std::chrono::seconds(4)) << "held well past the stall limit";
  EXPECT_TRUE(audio->stream(audio->lastStream())->freed) << "the stalled stream is freed";
  EXPECT_EQ(player.stream(), 0u);
  // Giving up on a stall frees the stream but keeps the generation, so the lost connection message
  // still counts as current.
  for (const auto& e : channel->entries()) EXPECT_EQ(e.message.generation, player.generation());
}

INSTANTIATE_TEST_SUITE_P(Levels, PrebufferStall,
                         testing::Values(StallCase{"nothing_arrives", 0, false},
                                         StallCase{"a_byte_now_and_then", 1, false},
                                         StallCase{"a_percent_a_second", 20, false},
                                         StallCase{"slow_but_rising", 400, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, CallbacksPostWithTheirGeneration) {
  audio->nextStream.tags[kTagMeta] = "StreamTitle='One';";
  runWorker();
  const StreamHandle stream = player.stream();
  // The tag changes after the attempt is over, so "Two" can only come from the callback reading
  // the tags again when the sync fires. The syncs fire in this order to make the title the last
  // entry but one.
  audio->stream(stream)->tags[kTagMeta] = "StreamTitle='Two';";
  audio->fireSync(stream, kSyncMeta);
  audio->fireSync(stream, kSyncDownload);
  auto entries = channel->entries();
  ASSERT_GE(entries.size(), 2u);
  const auto& title = entries[entries.size() - 2];
  const auto& lost = entries.back();
  EXPECT_TRUE(title.posted);
  EXPECT_EQ(title.message.code, PLAYER_TITLE);
  EXPECT_EQ(title.message.text, "Two");
  EXPECT_EQ(title.message.generation, player.generation());
  EXPECT_TRUE(lost.posted);
  EXPECT_EQ(lost.message.code, PLAYER_CONNECTION_LOST);
  EXPECT_EQ(lost.message.generation, player.generation());
}

TEST_F(PlayerTest, StopFreesAndLossOnlyForgets) {
  runWorker();
  const StreamHandle first = player.stream();
  const std::uint64_t playing = player.generation();
  // Forgetting clears the handle and raises the generation without freeing. With no handle
  // recorded, the next attempt does not cut off the lost stream either, whereas freeStream() below
  // does free its stream.
  player.forgetStream();
  EXPECT_EQ(player.stream(), 0u);
  EXPECT_GT(player.generation(), playing) << "what the lost stream still says is stale";
  EXPECT_FALSE(audio->stream(first)->freed) << "a lost stream plays out and frees itself";
  runWorker();
  const StreamHandle second = player.stream();
  const std::uint64_t replaying = player.generation();
  player.freeStream();
  EXPECT_TRUE(audio->stream(second)->freed);
  EXPECT_GT(player.generation(), replaying) << "what the stopped stream still says is stale";
  EXPECT_EQ(player.stream(), 0u);
}

// The output closes under a connection attempt (a device change, a sound server gone): whatever the
// phase, the attempt must not report a start over silence. An open that fails says so with the
// library's code; a stream that vanished after it opened is a lost connection, which the window
// retries.
struct VanishCase {
  const char* name;
  bool holdOpen;            // the open waits, as over a slow network
  int closeOnSend;          // the output closes while the window handles this message (-1: never)
  const char* closeAtCall;  // or when the worker makes this library call
  std::vector<int> tail;    // the last messages of the attempt
};

class OutputClosesUnderTheAttempt : public PlayerTest, public testing::WithParamInterface<VanishCase> {};

TEST_P(OutputClosesUnderTheAttempt, EndsInAFailureOrALostConnectionNeverAStart) {
  const VanishCase& c = GetParam();
  audio->holdOpens = c.holdOpen;
  audio->nextStream.buffered = 10;  // pre-buffering goes on until the test lets it fill
  std::atomic<bool> closed{false};
  channel->onSend = [&](const StatusMessage& m) {
    // The exchange makes sure the output is closed once, however often the chosen message or call
    // comes.
    if (m.code == c.closeOnSend && !closed.exchange(true)) audio->Free();
    // The row that closes the output during the open does not release it here, so it is the
    // closing that ends the held open.
    if (m.code == PLAYER_CONNECTING && c.closeOnSend != PLAYER_CONNECTING) audio->releaseOpens();
    // Rows that close the output later need the buffer to fill first, or they would never get past
    // pre-buffering.
    if (m.code == PLAYER_BUFFERING && c.closeOnSend != PLAYER_BUFFERING) {
      audio->stream(audio->lastStream())->buffered = 90000;
    }
  };
  audio->onCall = [&](const std::string& call) {
    // The null test must come first: comparing a std::string with a null pointer is undefined, and
    // rows that close on a message have no call name.
    if (c.closeAtCall && call == c.closeAtCall && !closed.exchange(true)) audio->Free();
  };
  runWorker();
  // The hook refers to locals of this test, while the library belongs to the fixture and outlives
  // them, so it is removed before they go.
  audio->onCall = nullptr;

  const auto entries = channel->entries();
  const auto codes = channel->codes();
  // Guards the next check, which steps back from the end by the length of the tail.
  ASSERT_GE(codes.size(), c.tail.size());
  EXPECT_EQ(std::vector<int>(codes.end() - static_cast<std::ptrdiff_t>(c.tail.size()), codes.end()), c.tail)
      << testing::PrintToString(codes);
  EXPECT_THAT(codes, testing::Not(testing::Contains(PLAYER_STARTED)));
  if (c.tail.back() == PLAYER_CONNECT_FAILED) {
    EXPECT_EQ(entries.back().message.value, kErrorInit) << "the library's own reason";
  }
  for (const auto& e : entries) {
    EXPECT_FALSE(e.posted) << "code " << e.message.code;
    EXPECT_EQ(e.message.generation, player.generation()) << "the window must take the attempt's messages";
  }
  EXPECT_EQ(player.stream(), 0u) << "no vanished stream stays recorded";
  EXPECT_FALSE(player.workerRunning());
}

// Before a stream exists the outcome is a failed connection; from pre-buffering on it is a lost
// one. The last three rows close the output at successive library calls after the buffer has
// filled, so each step up to playback has to notice.
INSTANTIATE_TEST_SUITE_P(
    Phases, OutputClosesUnderTheAttempt,
    testing::Values(
        VanishCase{"opening", true, PLAYER_CONNECTING, nullptr, {PLAYER_CONNECTING, PLAYER_CONNECT_FAILED}},
        VanishCase{
            "prebuffering", false, PLAYER_BUFFERING, nullptr, {PLAYER_BUFFERING, PLAYER_CONNECTION_LOST}},
        VanishCase{"metadata_sync", false, -1, "ChannelSetSync 4", {PLAYER_BUFFERED, PLAYER_CONNECTION_LOST}},
        VanishCase{"download_sync", false, -1, "ChannelSetSync 7", {PLAYER_BUFFERED, PLAYER_CONNECTION_LOST}},
        VanishCase{"play", false, -1, "ChannelPlay no-restart", {PLAYER_BUFFERED, PLAYER_CONNECTION_LOST}}),
    [](const auto& info) { return std::string(info.param.name); });

// A new address while an attempt runs: the running one is abandoned in whatever phase it is, and the
// same worker connects the new address once it has wound down. Nothing the abandoned attempt says
// afterwards carries the number the window listens to.
struct SwitchCase {
  const char* name;
  bool holdOpen;  // abandoned while opening; otherwise while pre-buffering
};

class SwitchWhileConnecting : public PlayerTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchWhileConnecting, AbandonsTheAttemptAndConnectsTheNewAddress) {
  const SwitchCase& c = GetParam();
  audio->holdOpens = c.holdOpen;
  audio->nextStream.buffered = 10;  // never fills: only the switch ends this attempt
  // Releases the held open only when the player asks for an abort, so the opening row gets no
  // further unless the player really makes that call.
  audio->onCall = [&](const std::string& call) {
    if (call == "StreamAbortOpen") audio->releaseOpens();
  };
  player.startWorker("http://radio/one");
  const std::uint64_t first = player.generation();
  // Makes sure the switch lands in the phase the row names: one open waiting, or a first buffering
  // message recorded.
  auto reached = [&] {
    if (c.holdOpen) return audio->opensWaiting() == 1;
    for (int code : channel->codes()) {
      if (code == PLAYER_BUFFERING) return true;
    }
    return false;
  };
  ASSERT_TRUE(testsupport::waitFor(reached, std::chrono::seconds(10)))
      << "the first attempt did not get going";
  const StreamHandle firstStream = c.holdOpen ? 0 : player.stream();
  // Set before the second start, so the new stream opens full and reports a single buffering
  // level. The first stream, where there is one, was already created with its low level.
  audio->nextStream.buffered = audio->nextStream.end;
  player.startWorker("http://radio/two");
  ASSERT_TRUE(player.workerRunning()) << "one worker all along: the marker never drops in between";
  const std::uint64_t second = player.generation();
  EXPECT_NE(second, first);
  ASSERT_TRUE(workerEnds()) << "worker did not end";
  audio->onCall = nullptr;

  const auto calls = audio->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StreamAbortOpen"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StreamCreateURL http://radio/two 9699328"), calls.end());
  if (firstStream != 0) {
    EXPECT_TRUE(audio->stream(firstStream)->freed) << "the abandoned stream is freed";
  }
  EXPECT_NE(player.stream(), 0u);
  EXPECT_NE(player.stream(), firstStream);
  EXPECT_TRUE(audio->stream(player.stream())->playing);

  std::vector<int> current;
  // Sorts the messages by attempt. The abandoned one may have said that it was connecting or
  // buffering, but a failure or a start from it would mislead the user about the new address.
  for (const auto& e : channel->entries()) {
    if (e.message.generation == second) {
      current.push_back(e.message.code);
    } else {
      EXPECT_EQ(e.message.generation, first);
      EXPECT_NE(e.message.code, PLAYER_CONNECT_FAILED) << "an abandoned open is not a failure to show";
      EXPECT_NE(e.message.code, PLAYER_STARTED);
    }
  }
  EXPECT_THAT(current, ElementsAre(PLAYER_CONNECTING, PLAYER_BUFFERING, PLAYER_BUFFERED, PLAYER_STARTED));
}

INSTANTIATE_TEST_SUITE_P(Phases, SwitchWhileConnecting,
                         testing::Values(SwitchCase{"opening", true}, SwitchCase{"prebuffering", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Abandoning frees the stream and clears the handle before it returns, which is checked while the
// worker may still be winding down. It also raises the generation, so even messages sent before it
// no longer match the player's number.
TEST_F(PlayerTest, AbandonedAttemptWindsDownQuietly) {
  EXPECT_FALSE(player.abandonAttempt()) << "no worker, nothing to abandon";
  audio->nextStream.buffered = 10;
  player.startWorker("http://radio/one");
  while (audio->lastStream() == 0 || player.stream() == 0) std::this_thread::yield();
  const StreamHandle stream = player.stream();
  EXPECT_TRUE(player.abandonAttempt());
  EXPECT_EQ(player.stream(), 0u);
  EXPECT_TRUE(audio->stream(stream)->freed);
  ASSERT_TRUE(workerEnds()) << "worker did not end";
  for (const auto& e : channel->entries()) EXPECT_NE(e.message.generation, player.generation());
  const auto calls = audio->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ChannelPlay no-restart"), 0);
}

TEST(PlayerThreads, AWorkerThatCannotStartLeavesNothingMarked) {
  auto audio = std::make_shared<FakeAudioLibrary>();
  audio->Init(0, 44100, 0);
  auto channel = std::make_shared<RecordingChannel>();
  bool refuse = true;
  // The third argument replaces the way the worker's thread is started. It reads `refuse` by
  // reference, so the same player can first fail and then succeed.
  Player player(audio, channel, [&](std::function<void()> work) {
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    platform::startDetachedThread(std::move(work));
  });
  // The exception reaches the caller and the running marker must be taken back. If it stayed set,
  // the next start would leave its address to a worker that does not exist.
  EXPECT_THROW(player.startWorker("http://radio/one"), std::system_error);
  EXPECT_FALSE(player.workerRunning());

  refuse = false;
  player.startWorker("http://radio/one");
  ASSERT_TRUE(testsupport::waitFor([&] { return !player.workerRunning(); })) << "worker did not end";
  EXPECT_EQ(channel->codes().back(), PLAYER_STARTED);
  EXPECT_NE(player.stream(), 0u);
}

struct TitleCase {
  std::string meta;
  // No value means the key is absent; an empty string means the station sent an empty title.
  std::optional<std::string> title;
};

class StreamTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(StreamTitle, IsTheQuotedTextAfterTheKey) {
  EXPECT_EQ(readStreamTitle(GetParam().meta), GetParam().title);
}

// Semicolons and apostrophes inside the quotes belong to the title, so neither "Rock; Roll" nor
// "O'Neil - Don't" may be cut at the first one. Text without its closing quote is taken to the
// end, an unquoted value stops at the semicolon, and the key must match in case.
INSTANTIATE_TEST_SUITE_P(
    Metadata, StreamTitle,
    testing::Values(TitleCase{"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
                    TitleCase{"StreamTitle='';", ""}, TitleCase{"StreamTitle='Rock; Roll';", "Rock; Roll"},
                    TitleCase{"StreamTitle='A;B';", "A;B"},
                    TitleCase{"StreamUrl='';StreamTitle='Song';", "Song"},
                    TitleCase{"StreamTitle='Song'", "Song"},
                    TitleCase{"StreamTitle='O'Neil - Don't';", "O'Neil - Don't"},
                    TitleCase{"StreamTitle='cut off", "cut off"}, TitleCase{"StreamTitle=Bare;", "Bare"},
                    TitleCase{"StreamUrl='';", std::nullopt}, TitleCase{"", std::nullopt},
                    TitleCase{"streamtitle='x';", std::nullopt}));

struct HeaderCase {
  std::string line;
  int code;  // -1: no message
  std::string text;
};

class HeaderLines : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLines, MatchExactPrefixes) {
  const HeaderCase& c = GetParam();
  // Built piece by piece so that the NULs are kept: a status line, the line under test, then an
  // empty line that ends the block.
  std::string block = "HTTP/1.0 200 OK";
  block.push_back('\0');
  block += c.line;
  block.push_back('\0');
  block.push_back('\0');
  const auto messages = headerMessages(block);
  if (c.code < 0) {
    EXPECT_TRUE(messages.empty());
    return;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].code, c.code);
  EXPECT_EQ(messages[0].text, c.text);
}

// The prefix must match exactly, in case and without a blank before the colon. What follows is
// passed on unchanged, so a leading blank stays, and an empty bit rate still gives a message with
// just the unit.
INSTANTIATE_TEST_SUITE_P(Block, HeaderLines,
                         testing::Values(HeaderCase{"icy-name:Radio One", PLAYER_STATION_NAME, "Radio One"},
                                         HeaderCase{"icy-name: Radio One", PLAYER_STATION_NAME, " Radio One"},
                                         HeaderCase{"icy-name:", PLAYER_STATION_NAME, ""},
                                         HeaderCase{"ICY-NAME:Radio One", -1, ""},
                                         HeaderCase{"icy-name :Radio One", -1, ""},
                                         HeaderCase{"icy-br:128", PLAYER_BITRATE, "128 КБит/с"},
                                         HeaderCase{"icy-br:", PLAYER_BITRATE, " КБит/с"},
                                         HeaderCase{"icy-genre:Pop", -1, ""}));

// Repeated names are not merged: each gives its own message, in the order of the lines. The name
// after the empty line gives none.
TEST(HeaderBlock, EveryMatchingLineInOrderUpToTheEmptyLine) {
  const std::string block("icy-br:64\0icy-name:A\0icy-name:B\0\0icy-name:after\0", 45);
  const auto messages = headerMessages(block);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "64 КБит/с");
  EXPECT_EQ(messages[1].text, "A");
  EXPECT_EQ(messages[2].text, "B");
}

// Only the upper 16 bits of the version count: 0x0204FFFF passes, while 0x0203 and 0x0205 in those
// bits are refused before any device is opened. A stored device of 0 opens as -1, and other
// numbers go through unchanged. Settings are made only after Init has succeeded, so the failing
// row stops there.
TEST(AudioOutputStart, GatesOnVersionOpensAndConfiguresInOrder) {
  struct Case {
    std::uint32_t version;
    bool initOk;
    int stored;
    AudioOutput::StartResult result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0x02040000,
       true,
       0,
       AudioOutput::StartResult::kStarted,
       {"GetVersion", "Init -1 44100 0", "SetConfig 21 1", "SetConfig 15 0", "SetConfigPtr 17 null"}},
      {0x0204FFFF,
       true,
       2,
       AudioOutput::StartResult::kStarted,
       {"GetVersion", "Init 2 44100 0", "SetConfig 21 1", "SetConfig 15 0", "SetConfigPtr 17 null"}},
      {0x02040000,
       true,
       -1,
       AudioOutput::StartResult::kStarted,
       {"GetVersion", "Init -1 44100 0", "SetConfig 21 1", "SetConfig 15 0", "SetConfigPtr 17 null"}},
      {0x02030000, true, 0, AudioOutput::StartResult::kWrongVersion, {"GetVersion"}},
      {0x02050000, true, 0, AudioOutput::StartResult::kWrongVersion, {"GetVersion"}},
      {0x02040000, false, 7, AudioOutput::StartResult::kNoOutput, {"GetVersion", "Init 7 44100 0"}},
  };
  for (const Case& c : cases) {
    // A fresh library for each row keeps the recorded calls of one from running into the next.
    FakeAudioLibrary audio;
    audio.version = c.version;
    audio.initSucceeds = c.initOk;
    AudioOutput output(audio);
    EXPECT_EQ(output.start(c.stored), c.result);
    EXPECT_EQ(audio.calls(), c.calls);
  }
}

}  // namespace
