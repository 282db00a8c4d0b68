#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class LockFile;

#ifndef _WIN32
// The descriptor a process started with startDetached receives the handed-over lock as.
inline constexpr int kHandedOverHandle = 3;
#endif

struct StartedProcess {
  long pid = -1;      // -1 when nothing was started
  std::string error;  // then why, as one English sentence
};

// Starts argv[0] (a full path) with the rest as its arguments, in a session of its own so that it
// outlives the caller and its terminal, with standard input and output on /dev/null and the caller's
// environment. `handOver`, when given, reaches the new process with the locks on it (see
// handOverArgument); nothing else of the caller's that is closed on exec is inherited. Does not wait
// for it.
// Windows: the arguments are UTF-8 and reach the program as one command line quoted the way the C
// runtime splits it; the process has no console, no standard handles and a process group of its own,
// and leaves the caller's job where the job allows it. Of the caller's handles only `handOver` is
// inherited, under the same value.
StartedProcess startDetached(const std::vector<std::string>& argv, const LockFile* handOver = nullptr);

// The argument that tells a process started with startDetached(..., &passed) where its lock is, and
// the lock made of that argument in that process (not open when the argument names none). On Linux
// the lock is descriptor kHandedOverHandle, whose open file holds the lock for every process sharing
// it. On Windows an inherited handle keeps the value it had in the caller, so the argument is that
// value; and since a byte-range lock there belongs to the process that took it and may end with it,
// the started process takes its own shared lock through the handle at once (without waiting: an
// exclusive holder there is removing the folder as a leftover, and then the lock no longer matters).
// The caller should outlive that moment; the program, which closes its windows after starting the
// helper, does by far.
std::string handOverArgument(const LockFile& passed);
LockFile receiveHandedOver(std::string_view argument);

// Blocks until process `pid` has ended (a zombie counts as ended) or `timeout` passed; true when it
// ended. A pid that does not exist has ended. Windows: a process that may not be watched (access
// denied) still runs, and is asked again until it is gone or the time is up.
bool waitForExit(long pid, std::chrono::milliseconds timeout);

// Closes every handle this process inherited beyond the standard three except `kept` (null: none),
// and keeps `kept` from the processes this one starts.
// Windows: a process inherits only the handles its starter marked inheritable and chose to pass, and
// there is no sound way to list them, so nothing is closed; `kept` loses its inheritable mark.
void closeInheritedHandles(const LockFile* kept);

long currentProcessId();

// This process's arguments, argv[0] first, as UTF-8 (Windows reads the wide command line, so names
// outside the ANSI code page survive), and the paths made of such text and back again. On Linux the
// bytes pass unchanged.
std::vector<std::string> programArguments(int argc, char** argv);
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace platform
