/*
 * Loads raw float recordings and finds, cuts and measures the tones in them. Positions are counted
 * in frames, and frame i has its left sample at index 2i and its right sample at 2i + 1. Sound and
 * silence are told apart by the left sample alone, against a level of 1e-4, so a tone only on the
 * right counts as silence. The start and length of a found stretch can go straight into the
 * measuring step. A small guard for environment variables sits beside this and shares no state
 * with it.
 */
#include "ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace audiotest {

std::vector<float> readStereoFloat(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops an incomplete float at the end, and the odd-size check below drops half a
  // frame: 22 bytes give 5 floats, of which 4 (2 frames) remain.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  if (out.size() % 2) out.pop_back();
  return out;
}

ToneFigures measureTone(const std::vector<float>& stereo, std::size_t first, std::size_t count, double rate) {
  const std::size_t frames = stereo.size() / 2;
  if (first >= frames) return {};
  if (count == 0 || first + count > frames) count = frames - first;
  ToneFigures f;
  std::size_t crossings = 0;
  double sum = 0, sumRight = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    const float l = stereo[i * 2], r = stereo[i * 2 + 1];
    sum += double(l) * l;
    sumRight += double(r) * r;
    // The first frame has no predecessor inside the range, so it is never counted as a crossing.
    if (i > first && (stereo[(i - 1) * 2] < 0) != (l < 0)) ++crossings;
  }
  f.rms = std::sqrt(sum / double(count));
  f.rmsRight = std::sqrt(sumRight / double(count));
  // A period crosses zero twice: 880 crossings in 48000 frames at rate 48000 give 880 / 2 / 1 =
  // 440.
  f.frequency = crossings / 2.0 / (double(count) / rate);
  return f;
}

std::pair<std::size_t, std::size_t> findSound(const std::vector<float>& stereo, std::size_t minFrames) {
  const std::size_t frames = stereo.size() / 2;
  std::size_t start = 0, quiet = 0;
  bool inSound = false;
  // One step past the last frame counts as quiet, so a stretch that runs to the end of the
  // recording is closed too.
  for (std::size_t i = 0; i <= frames; ++i) {
    const bool loud = i < frames && std::fabs(stereo[i * 2]) > 1e-4f;
    if (loud) {
      if (!inSound) start = i;
      inSound = true;
      quiet = 0;
    } else if (inSound && (++quiet > 200 || i == frames)) {
      // A tone crosses zero; only a longer quiet ends the stretch.
      const std::size_t end = i - quiet + 1;
      // With sound in frames 100 to 999, the 201st quiet frame is 1200, so end is 1200 - 201 + 1 =
      // 1000 and the result is {100, 900}.
      if (end - start > minFrames) return {start, end - start};
      inSound = false;
    }
  }
  return {0, 0};
}

std::vector<float> soundBetween(const std::vector<float>& stereo, std::size_t first, std::size_t last) {
  // A tone at the fixtures' levels never stays this long within the silence threshold.
  constexpr std::size_t kLongestCrossing = 200;
  const std::size_t end = std::min(last, stereo.size() / 2);
  std::vector<float> out;
  std::size_t quietFrom = first;
  for (std::size_t i = first; i < end; ++i) {
    if (std::fabs(stereo[i * 2]) > 1e-4f) {
      // A short quiet run is part of the tone: keep it; a long one is a gap: drop it.
      if (i - quietFrom <= kLongestCrossing)
        out.insert(out.end(), stereo.begin() + static_cast<long>(quietFrom * 2),
                   stereo.begin() + static_cast<long>(i * 2));
      out.push_back(stereo[i * 2]);
      out.push_back(stereo[i * 2 + 1]);
      quietFrom = i + 1;
    }
  }
  // Quiet after the last loud frame was never copied, whatever its length.
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> gapsBetweenSound(const std::vector<float>& stereo,
                                                                  std::size_t minFrames) {
  std::vector<std::pair<std::size_t, std::size_t>> gaps;
  const std::size_t frames = stereo.size() / 2;
  bool heard = false;
  std::size_t quietFrom = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::fabs(stereo[i * 2]) <= 1e-4f) continue;
    // A gap is stored only when sound returns: quiet in frames 100 to 599 and sound at 600 give
    // {100, 500}.
    if (heard && i - quietFrom > minFrames) gaps.emplace_back(quietFrom, i - quietFrom);
    heard = true;
    quietFrom = i + 1;
  }
  return gaps;
}

std::size_t recordedFrames(const std::filesystem::path& file) {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(file, error);
  // A file that cannot be sized, such as one not yet created, counts as 0 frames.
  return error ? 0 : static_cast<std::size_t>(bytes / (2 * sizeof(float)));
}

// The old value is copied before setenv, which may invalidate the pointer from getenv. The had_
// flag keeps a variable that was set but empty apart from one that was not set.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace audiotest
