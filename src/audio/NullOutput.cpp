/*
 * Renders the mixer into a scratch buffer once per period and discards the result, on a thread
 * that lives from constructor to destructor.
 */
#include "audio/NullOutput.h"

#include <chrono>
#include <vector>

#include "audio/Mixer.h"

namespace audio {

namespace {
constexpr std::size_t kPeriodFrames = 1024;
}

NullOutput::NullOutput(std::uint32_t rate, Mixer& mixer) : rate_(rate), mixer_(mixer) {
  thread_ = std::thread([this] { run(); });
}

NullOutput::~NullOutput() {
  stop_.store(true);
  thread_.join();
}

void NullOutput::run() {
  using clock = std::chrono::steady_clock;
  std::vector<float> scratch(kPeriodFrames * 2);
  const auto period = std::chrono::duration_cast<clock::duration>(
      std::chrono::duration<double>(static_cast<double>(kPeriodFrames) / rate_));
  auto next = clock::now();
  while (!stop_.load()) {
    mixer_.render(scratch.data(), kPeriodFrames);
    // Counted from the previous deadline, not from the wake-up, so a late wake-up shortens the
    // next sleep instead of slowing the pace.
    next += period;
    // One period (23 ms) at most, which bounds how long closing the output waits.
    std::this_thread::sleep_until(next);
  }
}

}  // namespace audio
