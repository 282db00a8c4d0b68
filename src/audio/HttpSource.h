#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "audio/Download.h"
#include "audio/HeaderBlock.h"
#include "playback/AudioLibrary.h"

namespace audio {

// The download of one stream on a thread of its own: connects with libcurl (HTTP/1.1, TLS checked,
// redirects, "ICY 200 OK"), follows playlists when asked, splits ICY metadata from the audio and
// hands both to a Listener. Watches the time since the last byte itself.
//
// Threads: start/cancel/join from the owner; every Listener call comes on the download thread.
// cancel() wakes curl's wait at once (curl_multi_wakeup), so the thread ends promptly even while
// the network blocks; the Listener's own blocking (onAudio) must be woken by the owner.
class HttpSource final : public Download {
 public:
  // Time limits. A stream that sends nothing for stallMs has ended. openMs bounds everything up to
  // a known format: connecting, redirects, playlists and enough data to recognise the format (a
  // one-byte-a-second trickle ends there); the stream applies it.
  struct TimeLimits {
    int connectMs = 4000;
    int firstByteMs = 5000;
    int stallMs = 10000;
    int openMs = 10000;
  };
  static constexpr int kMaxRedirects = 15;
  static constexpr int kMaxPlaylistDepth = 3;
  static constexpr std::size_t kMaxPlaylistEntries = 16;

  // `caFile` names a PEM file of the authorities that servers' certificates are checked against
  // instead of the system's; empty: the system's. Certificates and host names are checked either way.
  HttpSource(std::string url, bool followPlaylists, TimeLimits limits, std::string caFile = {});
  ~HttpSource() override;
  HttpSource(const HttpSource&) = delete;
  HttpSource& operator=(const HttpSource&) = delete;

  void start(Listener& listener) override;
  void cancel() override;
  void join() override;
  bool callsFromThisThread() const override;

  // True for an http:// or https:// address with a host; everything else is refused up front.
  static bool acceptableUrl(const std::string& url);

 private:
  struct Transfer;
  struct Handles;
  void run();
  // Opens `url`; a playlist is followed recursively. Returns true once a stream was started.
  bool open(const std::string& url, int depth, playback::ErrorCode* error);

  std::string url_;
  bool followPlaylists_;
  TimeLimits limits_;
  std::string caFile_;
  Listener* listener_ = nullptr;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> cancelled_{false};
  std::atomic<void*> multi_{nullptr};  // the running curl multi handle, for cancel's wakeup
  std::thread thread_;
};

}  // namespace audio
