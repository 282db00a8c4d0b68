#include "playback/Player.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/DetachedThread.h"
#include "playback/StreamTexts.h"

namespace playback {

struct Player::Shared {
  std::shared_ptr<AudioLibrary> library;
  std::shared_ptr<StatusChannel> channel;
  std::atomic<StreamHandle> stream{0};
  std::atomic<bool> workerRunning{false};
};

Player::Player(std::shared_ptr<AudioLibrary> library, std::shared_ptr<StatusChannel> channel)
    : shared_(std::make_shared<Shared>()) {
  shared_->library = std::move(library);
  shared_->channel = std::move(channel);
}

bool Player::workerRunning() const { return shared_->workerRunning.load(); }

StreamHandle Player::stream() const { return shared_->stream.load(); }

void Player::freeStream() {
  shared_->library->StreamFree(shared_->stream.load());
  shared_->stream = 0;
}

void Player::forgetStream() { shared_->stream = 0; }

void Player::startWorker(const std::string& url) {
  // Set before the thread exists, so the worker's own clearing can never be overwritten.
  shared_->workerRunning = true;
  platform::startDetachedThread([shared = shared_, url] { streamConnectThread(shared, url); });
}

void Player::readStreamTitle(Shared& shared, StreamHandle stream, bool fromLibraryThread) {
  const std::optional<std::string> meta = shared.library->ChannelGetTags(stream, kTagMeta);
  if (!meta) return;
  const std::optional<std::string> title = playback::readStreamTitle(*meta);
  if (!title) return;
  if (fromLibraryThread) shared.channel->post({PLAYER_TITLE, 0, *title, stream});
  else shared.channel->sendAndWait({PLAYER_TITLE, 0, *title, 0});
}

void Player::streamConnectThread(std::shared_ptr<Shared> shared, std::string url) {
  AudioLibrary& library = *shared->library;
  StatusChannel& channel = *shared->channel;

  library.StreamFree(shared->stream.load());

  std::weak_ptr<Shared> weak = shared;
  struct Opened {
    StreamHandle stream;
    int error;
  };
  // Dialling starts together with the message rather than after it: at start-up the window handles
  // it only once its event loop runs. What the window is told, and in which order, stays the same.
  auto opening = std::async(std::launch::async, [shared, url, weak]() -> Opened {
    const StreamHandle opened = shared->library->StreamCreateURL(
        url, 0, kStreamStatus | kStreamBlock | kStreamAutoFree, [weak](const void* buffer, std::uint32_t length) {
          // Only the server's status text interests the window; the data calls pass.
          if (!buffer || length != 0) return;
          if (auto s = weak.lock()) s->channel->post({PLAYER_SERVER_STATUS, 0, static_cast<const char*>(buffer), 0});
        });
    // The error code belongs to the thread that made the call.
    return {opened, opened == 0 ? shared->library->ErrorGetCode() : 0};
  });
  channel.sendAndWait({PLAYER_CONNECTING, 0, {}, 0});
  const Opened opened = opening.get();
  const StreamHandle stream = opened.stream;
  if (stream == 0) {
    channel.sendAndWait({PLAYER_CONNECT_FAILED, opened.error, {}, 0});
    shared->workerRunning = false;
    return;
  }
  shared->stream = stream;

  int lastPercent = -1;
  for (;;) {
    const auto end = static_cast<std::uint32_t>(library.StreamGetFilePosition(stream, kFilePosEnd));
    if (end == 0xFFFFFFFFu) break;
    const std::uint64_t buffered = library.StreamGetFilePosition(stream, kFilePosBuffer);
    // An end of 0 counts as an empty buffer rather than a division by zero.
    const auto percent = end == 0 ? 0 : static_cast<std::int32_t>(static_cast<std::int64_t>(buffered) * 100 / end);
    const bool changed = percent != lastPercent;
    if (changed) {
      channel.sendAndWait({PLAYER_BUFFERING, percent, {}, 0});
      lastPercent = percent;
    }
    if (percent > kPrebufferLimitPercent) break;
    if (library.StreamGetFilePosition(stream, kFilePosConnected) == 0) break;
    // Nothing new yet: give the download a moment instead of asking again at once.
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(kPrebufferPollMs));
  }
  channel.sendAndWait({PLAYER_BUFFERED, 0, {}, 0});

  std::optional<std::string> headers = library.ChannelGetTags(stream, kTagIcy);
  if (!headers) headers = library.ChannelGetTags(stream, kTagHttp);
  if (headers) {
    for (const StatusMessage& message : headerMessages(*headers)) channel.sendAndWait(message);
  }
  readStreamTitle(*shared, stream, false);

  library.ChannelSetSync(stream, kSyncMeta, 0, [weak](SyncHandle, StreamHandle channelHandle, std::uint32_t) {
    if (auto s = weak.lock()) readStreamTitle(*s, channelHandle, true);
  });
  library.ChannelSetSync(stream, kSyncDownload, 0, [weak](SyncHandle, StreamHandle channelHandle, std::uint32_t) {
    if (auto s = weak.lock()) s->channel->post({PLAYER_CONNECTION_LOST, 0, {}, channelHandle});
  });
  library.ChannelPlay(stream, false);
  channel.sendAndWait({PLAYER_STARTED, 0, {}, 0});

  shared->workerRunning = false;
}

}  // namespace playback
