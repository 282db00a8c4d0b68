#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct RunBounds {
  // Processor time the work may use; beyond it the work is stopped.
  std::chrono::seconds cpu{2};
  // Wall-clock limit, for a machine so loaded that the processor limit comes late.
  std::chrono::milliseconds wall{10000};
  // Memory the work may add to what the process running it needs for itself and the input.
  std::size_t extraMemory = std::size_t{512} << 20;
};

struct BoundedResult {
  enum class Outcome { kDone, kStopped, kFailed } outcome = Outcome::kFailed;
  std::string output;  // what the work returned, when kDone
};

// A computation of bytes from bytes that runs in a bounded copy of the program. Where the system
// cannot copy a process (Windows), the copy is this program started again and told the work's name,
// so every work is known by name before main starts: define each one as an object at namespace scope
// in the file that runs it (its constructor registers it; the caller's use of the object keeps that
// file in the program). Names are short ASCII words without spaces and must be unique.
class BoundedWork {
 public:
  using Function = std::string (*)(std::string_view input);

  // `name` is kept, not copied: a literal.
  BoundedWork(std::string_view name, Function function);
  BoundedWork(const BoundedWork&) = delete;
  BoundedWork& operator=(const BoundedWork&) = delete;

  std::string_view name() const { return name_; }
  Function function() const { return function_; }

  // The work registered under `name`, or null.
  static const BoundedWork* find(std::string_view name);

 private:
  std::string_view name_;
  Function function_;
};

// Runs `work` on `input` in a copy of the program that is stopped when it goes beyond `bounds`, so
// that input which makes a library spin or swell costs a bounded amount and is then given up. The
// calling thread waits for the result, calling `whileWaiting` once at the start and then every few
// milliseconds (the UI thread turns its event loop there), and `givenUp` before each wait: true ends
// the copy at once with kFailed (the window is closing). The work may only compute on its input: on
// Linux it runs in a fork without the process's other threads, so it must not take locks they might
// hold (no Qt, no I/O).
// Linux: a fork with processor and address-space limits. Windows: this executable started with a
// private argument naming the work, its input on a pipe to its standard input and its output read
// from its standard output, in a Job object with processor-time and committed-memory limits.
// The copy holds no handle of the process but its standard ones and the pipes, dies with the process,
// and leaves no core file or error report. A copy that cannot be made (no memory or processes left)
// is kFailed, as is a work that ends any other way than by returning.
BoundedResult runBounded(const BoundedWork& work, std::string_view input, const RunBounds& bounds,
                         const std::function<void()>& whileWaiting = {},
                         const std::function<bool()>& givenUp = {});

// The first argument that starts this program as the copy of a bounded work; the second names it.
inline constexpr std::string_view kBoundedWorkArgument = "--lumofm-bounded-work";

// The copy's side, called first thing in main (after the works are registered, which static
// initialisation has done). When the arguments are kBoundedWorkArgument and a name, runs that work
// on the standard input, writes its result to the standard output and ends the process with 0; a
// work that throws ends it with 3, an unknown name with 4. Otherwise returns at once. On Linux the
// copy is a fork and never comes here, so this always returns.
void runBoundedWorkIfAsked(int argc, char** argv);

}  // namespace platform
