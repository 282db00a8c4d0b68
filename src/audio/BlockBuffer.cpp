/*
 * Passes bytes from a writing to a reading thread through a ring described by head_ and fill_
 * under one mutex. Both sides wait on the same condition variable, so changes wake all waiters and
 * each rechecks its own condition.
 */
#include "audio/BlockBuffer.h"

#include <algorithm>
#include <cstring>

namespace audio {

// At least one byte is allocated, so the modulo by the ring's size never divides by zero.
BlockBuffer::BlockBuffer(std::size_t capacity, std::size_t limit)
    : data_(std::max<std::size_t>(capacity, 1)), limit_(std::clamp<std::size_t>(limit, 1, data_.size())) {}

bool BlockBuffer::write(const std::uint8_t* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  while (size > 0) {
    changed_.wait(lock, [this] { return closed_ || fill_ < limit_; });
    if (closed_ || finished_) return false;
    const std::size_t tail = (head_ + fill_) % data_.size();
    // One pass stops at the ring's physical end. With capacity and limit 10, head_ 6 and fill_ 2,
    // tail is 8: five bytes go as 2, then 3 from index 0.
    const std::size_t n = std::min({size, limit_ - fill_, data_.size() - tail});
    std::memcpy(data_.data() + tail, data, n);
    fill_ += n;
    data += n;
    size -= n;
    changed_.notify_all();
  }
  return true;
}

long BlockBuffer::read(std::uint8_t* out, std::size_t max) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || finished_ || fill_ > 0; });
  if (closed_) return -1;
  // Not closed and still empty after the wait can only mean finished_.
  if (fill_ == 0) return 0;
  std::size_t total = 0;
  while (total < max && fill_ > 0) {
    const std::size_t n = std::min({max - total, fill_, data_.size() - head_});
    std::memcpy(out + total, data_.data() + head_, n);
    head_ = (head_ + n) % data_.size();
    fill_ -= n;
    total += n;
  }
  changed_.notify_all();
  return static_cast<long>(total);
}

void BlockBuffer::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void BlockBuffer::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void BlockBuffer::deepen() {
  std::lock_guard lock(mutex_);
  limit_ = data_.size();
  changed_.notify_all();
}

std::size_t BlockBuffer::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::size_t BlockBuffer::size() const {
  std::lock_guard lock(mutex_);
  return fill_;
}

bool BlockBuffer::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

}  // namespace audio
