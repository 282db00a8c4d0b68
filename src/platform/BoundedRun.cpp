#include "platform/BoundedRun.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <new>
#endif

namespace platform {

#ifdef _WIN32

BoundedResult runBounded(const std::function<std::string()>& work, const RunBounds&,
                         const std::function<void()>&, const std::function<bool()>&) {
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

// The child's end of the pipe, at a number fixed before every other descriptor is closed.
constexpr int kChildPipe = 3;

// Keeps standard input, output and error (a sanitizer's report still reaches the terminal) and the
// pipe; drops every other descriptor the child inherited: sockets, files and the event loop's
// descriptors of the player are none of its business, and a connection it held would outlive the
// player's own close of it.
void keepOnlyThePipe(int fd) {
  if (fd != kChildPipe) {
    if (::dup2(fd, kChildPipe) < 0) ::_exit(4);
    ::close(fd);
  }
  if (::close_range(kChildPipe + 1, ~0U, 0) == 0) return;
  // A kernel older than close_range (5.9).
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int other = kChildPipe + 1; other < (limit > 0 ? limit : 65536); ++other) ::close(other);
}

[[noreturn]] void runChild(int fd, const std::function<std::string()>& work, const RunBounds& bounds,
                           std::size_t addressSpace, pid_t parent) {
  // The parent-death signal is sent when the thread that forked ends; the callers fork from the UI
  // thread, which lives as long as the process. A parent gone before the request took effect is
  // seen by the check after it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(5);
  keepOnlyThePipe(fd);
  // The limits below end the child by a signal whose default leaves a core file in the working
  // folder: a page that made the parser swell must not leave hundreds of megabytes behind.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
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
      const ssize_t n = ::write(kChildPipe, out.data() + written, out.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(2);
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
    ::_exit(3);  // out of memory within the limit, most likely
  }
  ::_exit(0);
}

// Collects the ended child; false when its end cannot be known.
bool reap(pid_t pid, int& status) {
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited >= 0;
}

}  // namespace

BoundedResult runBounded(const std::function<std::string()>& work, const RunBounds& bounds,
                         const std::function<void()>& whileWaiting, const std::function<bool()>& givenUp) {
  BoundedResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  std::size_t addressSpace = 0;
  try {
    addressSpace = currentAddressSpace();
  } catch (const std::bad_alloc&) {
    // The child then runs without a memory limit of its own; the processor limit still holds.
  }
  const pid_t parent = ::getpid();
  // Nothing is allocated or copied between here and the child's start: under strict overcommit the
  // fork itself is what fails (EAGAIN, ENOMEM), and that is an ordinary failed result.
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    runChild(fds[1], work, bounds, addressSpace, parent);
  }
  ::close(fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
  bool stopped = false;
  bool lost = false;  // the output could not be kept, or the caller left: no result either way
  const auto giveUp = [&] {
    ::kill(pid, SIGKILL);
    lost = true;
  };
  try {
    if (whileWaiting) whileWaiting();  // the caller's events get a turn however quick the work is
    for (;;) {
      if (givenUp && givenUp()) {
        giveUp();
        break;
      }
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
  } catch (const std::bad_alloc&) {
    giveUp();
  } catch (...) {
    // Whatever the caller's hook threw is its own; the child is not left running behind it.
    ::kill(pid, SIGKILL);
    ::close(fds[0]);
    int ignored = 0;
    reap(pid, ignored);
    throw;
  }
  ::close(fds[0]);
  int status = 0;
  const bool known = reap(pid, status);
  if (lost) {
    result.output.clear();
    result.output.shrink_to_fit();
    result.outcome = BoundedResult::Outcome::kFailed;
  } else if (stopped ||
             (known && WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))) {
    result.outcome = BoundedResult::Outcome::kStopped;
    result.output.clear();
  } else if (known && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.outcome = BoundedResult::Outcome::kDone;
  } else {
    result.output.clear();  // failed, or its end is unknown
  }
  return result;
}

#endif

}  // namespace platform
