/*
 * Fetches the station directory, then the first station's stream and pictures, on a worker thread
 * and hands each answer to the caller that asks for it. fetch() publishes results under mutex_ and
 * signals changed_, where directory() and picture() wait. stream() does not wait but takes what is
 * already settled, so it belongs after directory(). finish() joins the worker and drops whatever
 * was not taken.
 */
#include "app/StartAhead.h"

#include <algorithm>
#include <system_error>

#include "audio/EarlyDownload.h"
#include "audio/HttpSource.h"
#include "directory/DirectoryClient.h"
#include "directory/KeyFile.h"
#include "net/HttpClient.h"

namespace app {

StartAhead::StartAhead(std::filesystem::path keyFile, std::string directoryBaseUrl, bool followPlaylists)
    : keyFile_(std::move(keyFile)),
      baseUrl_(std::move(directoryBaseUrl)),
      followPlaylists_(followPlaylists),
      http_(std::make_unique<net::HttpClient>()) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread exists to race with, so done_ is set without the lock; it makes the later waits
    // return at once.
    done_ = true;  // nothing is asked for ahead: the window asks for all of it itself
  }
}

StartAhead::~StartAhead() { finish(); }

void StartAhead::run() {
  try {
    fetch();
  } catch (...) {
    // Out of memory or of threads: what was not fetched ahead, the window fetches itself.
  }
  {
    // Set after a failure too, since waitFor() would otherwise block forever on an answer that is
    // not coming.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

void StartAhead::fetch() {
  std::string key;
  try {
    if (!directory::keyFileExists(keyFile_)) return;
    key = directory::readNetworkKey(keyFile_);
  } catch (const std::exception&) {
    return;  // the start-up reads it again and reports it
  }
  std::optional<directory::StationDirectory> loaded;
  std::exception_ptr error;
  try {
    loaded = directory::loadStationDirectory(*http_, baseUrl_, key);
  } catch (...) {
    error = std::current_exception();
  }
  std::vector<std::string> pictures;
  {
    // The key, the directory or its error, and the stream are published under one lock, so a
    // caller released by key_ in directory() finds the stream settled as well.
    std::lock_guard lock(mutex_);
    key_ = key;
    directory_ = loaded;
    directoryError_ = error;
    if (loaded && loaded->stations.size() > 1) {
      const directory::RadioDescription& first = loaded->stations.front();
      // An address the library would refuse is left to it to refuse.
      if (audio::HttpSource::acceptableUrl(first.url)) {
        try {
          stream_ = std::make_shared<audio::EarlyDownload>(first.url, followPlaylists_,
                                                           audio::HttpSource::TimeLimits{});
        } catch (const std::exception&) {
          // No thread for it: the window dials the station itself.
        }
      }
      pictures = {first.adPhone, first.adLogo};  // in the order the window asks for them
    }
    streamDecided_ = true;
  }
  changed_.notify_all();
  for (const std::string& url : pictures) {
    // Requested outside the lock, so that answers already in can be taken meanwhile.
    net::HttpResult<std::string> body = http_->getBytes(url);
    {
      std::lock_guard lock(mutex_);
      pictures_.emplace(url, std::move(body));
    }
    changed_.notify_all();
  }
}

template <typename Ready>
void StartAhead::waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
  // done_ can end the wait without `ready` holding, so callers test for their answer again
  // afterwards.
  changed_.wait(lock, [&] { return done_ || ready(); });
}

void StartAhead::waitForStream(std::chrono::milliseconds limit) {
  // One deadline covers both waits: with a limit of 300 ms and 200 ms spent until the stream is
  // decided, about 100 ms remain for the connecting.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::shared_ptr<audio::EarlyDownload> stream;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return done_ || streamDecided_; });
    stream = stream_;
  }
  if (stream) {
    stream->waitUntilConnecting(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
  }
}

std::optional<directory::StationDirectory> StartAhead::directory(const std::string& baseUrl, const std::string& key) {
  std::unique_lock lock(mutex_);
  waitFor(lock, [this] { return key_.has_value(); });
  // Tested before the error, so a failure that belongs to another key or address gives nullopt
  // here instead of being thrown.
  if (!key_ || *key_ != key || baseUrl != baseUrl_) return std::nullopt;
  if (directoryError_) std::rethrow_exception(directoryError_);
  return directory_;
}

std::optional<net::HttpResult<std::string>> StartAhead::picture(const std::string& url) {
  std::unique_lock lock(mutex_);
  // An address that was not requested holds the caller here until run() has ended. Asking again
  // for an answer already taken can do the same, because it is erased below.
  waitFor(lock, [&] { return pictures_.count(url) != 0; });
  const auto found = pictures_.find(url);
  if (found == pictures_.end()) return std::nullopt;
  net::HttpResult<std::string> body = std::move(found->second);
  pictures_.erase(found);
  return body;
}

std::shared_ptr<audio::Download> StartAhead::stream(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (!stream_ || stream_->url() != url) return nullptr;
  return std::exchange(stream_, nullptr);
}

std::unique_ptr<net::HttpClient> StartAhead::finishRequests() {
  // Covers a thread that did not start as well as a repeated call, when http_ may already have
  // been moved out.
  if (!thread_.joinable()) return nullptr;
  bool finished = false;
  {
    std::lock_guard lock(mutex_);
    finished = done_;
  }
  if (!finished) http_->cancel();
  thread_.join();
  {
    std::lock_guard lock(mutex_);
    pictures_.clear();
  }
  return finished ? std::move(http_) : nullptr;
}

std::unique_ptr<net::HttpClient> StartAhead::finish() {
  // The worker is joined first; otherwise fetch() could still set stream_ after it had been
  // emptied below.
  std::unique_ptr<net::HttpClient> client = finishRequests();
  std::shared_ptr<audio::EarlyDownload> untaken;
  {
    std::lock_guard lock(mutex_);
    untaken = std::exchange(stream_, nullptr);
  }
  return client;  // `untaken` goes here, which ends its connection
}

}  // namespace app
