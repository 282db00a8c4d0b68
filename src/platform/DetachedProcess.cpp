/*
 * Starts programs that outlive this one, waits for processes by pid, and carries an open lock file
 * into a started process. The starter duplicates the lock onto a fixed descriptor and passes that
 * number as text; the started process turns it back into a LockFile, which it can then name as the
 * one to keep when it closes the other inherited descriptors.
 */
#include "platform/DetachedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/LockFile.h"

extern char** environ;

namespace platform {

StartedProcess startDetached(const std::vector<std::string>& argv, const LockFile* handOver) {
  if (argv.empty()) return {-1, "Nothing to start."};
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which stay alive throughout the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (handOver && handOver->isOpen()) {
    posix_spawn_file_actions_adddup2(&actions, handOver->nativeHandle(), kHandedOverHandle);
  }
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so rc is what gets turned into
  // text.
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {-1, "Cannot start \"" + argv[0] + "\": " + std::strerror(rc) + "."};
  return {static_cast<long>(pid), {}};
}

bool waitForExit(long pid, std::chrono::milliseconds timeout) {
  // A pidfd turns readable when the process ends, zombie or not, and cannot be fooled by a reused pid
  // once it is open. Kernels without it get polling with kill(pid, 0).
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    ::close(fd);
    // A timeout gives 0 and a failed poll -1; both count as not ended.
    return n > 0;
  }
  if (errno == ESRCH) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // EPERM means the process exists but may not be signalled, so it still runs.
  while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string handOverArgument(const LockFile&) { return std::to_string(kHandedOverHandle); }

LockFile receiveHandedOver(std::string_view argument) {
  if (argument != std::to_string(kHandedOverHandle)) return {};
  return LockFile::adopt(kHandedOverHandle);
}

void closeInheritedHandles(const LockFile* keptLock) {
  const int kept = keptLock && keptLock->isOpen() ? keptLock->nativeHandle() : -1;
  if (kept < 3) {
    ::close_range(3, ~0U, 0);
    return;
  }
  // With kept 7 this closes 3 to 6 and the next call closes 8 upward. With kept 3 the range would
  // run from 3 to 2, which close_range rejects, so it is skipped.
  if (kept > 3) ::close_range(3, static_cast<unsigned>(kept) - 1, 0);
  ::close_range(static_cast<unsigned>(kept) + 1, ~0U, 0);
  ::fcntl(kept, F_SETFD, FD_CLOEXEC);
}

long currentProcessId() { return static_cast<long>(::getpid()); }

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path pathFromUtf8(std::string_view text) { return std::string(text); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace platform
