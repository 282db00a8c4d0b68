#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Runs `work` on a new thread that nothing joins; it ends with `work`. Throws std::system_error when
// no thread can be started.
//
// On Windows the thread is the system's own: a MinGW thread detached right after its start may never
// run (seen under Wine), while a thread of CreateThread whose handle is closed always does.
void startDetachedThread(std::function<void()> work);

// Waits until every thread of startDetachedThread has finished its work and released what the work
// held, or until `limit` has passed. Returns true when none is left. The program's end calls it so
// that no such thread is still inside a library while the process tears down its globals.
bool waitForDetachedThreads(std::chrono::milliseconds limit);

}  // namespace platform
