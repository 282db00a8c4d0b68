// The mixer and the channels it plays: volume, summing, stalls and the end of a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ToneAnalysis.h"
#include "audio/Mixer.h"

namespace {

constexpr double kRate = 44100;

// Interleaved stereo with the same value on both sides. The RMS of a whole sine is its amplitude
// over the square root of two, which the expected values here build on.
std::vector<float> sine(double freq, double amplitude, std::size_t frames) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = float(amplitude * std::sin(2 * std::numbers::pi * freq * double(i) / kRate));
    out[i * 2] = out[i * 2 + 1] = v;
  }
  return out;
}

std::shared_ptr<audio::Channel> channelWith(const std::vector<float>& pcm, bool play = true) {
  // The ring is sized in frames, half the number of floats, with 16 to spare so that the whole
  // signal fits in one write.
  auto channel = std::make_shared<audio::Channel>(pcm.size() / 2 + 16);
  channel->ring().write(pcm.data(), pcm.size() / 2);
  if (play) channel->play();
  return channel;
}

std::vector<float> render(audio::Mixer& mixer, std::size_t frames) {
  std::vector<float> out(frames * 2, 123.0f);  // render must overwrite, not add to garbage
  mixer.render(out.data(), frames);
  return out;
}

struct VolumeCase {
  float volume;
  double expectedRms;
};

class MixerVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(MixerVolume, ScalesEverythingWritten) {
  audio::Mixer mixer;
  mixer.attach(channelWith(sine(440, 0.5, 4410)));
  mixer.setVolume(GetParam().volume);
  const auto out = render(mixer, 4410);
  const auto tone = audiotest::measureTone(out, 0, 0, kRate);
  EXPECT_NEAR(tone.rms, GetParam().expectedRms, 0.01);
  EXPECT_NEAR(tone.rmsRight, GetParam().expectedRms, 0.01);
  // Silence has no frequency to measure, so the case of volume 0 checks loudness alone.
  if (GetParam().volume > 0) {
    EXPECT_NEAR(tone.frequency, 440, 15);
  }
}

INSTANTIATE_TEST_SUITE_P(All, MixerVolume,
                         ::testing::Values(VolumeCase{1.0f, 0.5 / std::sqrt(2.0)},
                                           VolumeCase{0.5f, 0.25 / std::sqrt(2.0)}, VolumeCase{0.0f, 0.0}));

TEST(Mixer, WithNoChannelWritesSilenceAtAnyVolume) {
  audio::Mixer mixer;
  mixer.setVolume(0.8f);
  for (float s : render(mixer, 512)) ASSERT_EQ(s, 0.0f);
}

// Both playing sines start at phase zero, so they add up to amplitude 0.5 and an RMS of about
// 0.354. Had the idle channel been mixed in, the amplitude would be 1.4 and the RMS about 0.99.
TEST(Mixer, SumsChannelsAndSkipsOnesNotPlaying) {
  audio::Mixer mixer;
  mixer.attach(channelWith(sine(440, 0.25, 2000)));
  mixer.attach(channelWith(sine(440, 0.25, 2000)));
  mixer.attach(channelWith(sine(440, 0.9, 2000), /*play=*/false));
  const auto tone = audiotest::measureTone(render(mixer, 2000), 0, 0, kRate);
  EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.01);
}

TEST(Mixer, DetachedChannelIsNoLongerHeard) {
  audio::Mixer mixer;
  auto channel = channelWith(sine(440, 0.5, 4000));
  mixer.attach(channel);
  // One render while attached, so that a channel already being played is what gets detached. The
  // local pointer keeps it alive past the detach.
  render(mixer, 100);
  mixer.detach(channel.get());
  for (float s : render(mixer, 100)) ASSERT_EQ(s, 0.0f);
}

TEST(Channel, UnderrunStaysSilentUntilResumedInsteadOfStuttering) {
  audio::Channel channel(1000);
  channel.play();
  const auto pcm = sine(440, 0.5, 400);
  // 300 frames go in. The first render takes a full 200; the second finds 100 where 200 are asked
  // for, and that shortfall after a full period is the underrun.
  channel.ring().write(pcm.data(), 300);
  std::vector<float> out(400, 0.0f);
  channel.render(out.data(), 200, 1.0f);  // playing
  EXPECT_FALSE(channel.stalled());
  channel.render(out.data(), 200, 1.0f);  // only 100 left: underrun
  EXPECT_TRUE(channel.stalled());
  // Offset 600 in floats is frame 300, where the first write stopped. These 100 frames would cover
  // the 50 asked for next, yet the channel must stay silent until it is resumed.
  channel.ring().write(pcm.data() + 600, 100);
  std::vector<float> quiet(200, 0.0f);
  channel.render(quiet.data(), 50, 1.0f);
  for (float s : quiet) ASSERT_EQ(s, 0.0f) << "played a trickle while stalled";
  channel.resumeAfterStall();
  channel.render(quiet.data(), 50, 1.0f);
  // The buffer was all zeros before the resume, so any loudness comes from the render just above.
  EXPECT_NE(audiotest::measureTone(quiet, 0, 50, kRate).rms, 0.0);
}

// The output may ask before the decoder has written anything, or more than its first frames, on a
// loaded machine: that is the start, not a starved download, and what is decoded plays at once.
TEST(Channel, RunningShortBeforeAWholePeriodHasPlayedIsNoUnderrun) {
  audio::Channel channel(1000);
  channel.play();
  std::vector<float> out(400, 0.0f);
  // The ring is empty here, and the later render gets 100 of 200 frames. Neither counts as a
  // stall, because no full period has played yet.
  channel.render(out.data(), 200, 1.0f);
  EXPECT_FALSE(channel.stalled());
  const auto pcm = sine(440, 0.5, 300);
  channel.ring().write(pcm.data(), 100);
  std::vector<float> first(400, 0.0f);
  channel.render(first.data(), 200, 1.0f);
  // Measures just the 100 frames that were there; the rest of the period had nothing to play.
  EXPECT_NE(audiotest::measureTone(first, 0, 100, kRate).rms, 0.0) << "the first frames were held back";
  EXPECT_FALSE(channel.stalled());
}

TEST(Channel, PlaysOutWhatIsLeftAfterTheEndThenReportsIt) {
  audio::Channel channel(1000);
  channel.play();
  const auto pcm = sine(440, 0.5, 300);
  channel.ring().write(pcm.data(), 300);
  // Marked once everything is written. Of 300 frames the first render takes 200, so the stream is
  // not played out; the second comes up 100 short, which now means the end and not a stall.
  channel.markEnded();
  std::vector<float> out(1000, 0.0f);
  channel.render(out.data(), 200, 1.0f);
  EXPECT_FALSE(channel.playedOut());
  channel.render(out.data(), 200, 1.0f);
  EXPECT_TRUE(channel.playedOut());
  EXPECT_FALSE(channel.stalled());
}

}  // namespace
