#include "playback/Player.h"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/DetachedThread.h"
#include "playback/StreamTexts.h"

namespace playback {

struct Player::Shared {
  std::shared_ptr<AudioLibrary> library;
  std::shared_ptr<StatusChannel> channel;
  std::atomic<StreamHandle> stream{0};
  std::atomic<bool> workerRunning{false};
  std::atomic<std::uint64_t> generation{0};
  // Guards the changes of the marker, the generation and the stream that the UI thread and the
  // worker make at the hand-overs (abandoning, publishing a stream, ending or going on), so that a
  // number, its stream and its address always belong together.
  std::mutex mutex;
  std::optional<std::string> nextUrl;  // the address the worker connects after the attempt it abandons
  std::atomic<int> prebufferStallMs{kPrebufferStallMs};
};

Player::Player(std::shared_ptr<AudioLibrary> library, std::shared_ptr<StatusChannel> channel,
               ThreadStarter startThread)
    : shared_(std::make_shared<Shared>()), startThread_(std::move(startThread)) {
  shared_->library = std::move(library);
  shared_->channel = std::move(channel);
  if (!startThread_) startThread_ = platform::startDetachedThread;
}

void Player::setPrebufferStallLimit(std::chrono::milliseconds limit) {
  shared_->prebufferStallMs = static_cast<int>(limit.count());
}

bool Player::workerRunning() const { return shared_->workerRunning.load(); }

StreamHandle Player::stream() const { return shared_->stream.load(); }

std::uint64_t Player::generation() const { return shared_->generation.load(); }

void Player::freeStream() {
  StreamHandle stream = 0;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
    stream = shared_->stream.exchange(0);
  }
  shared_->library->StreamFree(stream);
}

void Player::forgetStream() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->generation;
  shared_->stream = 0;
}

void Player::abandonLocked(Shared& shared) {
  ++shared.generation;
  // Only the worker opens streams, so any open in progress is the abandoned attempt's.
  shared.library->StreamAbortOpen();
  shared.library->StreamFree(shared.stream.exchange(0));
}

bool Player::abandonAttempt() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->workerRunning) return false;
  abandonLocked(*shared_);
  return true;
}

void Player::startWorker(const std::string& url) {
  std::uint64_t attempt = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->workerRunning) {
      shared_->nextUrl = url;
      abandonLocked(*shared_);
      return;
    }
    // Set before the thread exists, so the worker's own clearing can never be overwritten.
    shared_->workerRunning = true;
    attempt = ++shared_->generation;
  }
  try {
    startThread_([shared = shared_, url, attempt] { workerThread(shared, url, attempt); });
  } catch (...) {
    // No worker: nothing may stay marked as running, or every later start would only beep.
    std::lock_guard lock(shared_->mutex);
    shared_->workerRunning = false;
    throw;
  }
}

void Player::workerThread(std::shared_ptr<Shared> shared, std::string url, std::uint64_t attempt) {
  for (;;) {
    try {
      connectAttempt(shared, url, attempt);
    } catch (...) {
      failAttempt(*shared, attempt);
    }
    std::lock_guard lock(shared->mutex);
    if (!shared->nextUrl) {
      shared->workerRunning = false;
      return;
    }
    url = std::move(*shared->nextUrl);
    shared->nextUrl.reset();
    attempt = shared->generation.load();
  }
}

void Player::failAttempt(Shared& shared, std::uint64_t attempt) noexcept {
  // Out of memory or of threads: the attempt ends as an open that failed with the library's memory
  // error, and its stream, if it has one by now, is freed.
  try {
    std::unique_lock lock(shared.mutex);
    if (shared.generation.load() != attempt) return;
    const StreamHandle stream = shared.stream.exchange(0);
    lock.unlock();
    shared.library->StreamFree(stream);
    shared.channel->sendAndWait({PLAYER_CONNECT_FAILED, kErrorMemory, {}, attempt});
  } catch (...) {
    // Nothing more can be said; the window hears of the next attempt.
  }
}

void Player::readStreamTitle(Shared& shared, StreamHandle stream, std::uint64_t attempt, bool posted) {
  const std::optional<std::string> meta = shared.library->ChannelGetTags(stream, kTagMeta);
  if (!meta) return;
  const std::optional<std::string> title = playback::readStreamTitle(*meta);
  if (!title) return;
  // New metadata comes on a library thread, which must not wait for the window.
  if (posted) {
    shared.channel->post({PLAYER_TITLE, 0, *title, attempt});
  } else {
    shared.channel->sendAndWait({PLAYER_TITLE, 0, *title, attempt});
  }
}

void Player::connectAttempt(const std::shared_ptr<Shared>& shared, const std::string& url,
                            std::uint64_t attempt) {
  AudioLibrary& library = *shared->library;
  auto send = [&](StatusMessage message) {
    message.generation = attempt;
    shared->channel->sendAndWait(message);
  };
  auto current = [&] { return shared->generation.load() == attempt; };
  // The library says the handle is unknown: the stream was freed under us (the output closed).
  auto gone = [&] { return library.ErrorGetCode() == kErrorHandle; };

  library.StreamFree(shared->stream.exchange(0));

  std::weak_ptr<Shared> weak = shared;
  struct Opened {
    StreamHandle stream;
    int error;
  };
  // The calls never overlap: the first may run on a thread of its own, but it is waited for.
  auto open = [shared, url, weak, attempt]() -> Opened {
    const std::uint32_t flags = kStreamStatus | kStreamBlock | kStreamAutoFree;
    DownloadCallback status = [weak, attempt](const void* buffer, std::uint32_t length) {
      // Only the server's status text interests the window; the data calls pass.
      if (!buffer || length != 0) return;
      if (auto s = weak.lock()) {
        s->channel->post({PLAYER_SERVER_STATUS, 0, static_cast<const char*>(buffer), attempt});
      }
    };
    const StreamHandle opened = shared->library->StreamCreateURL(url, 0, flags, std::move(status));
    // The error code belongs to the thread that made the call.
    return {opened, opened == 0 ? shared->library->ErrorGetCode() : 0};
  };
  // Dialling starts together with the message rather than after it: at start-up the window handles
  // it only once its event loop runs. What the window is told, and in which order, stays the same.
  std::future<Opened> opening;
  try {
    opening = std::async(std::launch::async, open);
  } catch (const std::system_error&) {
    // No thread to spare: dial after the message instead.
  }
  send({PLAYER_CONNECTING});
  Opened opened = opening.valid() ? opening.get() : open();
  // An abort meant for an earlier attempt can reach this one's open only when it raced the hand-over.
  while (opened.stream == 0 && opened.error == kErrorAborted && current()) opened = open();
  const StreamHandle stream = opened.stream;
  if (stream == 0) {
    if (current()) send({PLAYER_CONNECT_FAILED, opened.error});
    return;
  }
  {
    std::unique_lock lock(shared->mutex);
    if (current()) {
      shared->stream = stream;
    } else {
      lock.unlock();
      library.StreamFree(stream);
      return;
    }
  }

  // The stream vanished under the attempt (freed with the output it played on): the window is told the
  // connection is lost, so it shows the play picture with the notice and tries again, instead of a
  // start over silence.
  auto lost = [&] {
    library.StreamFree(stream);
    StreamHandle expected = stream;
    shared->stream.compare_exchange_strong(expected, 0);
    if (current()) send({PLAYER_CONNECTION_LOST});
  };

  // A pre-buffer whose level has not risen for the stall limit holds the attempt no longer: it ends as
  // a lost connection, which the window retries. Rising means kPrebufferRisePercent above the level of
  // the last rise. The buffer is two seconds at the announced bit rate, so a stream that arrives at 1 %
  // of its own rate still rises that much in 10 s (at its own rate it does in a tenth of a second),
  // while a server that trickles a byte now and then cannot keep the attempt going, and one that
  // feeds just enough holds it for at most 75 / 5 limits.
  const auto stallLimit = std::chrono::milliseconds(shared->prebufferStallMs.load());
  auto lastRise = std::chrono::steady_clock::now();
  int risenTo = -1;
  int lastPercent = -1;
  for (;;) {
    if (!current()) return;
    const std::uint64_t endPosition = library.StreamGetFilePosition(stream, kFilePosEnd);
    if (endPosition == kFilePosError && gone()) return lost();
    const auto end = static_cast<std::uint32_t>(endPosition);
    if (end == 0xFFFFFFFFu) break;
    std::uint64_t buffered = library.StreamGetFilePosition(stream, kFilePosBuffer);
    if (buffered == kFilePosError) {
      if (gone()) return lost();
      buffered = 0;
    }
    // An end of 0 counts as an empty buffer rather than a division by zero.
    const auto percent =
        end == 0 ? 0 : static_cast<std::int32_t>(static_cast<std::int64_t>(buffered) * 100 / end);
    const bool changed = percent != lastPercent;
    if (changed) {
      send({PLAYER_BUFFERING, percent});
      lastPercent = percent;
    }
    if (percent > kPrebufferLimitPercent) break;
    const std::uint64_t connected = library.StreamGetFilePosition(stream, kFilePosConnected);
    if (connected == kFilePosError && gone()) return lost();
    if (connected == 0) break;
    const auto now = std::chrono::steady_clock::now();
    if (risenTo < 0 || percent >= risenTo + kPrebufferRisePercent) {
      risenTo = percent;
      lastRise = now;
    } else if (now - lastRise >= stallLimit) {
      return lost();
    }
    // Nothing new yet: give the download a moment instead of asking again at once.
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(kPrebufferPollMs));
  }
  if (!current()) return;
  send({PLAYER_BUFFERED});

  std::optional<std::string> headers = library.ChannelGetTags(stream, kTagIcy);
  if (!headers && !gone()) headers = library.ChannelGetTags(stream, kTagHttp);
  if (!headers && gone()) return lost();
  if (headers) {
    for (const StatusMessage& message : headerMessages(*headers)) send(message);
  }
  readStreamTitle(*shared, stream, attempt, false);

  const SyncHandle meta = library.ChannelSetSync(
      stream, kSyncMeta, 0, [weak, attempt](SyncHandle, StreamHandle channelHandle, std::uint32_t) {
        if (auto s = weak.lock()) readStreamTitle(*s, channelHandle, attempt, true);
      });
  if (meta == 0 && gone()) return lost();
  // Without this sync no reconnection would ever follow the end of the download.
  const SyncHandle downloadEnd = library.ChannelSetSync(
      stream, kSyncDownload, 0, [weak, attempt](SyncHandle, StreamHandle, std::uint32_t) {
        if (auto s = weak.lock()) s->channel->post({PLAYER_CONNECTION_LOST, 0, {}, attempt});
      });
  if (downloadEnd == 0) return lost();
  if (!library.ChannelPlay(stream, false)) return lost();
  send({PLAYER_STARTED});
}

}  // namespace playback
