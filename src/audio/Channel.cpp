/*
 * Mixes a channel's decoded frames into the output and turns a short period into the end or a
 * stall.
 */
#include "audio/Channel.h"

#include "platform/StartTrace.h"

namespace audio {

void Channel::render(float* out, std::size_t frames, float gain) {
  if (!playing_.load(std::memory_order_relaxed) || playedOut_.load(std::memory_order_relaxed)) return;
  // Read before the ring: read afterwards, frames added just before the end was marked could be
  // dropped as played out.
  const bool ended = ended_.load(std::memory_order_acquire);
  if (stalled_.load(std::memory_order_relaxed) && !ended) return;
  const std::size_t got = ring_.mixInto(out, frames, gain);
  if (got > 0) platform::tracePoint("first-sample-to-output");
  if (got == frames) {
    running_.store(true, std::memory_order_relaxed);
    return;
  }
  if (ended) {
    playedOut_.store(true);
  } else if (running_.load(std::memory_order_relaxed)) {
    stalled_.store(true);
  }
}

}  // namespace audio
