#pragma once

namespace platform {

// A timeline of one start for measuring it: with RADIO_TRACE_START set in the environment, the first
// call for each point writes "trace EPOCH_SECONDS POINT CPU_SECONDS" to standard error (the process's
// CPU time so far, all threads; process-start first, read from the system). Without it a call costs one test
// of a flag, so it may sit on the audio thread.
//
// `point` must be a string literal: points are told apart by address. Any thread.
void tracePoint(const char* point);

// A module that the program loads at run time links a copy of this code of its own. It hands its
// points to the program's copy, so that the process writes one timeline. Call before its first point.
using TracePointFunction = void (*)(const char* point);
void forwardTracePoints(TracePointFunction to);

}  // namespace platform
