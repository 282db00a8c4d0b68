// The bounded copy of the process that parses untrusted pages: what it inherits from the player and
// what becomes of it when the player dies or cannot make it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/BoundedRun.h"

namespace {

using namespace std::chrono_literals;
using platform::BoundedResult;
using platform::BoundedWork;

// What the copy sees of itself: its descriptors on the first line, its core file limits on the second.
std::string describeItself(std::string_view) {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    out += entry.path().filename().string() + " ";
  }
  out += "\n";
  std::ifstream limits("/proc/self/limits");
  for (std::string line; std::getline(limits, line);) {
    const std::string label = "Max core file size";
    if (line.rfind(label, 0) == 0) out += line.substr(label.size());
  }
  return out;
}

const BoundedWork kDescribeItself("describe-itself", describeItself);

const BoundedWork kEcho("echo", [](std::string_view input) { return std::string(input); });

const BoundedWork kSleep("sleep", [](std::string_view) {
  std::this_thread::sleep_for(60s);
  return std::string("late");
});

TEST(BoundedRunTest, TheInputReachesTheWorkAndItsAnswerComesBack) {
  const char head[] = "\0binary\r\n\x1a\xff";
  const std::string input = std::string(head, sizeof head - 1) + std::string(300000, 'x');
  for (const std::string& given : {std::string(), input}) {
    const BoundedResult run = platform::runBounded(kEcho, given, {});
    EXPECT_EQ(run.outcome, BoundedResult::Outcome::kDone);
    EXPECT_EQ(run.output, given);
  }
}

TEST(BoundedRunTest, TheCopyHoldsNoDescriptorOfThePlayerAndLeavesNoCoreFile) {
  // A descriptor that a started program would not get; a copy of the process gets it all the same.
  // Numbered high, where the copy's own listing cannot take its number.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int extra = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(extra, 200);
  // A core limit as high as this process may set it, so that the copy's own limit shows.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit raised{core.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : core.rlim_max, core.rlim_max};
  ::setrlimit(RLIMIT_CORE, &raised);

  const BoundedResult run = platform::runBounded(kDescribeItself, "", {});
  ::setrlimit(RLIMIT_CORE, &core);
  ::close(extra);

  ASSERT_EQ(run.outcome, BoundedResult::Outcome::kDone);
  std::istringstream lines(run.output);
  std::string fdLine, coreLine;
  std::getline(lines, fdLine);
  std::getline(lines, coreLine);
  std::set<int> fds;
  std::istringstream fdWords(fdLine);
  for (int fd; fdWords >> fd;) fds.insert(fd);
  EXPECT_EQ(fds.count(extra), 0u) << "descriptors of the copy: " << fdLine;
  // Standard input, output and error, the pipe, and the descriptor of the listing itself.
  EXPECT_LE(fds.size(), 5u) << "descriptors of the copy: " << fdLine;
  std::istringstream coreWords(coreLine);
  std::string soft, hard;
  coreWords >> soft >> hard;
  EXPECT_EQ(soft, "0") << coreLine;
  EXPECT_EQ(hard, "0") << coreLine;
}

// The window closes while the copy works: the copy is ended at once, not at its limits.
TEST(BoundedRunTest, GivingUpEndsTheCopyAtOnce) {
  platform::RunBounds bounds;
  bounds.cpu = 60s;
  bounds.wall = 60s;
  const auto start = std::chrono::steady_clock::now();
  const BoundedResult run = platform::runBounded(
      kSleep, "", bounds, {}, [&] { return std::chrono::steady_clock::now() - start > 300ms; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(run.outcome, BoundedResult::Outcome::kFailed);
  EXPECT_EQ(run.output, "");
}

// A player killed while its copy works: the copy must not go on for its own minute.
TEST(BoundedRunTest, TheCopyDiesWithThePlayer) {
  // Orphans come to this process, so that the copy can be watched and collected here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t player = ::fork();
  ASSERT_GE(player, 0);
  if (player == 0) {
    platform::RunBounds bounds;
    bounds.cpu = 60s;
    bounds.wall = 60s;
    platform::runBounded(kSleep, "", bounds);
    ::_exit(0);
  }

  // The copy, once the player has made it.
  const std::string children =
      "/proc/" + std::to_string(player) + "/task/" + std::to_string(player) + "/children";
  pid_t copy = 0;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       copy == 0 && std::chrono::steady_clock::now() < until;) {
    std::ifstream list(children);
    if (!(list >> copy)) {
      copy = 0;
      std::this_thread::sleep_for(10ms);
    }
  }
  ::kill(player, SIGKILL);
  int status = 0;
  ::waitpid(player, &status, 0);
  ASSERT_NE(copy, 0) << "the player made no copy";

  bool ended = false;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !ended && std::chrono::steady_clock::now() < until;) {
    ended = ::waitpid(copy, &status, WNOHANG) == copy;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    ::kill(copy, SIGKILL);
    ::waitpid(copy, &status, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(ended) << "the copy outlived the player by 5 s";
  if (ended) {
    // Killed with the player, or, when the player went before the copy had asked for that, ended by
    // the copy itself on finding its parent gone (exit code 5).
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 5))
        << "status " << status;
  }
}

// No process can be made (strict overcommit, the process limit): clone fails as the kernel fails it.
// Tried in a process of its own, since the filter cannot be taken back.
TEST(BoundedRunTest, NoCopyToBeHadIsAnOrdinaryFailure) {
  const pid_t tryer = ::fork();
  ASSERT_GE(tryer, 0);
  if (tryer == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(10);
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) ::_exit(11);
    try {
      const BoundedResult run = platform::runBounded(kEcho, "made", {});
      ::_exit(run.outcome == BoundedResult::Outcome::kFailed && run.output.empty() ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(tryer, &status, 0), tryer);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) >= 10) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not an ordinary failure, 2: it threw";
}

}  // namespace
