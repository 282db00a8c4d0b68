// The output side of the audio library: opening and closing, devices, version, settings, errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "TestSupport.h"
#include "ToneAnalysis.h"
#include "audio/Library.h"

using namespace playback;
using audiotest::ScopedEnv;

namespace {

// Every test runs against SDL's disk driver: one device, real-time paced, output to a file.
class OutputTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv file{"SDL_DISKAUDIOFILE", (dir / "out.raw").string()};
  // Declared last, so it is created with the driver and file already set, and destroyed before
  // they and the directory go.
  std::unique_ptr<AudioLibrary> lib = audio::createLibrary();
};

TEST_F(OutputTest, OpeningTwiceIsRefusedAndClosingTwiceToo) {
  EXPECT_FALSE(lib->Free());
  EXPECT_EQ(lib->ErrorGetCode(), kErrorInit);
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  // A call that succeeds resets the last error, here from the refused Free above.
  EXPECT_EQ(lib->ErrorGetCode(), kOk);
  // The refusal leaves the first opening in place, which is why the next Free succeeds and the one
  // after it fails.
  EXPECT_FALSE(lib->Init(-1, 44100, 0));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorAlready);
  EXPECT_TRUE(lib->Free());
  EXPECT_FALSE(lib->Free());
  EXPECT_EQ(lib->ErrorGetCode(), kErrorInit);
  // Re-opened after a close, as when the user picks another device.
  EXPECT_TRUE(lib->Init(1, 44100, 0));
  EXPECT_TRUE(lib->Free());
}

struct DeviceCase {
  int device;
  bool opens;
  int error;
};

class DeviceNumbers : public OutputTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceNumbers, OpenAsNumbered) {
  const auto& c = GetParam();
  EXPECT_EQ(lib->Init(c.device, 44100, 0), c.opens);
  EXPECT_EQ(lib->ErrorGetCode(), c.error);
  if (c.opens) {
    EXPECT_TRUE(lib->Free());
  }
}

INSTANTIATE_TEST_SUITE_P(All, DeviceNumbers,
                         ::testing::Values(DeviceCase{-1, true, kOk},           // system default
                                           DeviceCase{0, true, kOk},            // no sound
                                           DeviceCase{1, true, kOk},            // the disk device
                                           DeviceCase{2, false, kErrorDevice},  // past the last
                                           DeviceCase{-2, false, kErrorDevice}));

TEST_F(OutputTest, DeviceListWorksBeforeAndAfterOpening) {
  // Real devices count from 1 and can be queried with no output open. The disk driver offers one,
  // so 2 is past the end.
  DeviceInfo info;
  ASSERT_TRUE(lib->GetDeviceInfo(1, &info));
  EXPECT_FALSE(info.name.empty());
  EXPECT_FALSE(lib->GetDeviceInfo(2, &info));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorDevice);
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  DeviceInfo again;
  ASSERT_TRUE(lib->GetDeviceInfo(1, &again));
  EXPECT_EQ(again.name, info.name);
  EXPECT_TRUE(lib->Free());
}

TEST_F(OutputTest, NoDriverIsADriverErrorButNoSoundStillOpens) {
  // Overrides the fixture's driver for this test. A second library is created under it, while the
  // fixture's own is left unopened.
  ScopedEnv none{"SDL_AUDIODRIVER", "no-such-driver"};
  auto other = audio::createLibrary();
  EXPECT_FALSE(other->Init(-1, 44100, 0));
  EXPECT_EQ(other->ErrorGetCode(), kErrorDriver);
  // Device 0 needs no sound driver, so the same object can still open it after the failed attempt.
  EXPECT_TRUE(other->Init(0, 44100, 0));
  EXPECT_TRUE(other->Free());
}

// With nothing to play the device is closed again at once: no silence is fed to it for long.
TEST_F(OutputTest, IdleOutputClosesItsDeviceAndFreeStopsIt) {
  ASSERT_TRUE(lib->Init(-1, 44100, 0));
  // Closed, the recording stops growing; a device left running writes at real-time pace.
  std::size_t written = 0;
  const bool stopped = testsupport::waitFor(
      [&] {
        // At real-time pace a running device would add about 13230 frames in these 300 ms, so two
        // equal sizes mean that writing has stopped. The check is repeated for up to 20 seconds,
        // as closing may take a while.
        const std::size_t before = audiotest::readStereoFloat(dir / "out.raw").size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        written = audiotest::readStereoFloat(dir / "out.raw").size();
        return written == before;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(stopped) << "an idle output went on writing";
  // The size counts floats of two channels; halved, 44100 frames are one second.
  EXPECT_LT(written / 2, 44100u) << "a second or more of silence before the device closed";
  ASSERT_TRUE(lib->Free());
  // Taken after Free and compared again 200 ms later, so any growth in between must come from a
  // device still running.
  const auto before = audiotest::readStereoFloat(dir / "out.raw");
  for (float s : before) ASSERT_EQ(s, 0.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(audiotest::readStereoFloat(dir / "out.raw").size(), before.size()) << "still written after Free";
}

TEST_F(OutputTest, VolumeNeedsAnOpenOutputAndARangeOfZeroToOne) {
  EXPECT_FALSE(lib->SetVolume(0.5f));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorInit);
  ASSERT_TRUE(lib->Init(0, 44100, 0));
  for (float ok : {0.0f, 0.57f, 1.0f}) EXPECT_TRUE(lib->SetVolume(ok)) << ok;
  // NaN is among the bad values because each ordered comparison with it is false, so a test for
  // "below 0 or above 1" alone would let it in.
  for (float bad : {-0.1f, 1.5f, std::nanf("")}) {
    EXPECT_FALSE(lib->SetVolume(bad)) << bad;
    EXPECT_EQ(lib->ErrorGetCode(), kErrorIllegalParam);
  }
  EXPECT_TRUE(lib->Free());
}

TEST_F(OutputTest, OptionsKnownAndUnknown) {
  // Options can be set with no output open, unlike the volume.
  EXPECT_TRUE(lib->SetConfig(kConfigNetPrebuf, 0));
  EXPECT_TRUE(lib->SetConfig(kConfigNetPlaylist, 1));
  EXPECT_TRUE(lib->SetConfigPtr(kConfigNetProxy, nullptr));
  EXPECT_EQ(lib->ErrorGetCode(), kOk);
  EXPECT_FALSE(lib->SetConfig(12345, 1));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorIllegalParam);
  // The playlist option is known to SetConfig but refused here: the number and pointer forms do
  // not take the same options.
  EXPECT_FALSE(lib->SetConfigPtr(kConfigNetPlaylist, nullptr));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorIllegalParam);
}

TEST_F(OutputTest, LastErrorBelongsToTheCallingThread) {
  EXPECT_FALSE(lib->Free());
  // A starting value that neither check expects, so a thread that did not store its code would be
  // noticed.
  int otherThreadCode = -100;
  // Joined at once, so the result can be read without a race. The success over there leaves its
  // own code at kOk, while this thread still sees the error from its failed Free.
  std::thread([&] {
    EXPECT_TRUE(lib->SetConfig(kConfigNetPrebuf, 0));
    otherThreadCode = lib->ErrorGetCode();
  }).join();
  EXPECT_EQ(otherThreadCode, kOk);
  EXPECT_EQ(lib->ErrorGetCode(), kErrorInit);
}

TEST_F(OutputTest, CallsOnUnknownHandlesFail) {
  ASSERT_TRUE(lib->Init(0, 44100, 0));
  // Handle 0, which a failed open returns, is accepted as nothing to free, so a caller need not
  // check it first; an unknown nonzero handle is an error.
  EXPECT_TRUE(lib->StreamFree(0));
  EXPECT_FALSE(lib->StreamFree(12345));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorHandle);
  EXPECT_EQ(lib->StreamGetFilePosition(12345, kFilePosEnd), kFilePosError);
  EXPECT_EQ(lib->ErrorGetCode(), kErrorHandle);
  EXPECT_FALSE(lib->ChannelGetTags(12345, kTagMeta));
  // Zero in place of a sync handle means that nothing was registered.
  EXPECT_EQ(lib->ChannelSetSync(12345, kSyncMeta, 0, [](SyncHandle, StreamHandle, std::uint32_t) {}), 0u);
  EXPECT_FALSE(lib->ChannelPlay(12345, false));
  EXPECT_EQ(lib->ErrorGetCode(), kErrorHandle);
  EXPECT_TRUE(lib->Free());
}

TEST(LibraryVersion, IsTwoPointFourUnlessATestOverridesIt) {
  {
    ScopedEnv unset{"RADIO_AUDIO_FAKE_VERSION", ""};
    // The upper 16 bits hold major and minor, so a change in the lower half does not break this
    // check; 0x02050000 would give 0x0205.
    EXPECT_EQ(audio::createLibrary()->GetVersion() >> 16, kVersionMajorMinor);
  }
  ScopedEnv fake{"RADIO_AUDIO_FAKE_VERSION", "0x02050000"};
  // An override is returned whole, lower half included. It is set before the library is created.
  EXPECT_EQ(audio::createLibrary()->GetVersion(), 0x02050000u);
}

}  // namespace
