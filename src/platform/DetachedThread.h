#pragma once

#include <functional>

namespace platform {

// Runs `work` on a new thread that nothing joins; it ends with `work`. Throws std::system_error when
// no thread can be started.
//
// On Windows the thread is the system's own: a MinGW thread detached right after its start may never
// run (seen under Wine), while a thread of CreateThread whose handle is closed always does.
void startDetachedThread(std::function<void()> work);

}  // namespace platform
