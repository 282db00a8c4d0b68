#pragma once

namespace platform {

// The requests to end that come as signals: SIGTERM (the session ending at log-out, a service
// manager, `kill`), SIGHUP (the terminal or session hanging up) and SIGINT (Ctrl+C). Their default
// action kills the process on the spot, in the middle of whatever its threads do; instead each one
// writes a byte to a pipe whose read end an event loop watches, so that the program ends in order.
//
// Call once, early, on the main thread. Returns the pipe's read end (non-blocking), or -1 where the
// platform has no such signals or no pipe could be made (the signals then keep their default action).
int watchTerminationSignals();

// Reads what the signals wrote so far; call when the read end is readable.
void drainTerminationSignals(int readEnd);

}  // namespace platform
