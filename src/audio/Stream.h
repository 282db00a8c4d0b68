#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/BlockBuffer.h"
#include "audio/Channel.h"
#include "audio/HeaderBlock.h"
#include "audio/HttpSource.h"
#include "playback/AudioLibrary.h"

namespace audio {

// One network stream: the download (HttpSource, its own or one begun ahead), the download buffer, the
// decoder thread and the Channel the output mixes.
//
// Threads: the download thread (HttpSource) and the decoder thread belong to the stream. The
// library calls open() on the thread inside StreamCreateURL, and the other public calls from any
// thread. User callbacks (download, syncs) run on the two stream threads, never with mutex_ held;
// callbackMutex_ is held around each one so shutdown() can wait for a running one to return.
class Stream final : public std::enable_shared_from_this<Stream>, public HttpSource::Listener {
 public:
  struct Settings {
    std::string url;
    bool followPlaylists = false;
    std::uint32_t prebufferPercent = 0;  // open() also waits for this much of the buffer
    std::uint32_t sampleRate = 44100;
    bool sendStatus = false;  // the first download call carries the status line
    playback::DownloadCallback download;
    HttpSource::TimeLimits limits;
    std::string caFile;  // as HttpSource has it
    // A download of `url` begun ahead (HttpSource::startAhead) that the stream takes over instead of
    // connecting, with its own settings and what it has received; when it has been dropped meanwhile,
    // the stream connects anew.
    std::shared_ptr<HttpSource> taken;
  };
  // Called on a stream thread, without locks, once playback has run out after the end.
  using PlayedOut = std::function<void(playback::StreamHandle)>;

  // Decoded audio kept ready ahead of the output.
  static constexpr int kDecodedAheadMs = 500;
  // The decoder thread's shortest wait for room in the decoded ring.
  static constexpr int kRefillPollMs = 20;
  // The download buffer holds this much at the announced bit rate once playback runs. Until then it
  // reports, and fills to, a shallow start size that the burst a server sends on connect covers (64
  // KiB on a stock Icecast, of which the decoder takes its own share first), so that pre-buffering
  // does not wait for real-time data.
  static constexpr std::size_t kBufferSeconds = 10;
  static constexpr std::size_t kStartBufferSeconds = 2;
  static constexpr std::size_t kStartBufferMaxBytes = 32 * 1024;

  Stream(Settings settings, PlayedOut playedOut);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Blocks until the format is known (kOk), the open failed (its code) or abort() was called
  // (kErrorInit). Called once. The open time limit counts from the start of the download, so a
  // download begun ahead has had part of it already.
  playback::ErrorCode open();
  // Any thread: makes a blocked open() return kErrorInit.
  void abort();

  // Any thread: no user callback starts after this; waits for a running one unless called from
  // inside it. Wakes every wait so the threads end soon.
  void shutdown();
  // Joins the stream's threads. Not from one of them (see runsOnStreamThread).
  void join();
  bool runsOnStreamThread() const;

  const std::shared_ptr<Channel>& channel() const { return channel_; }
  // kFilePosError for a mode other than End, Buffer, Connected.
  std::uint64_t filePosition(std::uint32_t mode) const;
  std::optional<std::string> tags(std::uint32_t type) const;
  // Returns false for a sync type other than kSyncMeta/kSyncDownload.
  bool addSync(playback::SyncHandle handle, std::uint32_t type, playback::SyncCallback callback,
               std::function<void(std::function<void()>)> postLate);
  void setHandle(playback::StreamHandle handle) { handle_.store(handle); }
  playback::StreamHandle handle() const { return handle_.load(); }
  bool aborted() const;
  // Starts playback and lets the download buffer grow to its full depth.
  void play();

 private:
  struct Sync {
    playback::SyncHandle handle;
    std::uint32_t type;
    playback::SyncCallback callback;
  };
  enum class OpenState { Connecting, Ready, Failed };

  // HttpSource::Listener, on the download thread.
  bool onStreamStart(const HeaderBlock& headers) override;
  bool onAudio(const std::uint8_t* data, std::size_t size) override;
  void onMetadata(const std::string& text) override;
  void onEnd(playback::ErrorCode code) override;

  // The decoder thread's function; decode() is its work, which may throw.
  void decodeLoop(std::string formatHint);
  void decode(std::string formatHint);
  void finishOpen(playback::ErrorCode code);
  void fireSyncs(std::uint32_t type);
  void fire(const std::vector<Sync>& syncs);
  std::vector<Sync> syncsOf(std::uint32_t type) const;  // mutex_ held
  void resumeIfRefilled();
  // Decoder thread, with the ring full: how long to wait before decoding more.
  std::chrono::milliseconds refillWait(const PcmRing& ring) const;
  // Decoder thread: waits up to `time`, returning early once the stream is shut down.
  void pause(std::chrono::milliseconds time);
  void setMeta(const std::string& text);
  // Runs fn unless the stream is shut down; holds callbackMutex_ around it.
  void callUser(const std::function<void()>& fn);

  Settings settings_;
  PlayedOut playedOut_;
  std::atomic<playback::StreamHandle> handle_{0};
  std::shared_ptr<Channel> channel_;
  std::shared_ptr<HttpSource> source_;

  mutable std::mutex mutex_;  // guards everything below up to the threads
  std::condition_variable openChanged_;
  OpenState openState_ = OpenState::Connecting;
  playback::ErrorCode openError_ = playback::kOk;
  bool aborted_ = false;
  std::unique_ptr<BlockBuffer> buffer_;  // set once by onStreamStart, then never replaced
  std::string headerBlock_;
  bool icy_ = false;
  std::optional<std::string> meta_;
  std::vector<Sync> syncs_;
  bool downloadEnded_ = false;
  playback::ErrorCode endCode_ = playback::kOk;

  std::mutex callbackMutex_;
  std::atomic<std::thread::id> callbackThread_{};
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> decoderStop_{false};
  std::mutex stopMutex_;
  std::condition_variable stopped_;

  std::thread decoderThread_;
  std::atomic<bool> prebuffering_{false};
  std::atomic<std::thread::id> decoderThreadId_{};
};

}  // namespace audio
