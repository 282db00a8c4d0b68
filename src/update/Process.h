#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "update/Result.h"

namespace update {

// Starts argv[0] (a full path) with the rest as its arguments, in a session of its own so that it
// outlives the caller and its terminal, with standard input and output on /dev/null and the caller's
// environment. Returns the new process id. Does not wait for it.
Result<long> spawnDetached(const std::vector<std::string>& argv);

// Blocks until process `pid` has ended (a zombie counts as ended) or `timeout` passed; true when it
// ended. A pid that does not exist has ended.
bool waitForExit(long pid, std::chrono::milliseconds timeout);

}  // namespace update
