#pragma once

#include "playback/AudioLibrary.h"

namespace audio {

// The library's code for the exception being handled; call it only inside a catch block. Nothing may
// leave a thread of the library or unwind through curl's callbacks, so each of them catches
// everything and reports it as this code: running out of memory, or of threads (std::system_error
// from a thread start), is the memory error.
playback::ErrorCode caughtError() noexcept;

}  // namespace audio
