// What the program's end relies on: background threads it can wait for, and signals to end that
// reach its event loop instead of killing the process.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>

#include "platform/DetachedThread.h"
#include "platform/TerminationSignals.h"

namespace {

using namespace std::chrono_literals;

// Sets a flag when the last copy of what a thread's work captured goes away.
struct Captured {
  explicit Captured(std::atomic<bool>* destroyed) : destroyed_(destroyed) {}
  ~Captured() { destroyed_->store(true); }
  std::atomic<bool>* destroyed_;
};

TEST(DetachedThreadTest, TheWaitEndsOnlyOnceTheWorkAndWhatItHeldAreGone) {
  ASSERT_TRUE(platform::waitForDetachedThreads(30s)) << "a thread of another test still runs";

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> destroyed{false};
  auto held = std::make_shared<Captured>(&destroyed);
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    platform::startDetachedThread([held, released, &started] {
      ++started;
      released.wait();
    });
  }
  held.reset();  // the threads hold the only copies now

  // Held by the latch: the wait cannot succeed, however long it is given.
  EXPECT_FALSE(platform::waitForDetachedThreads(50ms));
  EXPECT_FALSE(destroyed.load());

  release.set_value();
  ASSERT_TRUE(platform::waitForDetachedThreads(30s));
  EXPECT_EQ(started.load(), 2);
  // A captured audio library must not be destroyed after the program stopped waiting.
  EXPECT_TRUE(destroyed.load());
}

TEST(DetachedThreadTest, NoThreadMeansNoWait) { EXPECT_TRUE(platform::waitForDetachedThreads(0ms)); }

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// The watch is installed once per process; every test here shares it.
int readEnd() {
  static const int fd = platform::watchTerminationSignals();
  return fd;
}

class TerminationSignalsTest : public testing::TestWithParam<int> {};

// The process survives each signal, and the request is waiting on the pipe until drained.
TEST_P(TerminationSignalsTest, TheSignalBecomesARequestOnThePipe) {
  const int fd = readEnd();
  ASSERT_GE(fd, 0);
  platform::drainTerminationSignals(fd);
  ASSERT_FALSE(readable(fd));

  ASSERT_EQ(std::raise(GetParam()), 0);
  EXPECT_TRUE(readable(fd));
  platform::drainTerminationSignals(fd);
  EXPECT_FALSE(readable(fd));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest, testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case SIGTERM:
                               return "Term";
                             case SIGHUP:
                               return "Hangup";
                             default:
                               return "Interrupt";
                           }
                         });

TEST(TerminationSignalsWatchTest, ManyRequestsBeforeTheLoopLooksAreOneReadableState) {
  const int fd = readEnd();
  ASSERT_GE(fd, 0);
  // More than a pipe holds: the handler must neither block nor die on a full pipe.
  for (int i = 0; i < 70000; ++i) std::raise(SIGTERM);
  EXPECT_TRUE(readable(fd));
  platform::drainTerminationSignals(fd);
  EXPECT_FALSE(readable(fd));
}

TEST(TerminationSignalsWatchTest, OnlyTheFirstCallWatches) {
  ASSERT_GE(readEnd(), 0);
  EXPECT_EQ(platform::watchTerminationSignals(), -1);
}

}  // namespace
