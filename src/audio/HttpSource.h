#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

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
class HttpSource {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // The answer that carries the stream has arrived (status 2xx, not a playlist). False stops.
    virtual bool onStreamStart(const HeaderBlock& headers) = 0;
    // Audio bytes in order, metadata removed. May block; false stops the download.
    virtual bool onAudio(const std::uint8_t* data, std::size_t size) = 0;
    // A new non-empty ICY metadata block.
    virtual void onMetadata(const std::string& text) = 0;
    // The last call: kOk when the server ended the stream, else why it failed or stopped.
    virtual void onEnd(playback::ErrorCode code) = 0;
  };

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

  HttpSource(std::string url, bool followPlaylists, TimeLimits limits, Listener& listener);
  ~HttpSource();
  HttpSource(const HttpSource&) = delete;
  HttpSource& operator=(const HttpSource&) = delete;

  void start();
  void cancel();
  void join();
  std::thread::id threadId() const { return thread_.get_id(); }

  // True for an http:// or https:// address with a host; everything else is refused up front.
  static bool acceptableUrl(const std::string& url);

 private:
  struct Transfer;
  void run();
  // Opens `url`; a playlist is followed recursively. Returns true once a stream was started.
  bool open(const std::string& url, int depth, playback::ErrorCode* error);

  std::string url_;
  bool followPlaylists_;
  TimeLimits limits_;
  Listener& listener_;
  std::atomic<bool> cancelled_{false};
  std::atomic<void*> multi_{nullptr};  // the running curl multi handle, for cancel's wakeup
  std::thread thread_;
};

}  // namespace audio
