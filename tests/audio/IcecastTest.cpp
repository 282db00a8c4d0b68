// Against the real Icecast 2 server of the demo network (label "icecast"): the live mounts play
// their tones, and a source that goes away ends the download and can be joined again once back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "ToneAnalysis.h"
#include "audio/Library.h"

extern char** environ;

using namespace playback;
using namespace std::chrono_literals;
using audiotest::ScopedEnv;

namespace {

constexpr std::uint32_t kProgramFlags = kStreamStatus | kStreamBlock | kStreamAutoFree;

std::string icecast() { return testsupport::icecastHost(); }

using testsupport::waitFor;

struct Mount {
  const char* path;
  double frequency;
};

class IcecastMount : public ::testing::TestWithParam<Mount> {};

TEST_P(IcecastMount, PlaysItsToneWithStationNameAndTitle) {
  testsupport::TempDir dir;
  // The driver and file are chosen before the library exists. Locals are destroyed in reverse
  // order, so the library goes before these settings and the directory it records into.
  ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv file{"SDL_DISKAUDIOFILE", (dir / "out.raw").string()};
  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  lib->SetConfig(kConfigNetPlaylist, 1);
  lib->SetConfig(kConfigNetPrebuf, 0);
  const std::string url = "http://" + icecast() + GetParam().path;
  const StreamHandle h = lib->StreamCreateURL(url, 0, kProgramFlags, nullptr);
  ASSERT_NE(h, 0u) << "cannot open " << url << " (error " << lib->ErrorGetCode()
                   << "); is the demo network running (scripts/demo-network.sh start)?";
  const auto headers = lib->ChannelGetTags(h, kTagHttp);
  ASSERT_TRUE(headers);
  EXPECT_TRUE(headers->starts_with("HTTP/1.0 200 OK"));
  // The length of 10 counts the leading NUL and the nine characters after it. Without it the
  // string would end at that NUL, and a search for nothing succeeds in any text. The NUL also ties
  // the match to the start of a header.
  EXPECT_NE(headers->find(std::string("\0icy-name:", 10)), std::string::npos);
  // The title is waited for, not read once, as it need not be there when the open returns.
  EXPECT_TRUE(waitFor([&] { return lib->ChannelGetTags(h, kTagMeta).has_value(); }, 5s));
  EXPECT_NE(lib->ChannelGetTags(h, kTagMeta).value_or("").find("StreamTitle='"), std::string::npos);
  ASSERT_TRUE(lib->ChannelPlay(h, false));
  // Half a second of sound, however slowly it comes; an underrun's silence is not counted.
  const auto recording = dir / "out.raw";
  auto sound = [&] { return audiotest::soundBetween(audiotest::readStereoFloat(recording), 0); };
  // Samples are interleaved stereo, so half the size is the frame count; 22050 frames are half a
  // second at 44100 Hz.
  EXPECT_TRUE(waitFor([&] { return sound().size() / 2 >= 22050; }, 30s));
  ASSERT_TRUE(lib->Free());
  // Read afresh after Free, when the recording has stopped growing.
  const auto out = sound();
  ASSERT_GE(out.size() / 2, 22050u) << "no sound recorded";
  // 4410 and 17640 add up to the 22050 frames asserted above, so the measurement stays inside what
  // was recorded.
  const auto tone = audiotest::measureTone(out, 4410, 17640, 44100);
  // Three percent is 13.2 Hz either way at 440 and 26.4 Hz at 880, far less than the gaps between
  // the mounts' tones, so a mix-up of mounts fails.
  EXPECT_NEAR(tone.frequency, GetParam().frequency, GetParam().frequency * 0.03);
  // A floor on loudness, so that near silence cannot pass on its frequency alone.
  EXPECT_GT(tone.rms, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Demo, IcecastMount,
                         ::testing::Values(Mount{"/tavenskoe", 440}, Mount{"/tavenskoe-aac", 660},
                                           Mount{"/tavenskoe-hi", 880}));

// A connection begun ahead is taken over with what the server sent meanwhile, so the stream opens
// with its first audio already here. Prints how long StreamCreateURL took each way: it returns once
// the format is known and the first frames are decoded.
TEST(IcecastAhead, TakenOverTheMountOpensWithWhatCameMeanwhile) {
  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(0, 44100, 0));
  lib->SetConfig(kConfigNetPlaylist, 1);
  lib->SetConfig(kConfigNetPrebuf, 0);
  const std::string url = "http://" + icecast() + "/tavenskoe";
  std::vector<double> cold, taken;
  for (int round = 0; round < 5; ++round) {
    // Both ways alternate within a round, so a slow spell of the machine or server weighs on both
    // sets of timings.
    for (const bool ahead : {false, true}) {
      if (ahead) {
        ASSERT_TRUE(lib->SetConfigPtr(kConfigNetConnectAhead, url.c_str()));
        // Gives the connection time to be made and audio time to arrive before the stream is asked
        // for.
        std::this_thread::sleep_for(500ms);
      }
      const auto asked = std::chrono::steady_clock::now();
      const StreamHandle h = lib->StreamCreateURL(url, 0, kProgramFlags, nullptr);
      // The clock is read before the handle is checked or playback starts, so the time covers the
      // open alone.
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - asked;
      ASSERT_NE(h, 0u) << "cannot open " << url << " (error " << lib->ErrorGetCode() << ")";
      (ahead ? taken : cold).push_back(took.count());
      ASSERT_TRUE(lib->ChannelPlay(h, false));
      EXPECT_TRUE(waitFor([&] { return lib->StreamGetFilePosition(h, kFilePosBuffer) > 0; }, 5s));
      lib->StreamFree(h);
    }
  }
  // Sorted so that index 2 of the five timings is the median, which one slow round hardly moves.
  // The figures are printed and not compared, so a slow machine cannot fail the test through them.
  std::sort(cold.begin(), cold.end());
  std::sort(taken.begin(), taken.end());
  std::printf(
      "StreamCreateURL to the first decoded frames, median of 5: %.1f ms connecting then, %.1f ms "
      "taking over a connection begun 500 ms ahead\n",
      cold[2], taken[2]);
  lib->Free();
}

TEST(IcecastSource, GoingAwayEndsTheDownloadAndComingBackPlaysAgain) {
  ASSERT_NE(std::getenv("RADIO_TEST_ICECAST_SOURCE_PASSWORD"), nullptr)
      << "RADIO_TEST_ICECAST_SOURCE_PASSWORD is not set (source $RADIO_DEMO_STATE/env)";
  // The process id in the mount name keeps test runs going on at the same time off each other's
  // mount.
  testsupport::IcecastToneSource source("test-drop-" + std::to_string(::getpid()), 500);
  const std::string url = source.url();
  auto lib = audio::createLibrary();
  ASSERT_TRUE(lib->Init(0, 44100, 0));
  lib->SetConfig(kConfigNetPrebuf, 0);

  // Both rounds use the same source object and address, so the second shows that a mount which
  // went away can be joined again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first source" : "source back");
    source.start();
    ASSERT_TRUE(source.running());
    StreamHandle h = 0;
    // Opening is retried because the mount may take a while to appear. The first nonzero handle
    // ends the wait, so one stream is left open, and it is kept in h.
    ASSERT_TRUE(waitFor([&] { return (h = lib->StreamCreateURL(url, 0, kProgramFlags, nullptr)) != 0; }, 15s))
        << url << " never came up (error " << lib->ErrorGetCode() << ")";
    // Atomic, since the callback may run on another thread. It refers to this round's counter, so
    // the stream is freed before the round ends.
    std::atomic<int> ended{0};
    lib->ChannelSetSync(h, kSyncDownload, 0, [&](SyncHandle, StreamHandle, std::uint32_t) { ++ended; });
    lib->ChannelPlay(h, false);
    // Half a second with the source still up must bring no end report; otherwise the one awaited
    // below would prove nothing about stopping it.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ended.load(), 0);
    source.stop();
    EXPECT_TRUE(waitFor([&] { return ended.load() == 1; }, 5s));
    EXPECT_EQ(lib->StreamGetFilePosition(h, kFilePosConnected) == 1u, false);
    lib->StreamFree(h);
  }
  lib->Free();
}

}  // namespace
