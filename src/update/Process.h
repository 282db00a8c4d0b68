#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "update/Result.h"

namespace update {

// Starts argv[0] (a full path) with the rest as its arguments, in a session of its own so that it
// outlives the caller and its terminal, with standard input and output on /dev/null and the caller's
// environment. `passFd`, when not -1, reaches the new process as descriptor kPassedFd (with the locks
// on it); no other descriptor of the caller's is inherited unless it lacks O_CLOEXEC. Returns the new
// process id. Does not wait for it.
inline constexpr int kPassedFd = 3;
Result<long> spawnDetached(const std::vector<std::string>& argv, int passFd = -1);

// Blocks until process `pid` has ended (a zombie counts as ended) or `timeout` passed; true when it
// ended. A pid that does not exist has ended.
bool waitForExit(long pid, std::chrono::milliseconds timeout);

}  // namespace update
