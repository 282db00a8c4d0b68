#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audiotest {

// Interleaved stereo float32 as the disk audio driver writes it.
std::vector<float> readStereoFloat(const std::filesystem::path& file);

struct ToneFigures {
  double frequency = 0;  // Hz, from zero crossings of the left channel
  double rms = 0;        // left channel
  double rmsRight = 0;
};

// Figures of frames [first, first + count) at `rate`; count 0 means to the end.
ToneFigures measureTone(const std::vector<float>& stereo, std::size_t first, std::size_t count, double rate);

// The longest run of frames whose left sample is non-silent, as [first, count) of the first such
// stretch longer than `minFrames`; count 0 when none.
std::pair<std::size_t, std::size_t> findSound(const std::vector<float>& stereo, std::size_t minFrames);

// The sound of frames [first, last) with every silence longer than a tone's zero crossing cut out,
// as interleaved stereo: an underrun of a loaded machine leaves such a silence, and what is judged is
// the tone on either side of it. `last` past the end means to the end.
std::vector<float> soundBetween(const std::vector<float>& stereo, std::size_t first,
                                std::size_t last = SIZE_MAX);

// Silences longer than `minFrames` between the first and the last sound, as [first frame, length):
// the quiet before the first sound and after the last is no gap.
std::vector<std::pair<std::size_t, std::size_t>> gapsBetweenSound(const std::vector<float>& stereo,
                                                                  std::size_t minFrames);

// Frames the disk driver has written to `file` so far; taken at the moment of an action, it marks
// the action's place in the recording.
std::size_t recordedFrames(const std::filesystem::path& file);

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace audiotest
