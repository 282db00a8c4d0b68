#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

struct RunBounds {
  // Processor time the work may use; beyond it the work is stopped.
  std::chrono::seconds cpu{2};
  // Wall-clock limit, for a machine so loaded that the processor limit comes late.
  std::chrono::milliseconds wall{10000};
  // Memory the work may add to what the calling process already uses.
  std::size_t extraMemory = std::size_t{512} << 20;
};

struct BoundedResult {
  enum class Outcome { kDone, kStopped, kFailed } outcome = Outcome::kFailed;
  std::string output;  // what `work` returned, when kDone
};

// Runs `work` in a copy of this process that is stopped when it goes beyond `bounds`, so that input
// which makes a library spin or swell costs a bounded amount and is then given up. The calling thread
// waits for the result, calling `whileWaiting` once at the start and then every few milliseconds (the
// UI thread turns its event loop there), and `givenUp` before each wait: true ends the copy at once
// with kFailed (the window is closing). `work` may only compute on data in memory: it runs without
// the process's other threads, so it must not take locks they might hold (no Qt, no I/O).
// The copy holds no descriptor of the process but its standard ones, dies with the process, and
// leaves no core file. A copy that cannot be made (no memory or processes left) is kFailed.
// Where the system cannot copy a process, `work` runs on the calling thread unbounded.
BoundedResult runBounded(const std::function<std::string()>& work, const RunBounds& bounds,
                         const std::function<void()>& whileWaiting = {},
                         const std::function<bool()>& givenUp = {});

}  // namespace platform
