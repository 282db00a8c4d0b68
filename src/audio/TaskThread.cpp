#include "audio/TaskThread.h"

namespace audio {

TaskThread::TaskThread() {
  thread_ = std::thread([this] { run(); });
}

TaskThread::~TaskThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TaskThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void TaskThread::drain() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void TaskThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stop_ with nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job that failed (out of memory) is dropped; the thread must not end in an exception.
    }
    job = nullptr;  // what it holds (a stream, say) is released without our lock held
    lock.lock();
    busy_ = false;
    wake_.notify_all();
  }
}

}  // namespace audio
