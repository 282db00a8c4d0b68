#include "platform/BoundedRun.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#endif

namespace platform {

#ifdef _WIN32

BoundedResult runBounded(const std::function<std::string()>& work, const RunBounds&,
                         const std::function<void()>&) {
  return {BoundedResult::Outcome::kDone, work()};
}

#else

namespace {

// The address space this process has now; the child's limit is counted from it.
std::size_t currentAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void runChild(int fd, const std::function<std::string()>& work, const RunBounds& bounds,
                           std::size_t addressSpace) {
  const auto cpu = static_cast<rlim_t>(bounds.cpu.count());
  const rlimit cpuLimit{cpu, cpu + 1};
  ::setrlimit(RLIMIT_CPU, &cpuLimit);
  if (addressSpace != 0) {
    const rlimit memory{addressSpace + bounds.extraMemory, addressSpace + bounds.extraMemory};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  try {
    const std::string out = work();
    std::size_t written = 0;
    while (written < out.size()) {
      const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(2);
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
    ::_exit(3);  // out of memory within the limit, most likely
  }
  ::_exit(0);
}

}  // namespace

BoundedResult runBounded(const std::function<std::string()>& work, const RunBounds& bounds,
                         const std::function<void()>& whileWaiting) {
  BoundedResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const std::size_t addressSpace = currentAddressSpace();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    runChild(fds[1], work, bounds, addressSpace);
  }
  ::close(fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
  bool stopped = false;
  if (whileWaiting) whileWaiting();  // the caller's events get a turn however quick the work is
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 10);
    if (ready > 0) {
      char buffer[65536];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;  // the child is done writing
      if (errno != EINTR && errno != EAGAIN) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      stopped = true;
      break;
    }
    if (whileWaiting) whileWaiting();
  }
  ::close(fds[0]);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (stopped ||
      (waited >= 0 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))) {
    result.outcome = BoundedResult::Outcome::kStopped;
    result.output.clear();
  } else if (waited >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.outcome = BoundedResult::Outcome::kDone;
  } else {
    result.output.clear();  // failed, or its end is unknown
  }
  return result;
}

#endif

}  // namespace platform
