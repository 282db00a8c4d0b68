#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio/HeaderBlock.h"
#include "playback/AudioLibrary.h"

namespace audio {

// The download of one stream on a thread of its own: connects with libcurl (HTTP/1.1, TLS checked,
// redirects, "ICY 200 OK"), follows playlists when asked, splits ICY metadata from the audio and
// hands both to a Listener. Watches the time since the last byte itself.
//
// It may begin before anything listens (startAhead): it then keeps what arrives, up to kMaxKeptBytes
// of audio, and stops reading there, so the connection waits. The listener that attaches first hears
// what was kept, in order, then the rest as it comes; one that never comes is not waited for past
// the time given.
//
// Threads: start/startAhead/attach/cancel/join from the owner; every Listener call comes on the
// download thread, what was kept included. cancel() and attach() wake curl's wait at once
// (curl_multi_wakeup), so the thread ends promptly, or hands over at once, even while the network
// blocks; the Listener's own blocking (onAudio) must be woken by the owner.
class HttpSource final {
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

  // Time limits, each counted from the start of the download. A stream that sends nothing for stallMs
  // has ended. openMs bounds everything up to a known format: connecting, redirects, playlists and
  // enough data to recognise the format (a one-byte-a-second trickle ends there); the stream applies it.
  struct TimeLimits {
    int connectMs = 4000;
    int firstByteMs = 5000;
    int stallMs = 10000;
    int openMs = 10000;
  };
  static constexpr int kMaxPlaylistDepth = 3;
  static constexpr std::size_t kMaxPlaylistEntries = 16;
  // What a download begun ahead keeps: more than a server's burst on connect (a larger one waits in
  // the socket).
  static constexpr std::size_t kMaxKeptBytes = 256 * 1024;

  // `caFile` names a PEM file of the authorities that servers' certificates are checked against
  // instead of the system's; empty: the system's. Certificates and host names are checked either way.
  HttpSource(std::string url, bool followPlaylists, TimeLimits limits, std::string caFile = {});
  ~HttpSource();
  HttpSource(const HttpSource&) = delete;
  HttpSource& operator=(const HttpSource&) = delete;

  // Connects with `listener` hearing everything. Once, or startAhead once.
  void start(Listener& listener);
  // Connects with nobody listening yet. Without a listener attached by `attachBy` it ends by itself
  // and closes its connection.
  void startAhead(std::chrono::steady_clock::time_point attachBy);
  // After startAhead, once: `listener` hears of the download from now on. False when the download has
  // been dropped (cancelled, or not attached in time); nothing calls the listener then.
  bool attach(Listener& listener);
  // True once a download begun ahead can no longer be attached to.
  bool dropped() const;
  void cancel();
  void join();
  bool callsFromThisThread() const;

  const std::string& url() const { return url_; }
  const TimeLimits& limits() const { return limits_; }
  std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }

  // True for an http:// or https:// address with a host; everything else is refused up front.
  static bool acceptableUrl(const std::string& url);

 private:
  struct Transfer;
  struct Handles;
  struct Event {
    enum class Kind { Start, Audio, Metadata } kind;
    HeaderBlock headers;
    std::string bytes;  // audio or metadata text
  };
  // Where the download thread's next event goes.
  enum class Route { Listener, Keep, Stop };

  void launch();
  void run();
  // Opens `url`; a playlist is followed recursively. Returns true once a stream was started.
  bool open(const std::string& url, int depth, playback::ErrorCode* error);

  // The download thread's side of the listener. Before the listener is attached the events are kept;
  // once it is, what was kept reaches it first.
  Route route();
  bool deliver(const Event& event);
  // Waits for a listener, at most until attachBy_; false when none came (the download is dropped).
  bool waitForListener();
  // With nobody listening: true once attachBy_ has passed, and from then on attach() refuses.
  bool giveUp();
  bool emitStart(const HeaderBlock& headers);
  bool emitAudio(const std::uint8_t* data, std::size_t size);
  void emitMetadata(const std::string& text);
  void emitEnd(playback::ErrorCode code);

  std::string url_;
  bool followPlaylists_;
  TimeLimits limits_;
  std::string caFile_;
  std::chrono::steady_clock::time_point startedAt_{};
  std::chrono::steady_clock::time_point attachBy_ = std::chrono::steady_clock::time_point::max();
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> cancelled_{false};
  std::atomic<void*> multi_{nullptr};  // the running curl multi handle, for the wakeups
  std::thread thread_;

  mutable std::mutex mutex_;  // guards listener_ and dropped_
  std::condition_variable changed_;
  Listener* listener_ = nullptr;  // set once
  bool dropped_ = false;

  // The download thread's own.
  bool direct_ = false;   // what was kept has reached the listener: it hears events as they come
  bool refused_ = false;  // the listener said stop while hearing what was kept
  std::deque<Event> kept_;
  std::size_t keptBytes_ = 0;
};

}  // namespace audio
