#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpResult.h"

namespace net {

// The program's one HTTP client: GET over http and https with the fixed request headers, redirects,
// an in-memory cookie jar kept for the life of the object, verified certificates and bounded waits.
//
// Threads: the program's shared instance is owned and used by the UI thread only; the updater makes
// an instance of its own on its run thread. Every request blocks the calling thread until it ends,
// which the time-outs bound. The owner's calls come from one thread at a time; only cancel() may come
// from any thread. Requests asked for ahead (fetchAhead) run on a thread of the client's own, one at a
// time on the same easy handle and cookie jar: the owner's requests and setters wait until those have
// ended, so the handle is never used by two threads at once and the cookies follow the order in which
// the requests were asked for.
class HttpClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
  // No byte for this long ends the request: a server that accepts and never answers.
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{8000};
  // A server that trickles bytes still cannot hold the window longer than this.
  static constexpr std::chrono::milliseconds kDefaultTotalTimeout{30000};
  static constexpr std::size_t kDefaultMaxBodySize = std::size_t{16} << 20;

  // Throws std::runtime_error when libcurl cannot create a handle (out of memory).
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body of a successful answer as UTF-8, decoded by the Content-Type charset: ISO-8859-1 when
  // none is named, UTF-8 for JSON media types without one.
  HttpResult<std::string> getText(const std::string& url);
  // The body of a successful answer, byte for byte.
  HttpResult<std::string> getBytes(const std::string& url);

  // Begins GETs of these addresses, in this order, each at most once (an address already asked for
  // ahead, or given twice, is not asked again), on a thread of the client's own with the client's
  // handle and cookies. A later getBytes/getText of one of them takes its answer (waiting for it if
  // it is still on its way) instead of asking again; a taken answer is gone from the cache. Any other
  // request of this client waits until the requests ahead have ended, so that cookies follow the
  // order of the requests. cancel() calls them off too.
  // Answers not taken stay until the client is destroyed, each within the body limit. When no thread
  // can be started, nothing is asked ahead: each address is asked for when it is read.
  void fetchAhead(const std::vector<std::string>& urls);

  void setConnectTimeout(std::chrono::milliseconds timeout);
  void setIdleTimeout(std::chrono::milliseconds timeout);
  void setTotalTimeout(std::chrono::milliseconds timeout);
  // Bodies larger than this are refused with kTooLarge without being read to the end.
  void setMaxBodySize(std::size_t bytes);
  // Trust only the certificates in this PEM file instead of the system's store (tests).
  void setCaInfo(const std::filesystem::path& pemFile);
  // Replaces the fixed User-Agent for this client's requests (the updater sends its own).
  void setUserAgent(std::string userAgent);
  // Off: a redirect answer ends the request as kHttpStatus, naming where it pointed.
  void setFollowRedirects(bool follow);

  // Any thread: the request running now ends at once with kCancelled, and so does every later one,
  // those asked for ahead included (for a close that must not wait on the network, a hung name
  // lookup included). The destructor cancels whatever still runs ahead and waits for its thread.
  void cancel();

 private:
  struct Handle;
  struct Ahead;
  struct Response {
    std::string body;
    std::string contentType;
  };

  // The answer fetched ahead for `url` when there is one, else a request of its own.
  HttpResult<Response> answer(const std::string& url);
  HttpResult<Response> get(const std::string& url);
  void runAhead();
  void waitForAhead();
  void configure();

  std::unique_ptr<Handle> handle_;
  std::unique_ptr<Ahead> ahead_;
  std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;
  std::chrono::milliseconds idleTimeout_ = kDefaultIdleTimeout;
  std::chrono::milliseconds totalTimeout_ = kDefaultTotalTimeout;
  std::size_t maxBodySize_ = kDefaultMaxBodySize;
  std::filesystem::path caInfo_;
  std::string userAgent_;
  bool followRedirects_ = true;
  std::atomic<bool> cancelled_{false};
};

}  // namespace net
