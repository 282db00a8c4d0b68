#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio/Download.h"
#include "audio/HttpSource.h"

namespace audio {

// A stream's download begun before anything listens to it: at start-up the program connects while
// the window and the audio library are still being made. It keeps what arrives, up to a bound (then
// it stops reading and the connection waits), and start() hands all of it over in order before the
// rest follows as it comes.
//
// Threads: its own download thread; after start(), a second one while the kept part is handed over
// (the listener's calls never overlap). Destroying it cancels and joins.
class EarlyDownload final : public Download, private Download::Listener {
 public:
  // More than a server's burst on connect: a larger one waits in the socket.
  static constexpr std::size_t kMaxKeptBytes = 256 * 1024;

  // Connects at once.
  EarlyDownload(std::string url, bool followPlaylists, HttpSource::TimeLimits limits);
  ~EarlyDownload() override;
  EarlyDownload(const EarlyDownload&) = delete;
  EarlyDownload& operator=(const EarlyDownload&) = delete;

  const std::string& url() const { return url_; }
  // Waits, at most `limit`, until the server's address is known and the connection is being made,
  // or the download has ended. False when the limit came first.
  bool waitUntilConnecting(std::chrono::milliseconds limit);

  void start(Download::Listener& listener) override;
  void cancel() override;
  void join() override;
  bool callsFromThisThread() const override;

 private:
  struct Event {
    enum class Kind { Start, Audio, Metadata } kind;
    HeaderBlock headers;
    std::string bytes;  // audio or metadata text
  };

  // Download::Listener for the source, on its thread.
  void onConnecting() override;
  bool onStreamStart(const HeaderBlock& headers) override;
  bool onAudio(const std::uint8_t* data, std::size_t size) override;
  void onMetadata(const std::string& text) override;
  void onEnd(playback::ErrorCode code) override;

  // Keeps `event` unless the listener takes calls directly by now; then returns false.
  bool keep(Event&& event, std::unique_lock<std::mutex>& lock);
  // The hand-over thread: the kept events in order, then direct calls from the source.
  void handOver();
  bool deliver(const Event& event);

  std::string url_;
  HttpSource source_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Event> kept_;
  std::size_t keptBytes_ = 0;
  Download::Listener* listener_ = nullptr;
  bool connecting_ = false;  // or ended
  bool direct_ = false;      // the source calls the listener itself
  bool refused_ = false;     // the listener said stop
  bool cancelled_ = false;
  bool ended_ = false;  // the source has ended; the hand-over tells the listener after the kept events
  playback::ErrorCode endCode_ = playback::kOk;
  playback::ErrorCode failure_ = playback::kOk;  // why the listener failed, reported as the end
  std::thread handOver_;
  std::thread::id handOverId_;
};

}  // namespace audio
