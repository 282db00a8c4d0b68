#pragma once

#include <utility>

#include "playback/AudioLibrary.h"

namespace playback {

// Opening, re-opening and the level of the one audio output the program plays through.
// UI thread only.
class AudioOutput {
 public:
  static constexpr std::uint32_t kFrequency = 44100;
  // Streams follow playlists; the library's network time limits stay at its defaults.
  static constexpr bool kFollowPlaylists = true;

  enum class StartResult { kStarted, kWrongVersion, kNoOutput };

  explicit AudioOutput(AudioLibrary& library) : library_(library) {}

  // The stored device number as the library takes it: 0 (the system default) becomes -1.
  static int libraryDevice(int storedDevice) { return storedDevice == 0 ? -1 : storedDevice; }

  // Version gate, opening the output on the device and the network options for streams, in that order.
  StartResult start(int storedDevice);
  // Closes the output and opens it on another device; false when the new one cannot be opened.
  bool reopen(int storedDevice);
  // Slider position 0..100 to the output-wide level; the result is not looked at.
  void setVolume(double position);
  // Where the output's device events go (kOutputLost, kOutputBack, kOutputMoved), on a thread of the
  // library; an empty function stops them, and no call runs once this returns.
  void watch(OutputCallback events) { library_.SetOutputCallback(std::move(events)); }

 private:
  AudioLibrary& library_;
};

}  // namespace playback
