#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

class LockFile;

// The handle a process started with startDetached receives the handed-over lock as.
inline constexpr int kHandedOverHandle = 3;

struct StartedProcess {
  long pid = -1;      // -1 when nothing was started
  std::string error;  // then why, as one English sentence
};

// Starts argv[0] (a full path) with the rest as its arguments, in a session of its own so that it
// outlives the caller and its terminal, with standard input and output on /dev/null and the caller's
// environment. `handOver`, when given, reaches the new process as kHandedOverHandle (with the locks on
// it); nothing else of the caller's that is closed on exec is inherited. Does not wait for it.
StartedProcess startDetached(const std::vector<std::string>& argv, const LockFile* handOver = nullptr);

// Blocks until process `pid` has ended (a zombie counts as ended) or `timeout` passed; true when it
// ended. A pid that does not exist has ended.
bool waitForExit(long pid, std::chrono::milliseconds timeout);

// Closes every handle this process inherited beyond the standard three except `kept` (-1: none), and
// keeps `kept` from the processes this one starts.
void closeInheritedHandles(int kept);

long currentProcessId();

}  // namespace platform
