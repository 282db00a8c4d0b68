#include "audio/Stream.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "audio/CaughtError.h"
#include "audio/Decoder.h"
#include "audio/DecoderSource.h"
#include "platform/StartTrace.h"

namespace audio {

using namespace playback;
using Clock = std::chrono::steady_clock;

namespace {

// The download buffer for the announced bit rate (128 kbit/s when none is announced).
std::unique_ptr<BlockBuffer> newBufferFor(const HeaderBlock& headers) {
  long kbps = 128;
  if (const auto br = headers.value("icy-br")) {
    long parsed = 0;
    const auto [end, ec] = std::from_chars(br->data(), br->data() + br->size(), parsed);
    if (ec == std::errc() && end != br->data() && parsed > 0) kbps = std::clamp(parsed, 16L, 1536L);
  }
  const std::size_t bytesPerSecond = static_cast<std::size_t>(kbps) * 1000 / 8;
  return std::make_unique<BlockBuffer>(
      bytesPerSecond * Stream::kBufferSeconds,
      std::min(bytesPerSecond * Stream::kStartBufferSeconds, Stream::kStartBufferMaxBytes));
}

}  // namespace

Stream::Stream(Settings settings, PlayedOut playedOut)
    : settings_(std::move(settings)),
      playedOut_(std::move(playedOut)),
      channel_(std::make_shared<Channel>(settings_.sampleRate * kDecodedAheadMs / 1000)) {}

Stream::~Stream() {
  shutdown();
  join();
}

ErrorCode Stream::open() {
  prebuffering_.store(settings_.prebufferPercent > 0);
  try {
    // Set before the download may call: the decoder thread it starts reads source_.
    source_ = std::move(settings_.taken);
    if (source_ && source_->attach(*this)) {
      platform::tracePoint("stream-taken-over");
    } else {
      platform::tracePoint("connect");
      source_ = std::make_shared<HttpSource>(settings_.url, settings_.followPlaylists, settings_.limits,
                                             settings_.caFile);
      source_->start(*this);
    }
    prepareDecoders();
  } catch (...) {
    return caughtError();  // no thread for the download
  }
  const auto deadline = source_->startedAt() + std::chrono::milliseconds(source_->limits().openMs);
  std::unique_lock lock(mutex_);
  openChanged_.wait_until(lock, deadline, [this] { return aborted_ || openState_ != OpenState::Connecting; });
  if (aborted_) return kErrorInit;
  if (openState_ == OpenState::Connecting) return kErrorTimeout;
  if (openState_ == OpenState::Failed) return openError_;
  if (settings_.prebufferPercent > 0) {
    // Fill the download buffer to the configured share before returning, as far as it fills.
    const std::uint64_t want =
        buffer_->limit() * std::min<std::uint32_t>(settings_.prebufferPercent, 100) / 100;
    openChanged_.wait_until(lock, Clock::now() + std::chrono::milliseconds(settings_.limits.openMs),
                            [&] { return aborted_ || downloadEnded_ || buffer_->size() >= want; });
    prebuffering_.store(false);
    if (aborted_) return kErrorInit;
  }
  return kOk;
}

void Stream::abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  openChanged_.notify_all();
}

bool Stream::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void Stream::shutdown() {
  shutDown_.store(true);
  {
    std::lock_guard lock(stopMutex_);
    decoderStop_.store(true);
  }
  stopped_.notify_all();
  if (source_) source_->cancel();
  {
    std::lock_guard lock(mutex_);
    if (buffer_) buffer_->close();
  }
  // Wait for a user callback in progress, unless this is it calling us.
  if (callbackThread_.load() != std::this_thread::get_id()) {
    std::lock_guard wait(callbackMutex_);
  }
}

void Stream::join() {
  if (source_) source_->join();
  // The download thread is done, so nothing starts the decoder thread any more.
  if (decoderThread_.joinable()) decoderThread_.join();
}

bool Stream::runsOnStreamThread() const {
  return (source_ && source_->callsFromThisThread()) || std::this_thread::get_id() == decoderThreadId_.load();
}

std::uint64_t Stream::filePosition(std::uint32_t mode) const {
  std::lock_guard lock(mutex_);
  switch (mode) {
    case kFilePosEnd:
      return buffer_ ? buffer_->limit() : 0;
    case kFilePosBuffer:
      return buffer_ ? buffer_->size() : 0;
    case kFilePosConnected:
      return downloadEnded_ ? 0 : 1;
    default:
      return kFilePosError;
  }
}

std::optional<std::string> Stream::tags(std::uint32_t type) const {
  std::lock_guard lock(mutex_);
  switch (type) {
    case kTagIcy:
      if (icy_ && !headerBlock_.empty()) return headerBlock_;
      return std::nullopt;
    case kTagHttp:
      if (!icy_ && !headerBlock_.empty()) return headerBlock_;
      return std::nullopt;
    case kTagMeta:
      return meta_;
    default:
      return std::nullopt;
  }
}

bool Stream::addSync(SyncHandle handle, std::uint32_t type, SyncCallback callback,
                     std::function<void(std::function<void()>)> postLate) {
  if (type != kSyncMeta && type != kSyncDownload) return false;
  bool late = false;
  {
    std::lock_guard lock(mutex_);
    syncs_.push_back({handle, type, callback});
    late = type == kSyncDownload && downloadEnded_;
  }
  if (late) {
    // The download ended before anyone listened: tell the late listener too, or it would wait
    // for an end that has already happened.
    postLate([self = shared_from_this(), handle, callback] {
      self->callUser([&] { callback(handle, self->handle(), 0); });
    });
  }
  return true;
}

void Stream::callUser(const std::function<void()>& fn) {
  if (shutDown_.load()) return;
  std::lock_guard lock(callbackMutex_);
  if (shutDown_.load()) return;
  callbackThread_.store(std::this_thread::get_id());
  // A callback that throws is this thread's to handle; the marker must not outlive the call.
  struct Unmark {
    std::atomic<std::thread::id>& thread;
    ~Unmark() { thread.store(std::thread::id{}); }
  } unmark{callbackThread_};
  fn();
}

std::vector<Stream::Sync> Stream::syncsOf(std::uint32_t type) const {
  std::vector<Sync> matching;
  for (const auto& sync : syncs_) {
    if (sync.type == type) matching.push_back(sync);
  }
  return matching;
}

void Stream::fireSyncs(std::uint32_t type) {
  std::vector<Sync> matching;
  {
    std::lock_guard lock(mutex_);
    matching = syncsOf(type);
  }
  fire(matching);
}

void Stream::fire(const std::vector<Sync>& syncs) {
  for (const auto& sync : syncs) callUser([&] { sync.callback(sync.handle, handle(), 0); });
}

void Stream::setMeta(const std::string& text) {
  std::lock_guard lock(mutex_);
  meta_ = text;
}

void Stream::finishOpen(ErrorCode code) {
  {
    std::lock_guard lock(mutex_);
    if (openState_ != OpenState::Connecting) return;
    if (code == kOk) {
      openState_ = OpenState::Ready;
    } else {
      openState_ = OpenState::Failed;
      // A transport failure explains an undecodable stub better than "bad format".
      openError_ = downloadEnded_ && endCode_ != kOk ? endCode_ : code;
    }
  }
  openChanged_.notify_all();
}

bool Stream::onStreamStart(const HeaderBlock& headers) {
  platform::tracePoint("answer");
  ErrorCode failed = kOk;
  {
    std::lock_guard lock(mutex_);
    try {
      const std::string hint = Decoder::formatFor(headers.value("content-type").value_or(""));
      buffer_ = newBufferFor(headers);
      headerBlock_ = headers.block();
      icy_ = headers.isIcy();
      if (shutDown_.load()) return false;
      decoderThread_ = std::thread([this, hint] { decodeLoop(hint); });
    } catch (...) {
      // No buffer or no decoder thread: the open fails with the memory error instead of waiting for a
      // decoder that never comes.
      failed = caughtError();
      buffer_.reset();
    }
  }
  if (failed != kOk) {
    finishOpen(failed);
    return false;
  }
  if (settings_.sendStatus && settings_.download) {
    const std::string status = headers.statusLine();
    callUser([&] { settings_.download(status.c_str(), 0); });
  }
  return true;
}

bool Stream::onAudio(const std::uint8_t* data, std::size_t size) {
  platform::tracePoint("first-audio-byte");
  if (!buffer_->write(data, size)) return false;
  if (settings_.download) callUser([&] { settings_.download(data, static_cast<std::uint32_t>(size)); });
  if (prebuffering_.load()) {
    { std::lock_guard lock(mutex_); }
    openChanged_.notify_all();
  }
  return true;
}

void Stream::onMetadata(const std::string& text) {
  setMeta(text);
  fireSyncs(kSyncMeta);
}

void Stream::onEnd(ErrorCode code) {
  bool started = false;
  std::vector<Sync> ended;
  {
    std::lock_guard lock(mutex_);
    downloadEnded_ = true;
    endCode_ = code;
    started = buffer_ != nullptr;
    if (buffer_) buffer_->finish();
    if (!started && openState_ == OpenState::Connecting) {
      openState_ = OpenState::Failed;
      openError_ = code == kOk ? kErrorFileOpen : code;
    }
    // Taken together with the flag: a sync added later sees the flag and fires on its own. Last, as
    // the one step that allocates: the end above stands even when it fails.
    ended = syncsOf(kSyncDownload);
  }
  openChanged_.notify_all();
  if (!started) return;
  if (settings_.download) callUser([&] { settings_.download(nullptr, 0); });
  fire(ended);
}

void Stream::play() {
  platform::tracePoint("play");
  channel_->play();
  std::lock_guard lock(mutex_);
  if (buffer_) buffer_->deepen();
}

void Stream::pause(std::chrono::milliseconds time) {
  std::unique_lock lock(stopMutex_);
  stopped_.wait_for(lock, time, [this] { return decoderStop_.load(); });
}

void Stream::resumeIfRefilled() {
  if (!channel_->stalled()) return;
  // Resume once a quarter of the deep buffer is back, so a slow download pauses once instead of
  // stuttering on every few bytes.
  if (buffer_->finished() || buffer_->size() * 4 >= buffer_->capacity()) channel_->resumeAfterStall();
}

std::chrono::milliseconds Stream::refillWait(const PcmRing& ring) const {
  // A stalled channel takes nothing from the ring: look again soon for the refilled buffer.
  if (channel_->stalled()) return std::chrono::milliseconds(kRefillPollMs);
  // Otherwise sleep until the output has taken half of the ring and refill it in one go: a few
  // wake-ups a second instead of one per decoded frame, with the other half still ahead of it.
  const std::size_t half = ring.capacityFrames() / 2;
  const std::size_t free = ring.framesFree();
  const std::size_t frames = free >= half ? 0 : half - free;
  return std::chrono::milliseconds(
      std::max<std::size_t>(kRefillPollMs, frames * 1000 / settings_.sampleRate));
}

void Stream::decodeLoop(std::string formatHint) {
  decoderThreadId_.store(std::this_thread::get_id());
  try {
    decode(std::move(formatHint));
  } catch (...) {
    // Out of memory while decoding, or a callback that failed: the stream ends as a failed open or,
    // once playing, as undecodable data does.
    channel_->markEnded();
    finishOpen(caughtError());
    if (source_) source_->cancel();
    std::lock_guard lock(mutex_);
    if (buffer_) buffer_->close();
  }
}

void Stream::decode(std::string formatHint) {
  Decoder decoder([this](std::uint8_t* out, std::size_t size) { return buffer_->read(out, size); },
                  formatHint, settings_.sampleRate, [this] { return decoderStop_.load(); });
  const ErrorCode opened = decoder.open();
  if (opened != kOk) {
    channel_->markEnded();
    finishOpen(opened);
    // Nothing to play: stop the download as well.
    source_->cancel();
    {
      std::lock_guard lock(mutex_);
      if (buffer_) buffer_->close();
    }
    return;
  }
  platform::tracePoint("decoder-open");
  if (auto title = decoder.takeTitle()) setMeta(*title);
  finishOpen(kOk);

  PcmRing& ring = channel_->ring();
  std::vector<float> pcm;
  std::size_t done = 0;  // frames of pcm already in the ring
  while (!decoderStop_.load()) {
    if (done * 2 >= pcm.size()) {
      pcm.clear();
      done = 0;
      if (!decoder.decode(pcm)) break;
      if (auto title = decoder.takeTitle()) {
        setMeta(*title);
        fireSyncs(kSyncMeta);
      }
      continue;
    }
    done += ring.write(pcm.data() + done * 2, pcm.size() / 2 - done);
    platform::tracePoint("first-decoded");
    if (done * 2 < pcm.size()) {
      resumeIfRefilled();
      pause(refillWait(ring));
    }
  }
  channel_->markEnded();
  if (decoderStop_.load()) return;
  // Undecodable data mid-stream also ends up here: stop the download so its end is reported.
  source_->cancel();
  {
    std::lock_guard lock(mutex_);
    if (buffer_) buffer_->close();
  }
  while (!decoderStop_.load() && !channel_->playedOut()) pause(std::chrono::milliseconds(20));
  if (!decoderStop_.load()) playedOut_(handle());
}

}  // namespace audio
