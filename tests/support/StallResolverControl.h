#pragma once

namespace testsupport {

// The stalling resolver (StallResolver.cpp) as a test sees it: names under "stall.test" hang in
// getaddrinfo until released; "loopback.*.stall.test" then answers 127.0.0.1.
namespace stalled_lookups {

// For main(): when the resolver is not loaded into this process yet, runs the test program again
// with it in LD_PRELOAD (the path comes from the build). Returns only when it is loaded.
void preload(char** argv);
// Lookups held right now.
int held();
// Lookups held since the process started.
int started();
// Lets every held lookup end now.
void release();

}  // namespace stalled_lookups
}  // namespace testsupport
