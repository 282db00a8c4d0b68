#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace audio {

// The stream's download buffer: a byte ring allocated once, filled up to a limit that may only grow
// (a shallow one that a server's burst fills at once for a quick start, the whole ring once playback
// runs, so that a stalled download has seconds of cover).
//
// Threads: the download thread writes (and blocks while the fill is at the limit: that is what holds
// the download back before playback and keeps it topped up during it); the decoder thread reads (and
// blocks while it is empty). Any thread may call close(), size(), limit(), deepen() and finish().
class BlockBuffer {
 public:
  // `limit` is clamped to 1..capacity.
  BlockBuffer(std::size_t capacity, std::size_t limit);
  explicit BlockBuffer(std::size_t capacity) : BlockBuffer(capacity, capacity) {}

  // Writes all of `data`, waiting for room. False when closed first.
  bool write(const std::uint8_t* data, std::size_t size);
  // Waits for data; returns the byte count (> 0), 0 at the end (finished and empty), -1 closed.
  long read(std::uint8_t* out, std::size_t max);

  // No more data will be written; readers drain what is left, then see the end.
  void finish();
  // Wakes every wait for good: writes and reads fail from now on.
  void close();

  // Raises the limit to the whole ring; a blocked write goes on.
  void deepen();

  std::size_t size() const;
  std::size_t limit() const;
  std::size_t capacity() const { return data_.size(); }
  bool finished() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;  // next byte to read
  std::size_t fill_ = 0;
  std::size_t limit_;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace audio
