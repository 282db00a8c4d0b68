#pragma once

namespace platform {

// A timeline of one start for measuring it: with RADIO_TRACE_START set in the environment, the first
// call for each point writes "trace EPOCH_SECONDS POINT CPU_SECONDS" to standard error (the process's
// CPU time so far, all threads; process-start first, read from the system). Without it a call costs one test
// of a flag, so it may sit on the audio thread.
//
// `point` must be a string literal: points are told apart by address. Any thread.
void tracePoint(const char* point);

}  // namespace platform
