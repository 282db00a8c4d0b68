#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace audio {

// A library thread that runs posted jobs in order: freeing streams that played out, and work that
// must not run on the thread that asked for it (a stream's own thread cannot join itself).
// post() from any thread; the destructor runs what is queued, then joins.
class TaskThread {
 public:
  TaskThread();
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  void post(std::function<void()> job);
  // Returns once every job posted before the call has run. Not from a job.
  void drain();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace audio
