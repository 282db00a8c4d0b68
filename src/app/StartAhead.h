#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "directory/StationDirectory.h"
#include "net/HttpResult.h"

namespace audio {
class Download;
class EarlyDownload;
}  // namespace audio
namespace net {
class HttpClient;
}

namespace app {

// The start-up's network requests, begun while Qt and the audio library load and the window is
// made. The window's start-up then asks for the same things in its own order (the directory, the
// first station's two pictures, its stream) and takes the answers from here, waiting for one still on
// its way, instead of asking again. Only what the start-up itself asks for is asked: the directory
// for the key in url.dat and, when it names two stations or more (the first of them then plays at
// once), that station's stream and pictures.
//
// The requests go through the one HTTP client that the window then keeps, so that its cookies are
// those of the same requests in the same order. The stream is a download of its own.
//
// Threads: one thread of its own, which makes the requests; the calls come from the UI thread.
class StartAhead {
 public:
  // The stream's download follows playlists, as the program configures the audio library.
  StartAhead(std::filesystem::path keyFile, std::string directoryBaseUrl, bool followPlaylists);
  // Calls off what still runs.
  ~StartAhead();
  StartAhead(const StartAhead&) = delete;
  StartAhead& operator=(const StartAhead&) = delete;

  // The directory for this address and key as loadStationDirectory gives it, throwing its error;
  // nullopt when it was asked for another key or not at all.
  std::optional<directory::StationDirectory> directory(const std::string& baseUrl, const std::string& key);
  // The answer for a picture of the first station; nullopt when it was not asked for here.
  std::optional<net::HttpResult<std::string>> picture(const std::string& url);
  // The first station's download, once, when `url` is its address; else empty.
  std::shared_ptr<audio::Download> stream(const std::string& url);

  // Waits, at most `limit`, until the stream's download is connecting (its server's name resolved) or
  // it is clear that there is none.
  void waitForStream(std::chrono::milliseconds limit);

  // Ends the requests ahead: answers not taken are dropped, a request still running is called off.
  // Returns the HTTP client with its cookies when its requests ended by themselves; null then, and
  // on every later call.
  std::unique_ptr<net::HttpClient> finishRequests();
  // finishRequests, and a stream not taken is dropped too.
  std::unique_ptr<net::HttpClient> finish();

 private:
  // The thread's function; fetch() is its work, which may throw.
  void run();
  void fetch();
  // Waits until `ready` holds or the work has ended; the lock is held.
  template <typename Ready>
  void waitFor(std::unique_lock<std::mutex>& lock, Ready ready);

  std::filesystem::path keyFile_;
  std::string baseUrl_;
  bool followPlaylists_;
  std::unique_ptr<net::HttpClient> http_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool done_ = false;
  bool streamDecided_ = false;
  std::optional<std::string> key_;
  std::optional<directory::StationDirectory> directory_;
  std::exception_ptr directoryError_;
  std::shared_ptr<audio::EarlyDownload> stream_;
  std::map<std::string, net::HttpResult<std::string>> pictures_;
  std::thread thread_;
};

}  // namespace app
