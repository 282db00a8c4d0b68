#include "playback/AudioOutput.h"

namespace playback {

AudioOutput::StartResult AudioOutput::start(int storedDevice) {
  if ((library_.GetVersion() >> 16) != kVersionMajorMinor) return StartResult::kWrongVersion;
  if (!library_.Init(libraryDevice(storedDevice), kFrequency, 0)) return StartResult::kNoOutput;
  // Results not looked at: the program works the same when an option is refused.
  library_.SetConfig(kConfigNetPlaylist, kFollowPlaylists ? 1 : 0);
  library_.SetConfig(kConfigNetPrebuf, 0);
  library_.SetConfigPtr(kConfigNetProxy, nullptr);
  return StartResult::kStarted;
}

bool AudioOutput::reopen(int storedDevice) {
  library_.Free();
  return library_.Init(libraryDevice(storedDevice), kFrequency, 0);
}

void AudioOutput::setVolume(double position) {
  // Computed in double, handed over as float, as the library takes it.
  library_.SetVolume(static_cast<float>(position * 0.01));
}

}  // namespace playback
