#include "audio/EarlyDownload.h"

#include "audio/CaughtError.h"
#include "platform/StartTrace.h"

namespace audio {

using namespace playback;

EarlyDownload::EarlyDownload(std::string url, bool followPlaylists, HttpSource::TimeLimits limits)
    : url_(std::move(url)), source_(url_, followPlaylists, limits) {
  platform::tracePoint("connect");
  source_.start(*this);
}

EarlyDownload::~EarlyDownload() {
  cancel();
  join();
}

void EarlyDownload::start(Download::Listener& listener) {
  std::lock_guard lock(mutex_);
  if (kept_.empty() && !ended_) {
    listener_ = &listener;
    direct_ = true;
    return;
  }
  // Throws when no thread can be had; nothing then calls the listener, and what is kept stays kept.
  handOver_ = std::thread([this] { handOver(); });
  listener_ = &listener;
  handOverId_ = handOver_.get_id();
}

void EarlyDownload::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  source_.cancel();
}

void EarlyDownload::join() {
  source_.join();
  if (handOver_.joinable() && handOver_.get_id() != std::this_thread::get_id()) handOver_.join();
}

bool EarlyDownload::callsFromThisThread() const {
  if (source_.callsFromThisThread()) return true;
  std::lock_guard lock(mutex_);
  return handOverId_ == std::this_thread::get_id();
}

bool EarlyDownload::waitUntilConnecting(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return connecting_ || cancelled_; });
}

void EarlyDownload::onConnecting() {
  {
    std::lock_guard lock(mutex_);
    connecting_ = true;
  }
  changed_.notify_all();
}

bool EarlyDownload::keep(Event&& event, std::unique_lock<std::mutex>& lock) {
  if (direct_) return false;
  const std::size_t size = event.bytes.size();
  kept_.push_back(std::move(event));  // may throw: the count follows what is really kept
  keptBytes_ += size;
  lock.unlock();
  changed_.notify_all();
  return true;
}

bool EarlyDownload::onStreamStart(const HeaderBlock& headers) {
  std::unique_lock lock(mutex_);
  if (refused_ || cancelled_) return false;
  if (keep({Event::Kind::Start, headers, {}}, lock)) return true;
  lock.unlock();
  return listener_->onStreamStart(headers);
}

bool EarlyDownload::onAudio(const std::uint8_t* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  // Kept up to the bound; then the connection waits until a listener takes over.
  changed_.wait(lock, [this] { return direct_ || refused_ || cancelled_ || keptBytes_ < kMaxKeptBytes; });
  if (refused_ || cancelled_) return false;
  if (!direct_ && !kept_.empty() && kept_.back().kind == Event::Kind::Audio) {
    kept_.back().bytes.append(reinterpret_cast<const char*>(data), size);
    keptBytes_ += size;
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  if (keep({Event::Kind::Audio, {}, std::string(reinterpret_cast<const char*>(data), size)}, lock)) return true;
  lock.unlock();
  return listener_->onAudio(data, size);
}

void EarlyDownload::onMetadata(const std::string& text) {
  std::unique_lock lock(mutex_);
  if (refused_) return;
  if (keep({Event::Kind::Metadata, {}, text}, lock)) return;
  lock.unlock();
  listener_->onMetadata(text);
}

void EarlyDownload::onEnd(ErrorCode code) {
  std::unique_lock lock(mutex_);
  connecting_ = true;  // nothing more to wait for
  if (failure_ != kOk) code = failure_;
  if (!direct_) {
    // Kept without allocating: the end must reach the listener even when memory has run out.
    ended_ = true;
    endCode_ = code;
    lock.unlock();
    changed_.notify_all();
    return;
  }
  lock.unlock();
  changed_.notify_all();
  listener_->onEnd(code);
}

bool EarlyDownload::deliver(const Event& event) {
  switch (event.kind) {
    case Event::Kind::Start:
      return listener_->onStreamStart(event.headers);
    case Event::Kind::Audio:
      return listener_->onAudio(reinterpret_cast<const std::uint8_t*>(event.bytes.data()), event.bytes.size());
    case Event::Kind::Metadata:
      listener_->onMetadata(event.bytes);
      return true;
  }
  return true;
}

void EarlyDownload::handOver() {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (kept_.empty()) {
      direct_ = true;
      const bool ended = ended_;
      const ErrorCode code = failure_ != kOk ? failure_ : endCode_;
      lock.unlock();
      changed_.notify_all();
      if (ended) {
        try {
          listener_->onEnd(code);
        } catch (...) {
          // The listener settles its end before anything in it can fail.
        }
      }
      return;
    }
    Event event = std::move(kept_.front());
    kept_.pop_front();
    keptBytes_ -= event.bytes.size();
    // Once the listener has said stop, or the download was called off, only the end still counts.
    const bool skip = refused_ || cancelled_;
    lock.unlock();
    changed_.notify_all();
    ErrorCode failed = kOk;
    try {
      if (skip || deliver(event)) continue;
    } catch (...) {
      failed = caughtError();
    }
    lock.lock();
    refused_ = true;
    if (failed != kOk) failure_ = failed;
    lock.unlock();
    changed_.notify_all();
    // A listener that failed hears the end with its reason; the source stops soon.
    if (failed != kOk) source_.cancel();
  }
}

}  // namespace audio
