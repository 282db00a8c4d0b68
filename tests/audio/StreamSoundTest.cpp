// What reaches the sound card: the recorded output of SDL's disk driver carries the source's tone
// at the source's level, scaled by the output volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "TestSupport.h"
#include "ToneAnalysis.h"
#include "audio/Library.h"

using namespace playback;
using namespace std::chrono_literals;
using audiotest::ScopedEnv;
using audiotest::StreamScript;
using audiotest::TestServer;
using Conn = TestServer::Connection;

namespace {

constexpr double kRate = 44100;
// The fixtures' sine has amplitude 1/8; mono must reach both sides at that level. The stereo
// fixtures were upmixed by the ffmpeg CLI, which puts each side 3 dB down.
const double kMonoRms = 0.125 / std::sqrt(2.0);
const double kStereoRms = kMonoRms / std::sqrt(2.0);
// Judged: 0.4 s of sound, after 0.1 s for the decoder's start. A volume change reaches the recording
// within one output buffer (1024 frames); 0.1 s allows for that and for the file's write-behind.
constexpr std::size_t kJudge = 17640;
constexpr std::size_t kSettle = 4410;
constexpr std::size_t kLatency = 4410;

// Conditions that read the whole recording poll at kReadEvery: it grows by 352 KB a second.
constexpr auto kReadEvery = 100ms;

using testsupport::waitFor;

struct SoundCase {
  const char* name;
  const char* file;
  const char* contentType;
  double frequency;
  bool live;  // looped like a live station; else the file once, played to its end
  double rms;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class StreamSound : public ::testing::TestWithParam<SoundCase> {
 protected:
  testsupport::TempDir dir;
  ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv file{"SDL_DISKAUDIOFILE", (dir / "out.raw").string()};
  TestServer server;
};

TEST_P(StreamSound, ToneReachesTheOutputAtItsLevelAndVolumeScalesIt) {
  const SoundCase& c = GetParam();
  StreamScript script;
  script.audio = audiotest::fixture(c.file);
  script.contentType = c.contentType;
  script.metaint = c.live ? 8192 : 0;
  script.loop = c.live;
  if (!c.live) script.bytesPerSecond = 0;
  server.route("/s", [script](Conn& conn) { audiotest::playScript(conn, script); });

  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  lib->SetConfig(kConfigNetPrebuf, 0);
  // As the program has it: answers that are not plainly audio are looked at for a playlist first.
  lib->SetConfig(kConfigNetPlaylist, 1);
  const StreamHandle h =
      lib->StreamCreateURL(server.url("/s"), 0, kStreamStatus | kStreamBlock | kStreamAutoFree, nullptr);
  ASSERT_NE(h, 0u) << lib->ErrorGetCode();
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  const auto recording = dir / "out.raw";
  auto soundAfter = [&](std::size_t frame) {
    return audiotest::soundBetween(audiotest::readStereoFloat(recording), frame).size() / 2;
  };
  std::size_t mark = 0;
  if (c.live) {
    // Enough of the first level to judge by, then the change, marked where the recording stood.
    ASSERT_TRUE(waitFor([&] { return soundAfter(0) >= kSettle + kJudge; }, 30s, kReadEvery))
        << "no sound recorded";
    mark = audiotest::recordedFrames(recording);
    ASSERT_TRUE(lib->SetVolume(0.5f));
    ASSERT_TRUE(waitFor([&] { return soundAfter(mark + kLatency) >= kJudge; }, 30s, kReadEvery))
        << "no sound after the change";
  } else {
    // Plays to its end and frees itself.
    EXPECT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosEnd) == kFilePosError; }, 30s));
  }
  ASSERT_TRUE(lib->Free());

  const auto out = audiotest::readStereoFloat(recording);
  const auto before = audiotest::soundBetween(out, 0, c.live ? mark : SIZE_MAX);
  ASSERT_GE(before.size() / 2, kSettle + kJudge) << "not enough sound recorded";
  const auto first = audiotest::measureTone(before, kSettle, kJudge, kRate);
  EXPECT_NEAR(first.frequency, c.frequency, c.frequency * 0.03);
  EXPECT_NEAR(first.rms, c.rms, c.rms * 0.15);
  EXPECT_NEAR(first.rmsRight, c.rms, c.rms * 0.15);
  if (c.live) {
    const auto after = audiotest::soundBetween(out, mark + kLatency);
    ASSERT_GE(after.size() / 2, kJudge);
    const auto last = audiotest::measureTone(after, 0, kJudge, kRate);
    EXPECT_NEAR(last.rms / first.rms, 0.5, 0.05);
    EXPECT_NEAR(last.frequency, c.frequency, c.frequency * 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, StreamSound,
    ::testing::Values(
        SoundCase{"Mp3Mono", "tone440.mp3", "audio/mpeg", 440, true, kMonoRms},
        SoundCase{"AacStereo48kHz", "tone660.aac", "audio/aacp", 660, true, kStereoRms},
        SoundCase{"OggVorbisStereo", "tone550-first.ogg", "application/ogg", 550, false, kStereoRms},
        SoundCase{"OggOpusMono", "tone550.opus", "audio/ogg", 550, false, kMonoRms},
        SoundCase{"FlacMono22kHz", "tone550.flac", "audio/flac", 550, false, kMonoRms},
        // Mislabelled streams: the Content-Type is only a hint.
        SoundCase{"AacLabelledMpeg", "tone660.aac", "audio/mpeg", 660, true, kStereoRms},
        SoundCase{"Mp3LabelledAac", "tone440.mp3", "audio/aacp", 440, true, kMonoRms},
        SoundCase{"AacLabelledMp4", "tone660.aac", "audio/mp4", 660, true, kStereoRms},
        SoundCase{"OggLabelledMpeg", "tone550-first.ogg", "audio/mpeg", 550, false, kStereoRms},
        SoundCase{"FlacLabelledAac", "tone550.flac", "audio/aac", 550, false, kMonoRms},
        SoundCase{"Mp3LabelledOctetStream", "tone440.mp3", "application/octet-stream", 440, true, kMonoRms},
        SoundCase{"Mp3LabelledHtml", "tone440.mp3", "text/html; charset=utf-8", 440, true, kMonoRms}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that stops sending for a while, heard through the disk driver.
class StreamStall : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv file{"SDL_DISKAUDIOFILE", (dir / "out.raw").string()};
  TestServer server;
};

// Whether the last second of the recording is silent after something was heard: the player has run
// dry. Keeps its state between calls.
class RanDry {
 public:
  explicit RanDry(std::filesystem::path recording) : recording_(std::move(recording)) {}
  bool operator()() {
    constexpr std::streamoff kSecond = 44100 * 2 * sizeof(float);
    std::ifstream in(recording_, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size < kSecond) return false;
    std::vector<float> tail(44100 * 2);
    in.seekg(size - kSecond);
    in.read(reinterpret_cast<char*>(tail.data()), kSecond);
    const bool silent = std::all_of(tail.begin(), tail.end(), [](float v) { return std::fabs(v) < 1e-4f; });
    if (!silent) *heard_ = true;
    return silent && *heard_;
  }

 private:
  std::filesystem::path recording_;
  std::shared_ptr<bool> heard_ = std::make_shared<bool>(false);
};

TEST_F(StreamStall, PlaysSilenceOnceThenResumesWithoutStuttering) {
  StreamScript script;
  script.audio = audiotest::fixture("tone440.mp3");
  script.burstBytes = 8000;
  // 1.5 s in, the server stalls until the player has played all it holds and a second of silence
  // after it: on a loaded machine that started playback late it holds more, and the stall lasts longer.
  script.pauseAfterBytes = 24000;
  script.pauseMs = 20000;
  script.resumeWhen = RanDry(dir / "out.raw");
  server.route("/stall", [script](Conn& conn) { audiotest::playScript(conn, script); });
  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  lib->SetConfig(kConfigNetPrebuf, 0);
  lib->SetConfig(kConfigNetReadTimeout, 30000);  // the stall is not the end of the stream
  const StreamHandle h = lib->StreamCreateURL(server.url("/stall"), 0, 0, nullptr);
  ASSERT_NE(h, 0u);
  std::atomic<int> ended{0};
  lib->ChannelSetSync(h, kSyncDownload, 0, [&](SyncHandle, StreamHandle, std::uint32_t) { ++ended; });
  lib->ChannelPlay(h, false);
  // The stall is heard as the one long silence; an underrun of a loaded machine is far shorter.
  const std::size_t longSilence = 44100 * 3 / 10;
  const auto recording = dir / "out.raw";
  auto resumedForASecond = [&] {
    const auto out = audiotest::readStereoFloat(recording);
    const auto gaps = audiotest::gapsBetweenSound(out, longSilence);
    if (gaps.empty()) return false;
    const std::size_t resumed = gaps.back().first + gaps.back().second;
    return audiotest::soundBetween(out, resumed).size() / 2 >= 44100;
  };
  const bool resumed = waitFor(resumedForASecond, 60s, kReadEvery);
  EXPECT_EQ(ended.load(), 0) << "a short stall is not the end of the download";
  ASSERT_TRUE(lib->Free());

  const auto out = audiotest::readStereoFloat(recording);
  const auto gaps = audiotest::gapsBetweenSound(out, longSilence);
  std::size_t longest = 0;
  for (const auto& gap : audiotest::gapsBetweenSound(out, 0)) longest = std::max(longest, gap.second);
  EXPECT_TRUE(resumed) << "never resumed: " << out.size() / 2 / kRate << " s recorded, "
                       << audiotest::soundBetween(out, 0).size() / 2 / kRate
                       << " s of sound, longest silence " << longest / kRate << " s";
  ASSERT_GE(gaps.size(), 1u) << "the stall was not heard";
  EXPECT_EQ(gaps.size(), 1u) << "stuttered: another silence of " << gaps.back().second / kRate << " s";
  // What came after the stall is still the tone.
  const auto tail = audiotest::soundBetween(out, gaps.front().first + gaps.front().second);
  ASSERT_GE(tail.size() / 2, kJudge);
  const auto tone = audiotest::measureTone(tail, tail.size() / 2 - kJudge, kJudge, kRate);
  EXPECT_NEAR(tone.frequency, 440, 440 * 0.03);
}

// A station that bursts 64 KiB on connect and then sends in real time, as a stock Icecast does:
// after ten seconds of play its source stalls for three seconds and the buffer covers the gap.
TEST_F(StreamStall, ThreeSecondStallAfterTenSecondsOfPlayIsNotHeard) {
  StreamScript script;
  script.audio = audiotest::fixture("tone440.mp3");
  script.burstBytes = 64 * 1024;
  script.pauseAfterBytes = script.burstBytes + 10 * script.bytesPerSecond;
  script.pauseMs = 3000;
  server.route("/stall", [script](Conn& conn) { audiotest::playScript(conn, script); });
  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  lib->SetConfig(kConfigNetPrebuf, 0);
  const StreamHandle h = lib->StreamCreateURL(server.url("/stall"), 0, kStreamBlock, nullptr);
  ASSERT_NE(h, 0u);
  // Pre-buffered the way the player does it, then played.
  ASSERT_TRUE(waitFor(
      [&] {
        return lib->StreamGetFilePosition(h, kFilePosBuffer) * 100 /
                   lib->StreamGetFilePosition(h, kFilePosEnd) >
               75;
      },
      10s));
  lib->ChannelPlay(h, false);
  // The moment the server stops sending: what the buffer holds then is the cover.
  ASSERT_TRUE(waitFor([&] { return server.lastSent() >= script.pauseAfterBytes; }, 30s));
  // The cover is in the stream's own buffer, not left to the sockets' queues.
  const std::uint64_t buffered = lib->StreamGetFilePosition(h, kFilePosBuffer);
  EXPECT_GT(buffered, 3 * script.bytesPerSecond)
      << "the buffer holds " << buffered << " bytes before the stall";
  // Played on past the stall's end: 13 s of recording after the first sound.
  const auto recording = dir / "out.raw";
  EXPECT_TRUE(waitFor(
      [&] {
        const auto out = audiotest::readStereoFloat(recording);
        return out.size() / 2 > audiotest::findSound(out, 2205).first + 13 * 44100;
      },
      40s, kReadEvery))
      << "the recording does not reach past the stall";
  ASSERT_TRUE(lib->Free());

  const auto out = audiotest::readStereoFloat(recording);
  // The longest silence after the first sound. The fixture's loop seam is a few milliseconds of
  // encoder padding; a stall not covered would be seconds.
  std::size_t longest = 0;
  std::size_t longestEnd = 0;
  for (const auto& [from, length] : audiotest::gapsBetweenSound(out, 0)) {
    if (length > longest) {
      longest = length;
      longestEnd = from + length;
    }
  }
  EXPECT_LT(longest, 44100 / 5u) << "a silence of " << static_cast<double>(longest) / kRate << " s ending "
                                 << static_cast<double>(longestEnd) / kRate << " s into the recording";
}

TEST(OggTitles, CommentsOfAChainedStreamBecomeMetadata) {
  TestServer server;
  StreamScript script;
  script.audio = audiotest::fixture("tone550-first.ogg") + audiotest::fixture("tone550-second.ogg");
  script.contentType = "application/ogg";
  script.metaint = 0;
  script.loop = false;
  script.bytesPerSecond = 0;
  server.route("/ogg", [script](Conn& conn) { audiotest::playScript(conn, script); });
  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(0, 44100, 0));
  lib->SetConfig(kConfigNetPrebuf, 0);
  const StreamHandle h = lib->StreamCreateURL(server.url("/ogg"), 0, 0, nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(lib->ChannelGetTags(h, kTagMeta), "StreamTitle='Ogg Artist - First';");
  std::mutex m;
  std::vector<std::string> seen;
  lib->ChannelSetSync(h, kSyncMeta, 0, [&](SyncHandle, StreamHandle channel, std::uint32_t) {
    std::lock_guard lock(m);
    seen.push_back(lib->ChannelGetTags(channel, kTagMeta).value_or(""));
  });
  lib->ChannelPlay(h, false);
  EXPECT_TRUE(waitFor(
      [&] {
        std::lock_guard lock(m);
        return !seen.empty();
      },
      10s));
  std::lock_guard lock(m);
  EXPECT_EQ(seen, std::vector<std::string>{"StreamTitle='Ogg Artist - Second';"});
  lib->Free();
}

}  // namespace
