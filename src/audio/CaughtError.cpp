/*
 * Rethrows the exception in flight to sort it by type; with none in flight, `throw;` would
 * terminate the process.
 */
#include "audio/CaughtError.h"

#include <new>
#include <system_error>

namespace audio {

playback::ErrorCode caughtError() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return playback::kErrorMemory;
  } catch (const std::system_error&) {
    return playback::kErrorMemory;
  } catch (...) {
    return playback::kErrorUnknown;
  }
}

}  // namespace audio
