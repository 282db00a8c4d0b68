#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace audio {

// The stream's download buffer: a byte ring of fixed size, allocated once.
//
// Threads: the download thread writes (and blocks while the ring is full: that is what holds the
// download back before playback and keeps it topped up during it); the decoder thread reads (and
// blocks while it is empty). Any thread may call close(), size() and finish().
class BlockBuffer {
 public:
  explicit BlockBuffer(std::size_t capacity);

  // Writes all of `data`, waiting for room. False when closed first.
  bool write(const std::uint8_t* data, std::size_t size);
  // Waits for data; returns the byte count (> 0), 0 at the end (finished and empty), -1 closed.
  long read(std::uint8_t* out, std::size_t max);

  // No more data will be written; readers drain what is left, then see the end.
  void finish();
  // Wakes every wait for good: writes and reads fail from now on.
  void close();

  std::size_t size() const;
  std::size_t capacity() const { return data_.size(); }
  bool finished() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;  // next byte to read
  std::size_t fill_ = 0;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace audio
