#pragma once

#include <atomic>
#include <cstddef>

#include "audio/PcmRing.h"

namespace audio {

// The playback side of one stream: decoded frames and the play state the output mixes by.
//
// Threads: the decoder thread fills ring() and calls markEnded/resumeAfterStall; the output thread
// calls render; any thread may call play and read the flags. All state is atomic.
class Channel {
 public:
  explicit Channel(std::size_t ringFrames) : ring_(ringFrames) {}

  PcmRing& ring() { return ring_; }

  // Starts playback; a second call changes nothing.
  void play() { playing_.store(true); }
  bool playing() const { return playing_.load(); }

  // Decoder thread: no more frames will come.
  void markEnded() { ended_.store(true); }
  bool ended() const { return ended_.load(); }
  // True once playback ran out of frames after markEnded: the stream has played out.
  bool playedOut() const { return playedOut_.load(); }

  // After an underrun the channel stays silent until the decoder thread says enough is buffered
  // again, so a slow download gives one pause instead of a stutter. Running short before a whole
  // period has played is no underrun: the decoder is only starting, and waiting for the deep buffer
  // then would hold a station's first sound back by seconds.
  bool stalled() const { return stalled_.load(); }
  void resumeAfterStall() { stalled_.store(false); }

  // Output thread: adds up to `frames` frames times `gain` into `out`.
  void render(float* out, std::size_t frames, float gain);

 private:
  PcmRing ring_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> playedOut_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> running_{false};  // output thread only: a whole period has played
};

}  // namespace audio
