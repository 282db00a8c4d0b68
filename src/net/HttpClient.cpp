#include "net/HttpClient.h"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "net/CurlCore.h"
#include "net/TextDecoding.h"

namespace net {

namespace {

constexpr const char* kAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

using Clock = std::chrono::steady_clock;

// What the callbacks of one request share with get(); lives on get()'s stack.
struct Transfer {
  std::string body;
  std::string statusLine;  // of the latest answer in a redirect chain
  std::size_t maxBody = 0;
  bool tooLarge = false;
  bool outOfMemory = false;  // the answer could not be kept
  bool idleTimedOut = false;
  const std::atomic<bool>* cancelled = nullptr;
  std::chrono::milliseconds idleTimeout{0};
  Clock::time_point lastActivity = Clock::now();
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = Clock::now();
  if (n > t->maxBody - t->body.size()) {
    t->tooLarge = true;
    return 0;  // aborts with CURLE_WRITE_ERROR
  }
  // Nothing may unwind through curl's C callbacks.
  try {
    t->body.append(data, n);
  } catch (const std::bad_alloc&) {
    t->outOfMemory = true;
    return 0;
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = Clock::now();
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    try {
      t->statusLine.assign(line);
    } catch (const std::bad_alloc&) {
      t->outOfMemory = true;
      return 0;
    }
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled->load()) return 1;
  if (Clock::now() - t->lastActivity > t->idleTimeout) {
    t->idleTimedOut = true;
    return 1;  // aborts with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

std::string quoted(const std::string& url) { return "\"" + url + "\""; }

HttpError cancelledError(const std::string& url) {
  return {HttpErrorKind::kCancelled, "The request for " + quoted(url) + " was cancelled."};
}

HttpError transportError(CURLcode code, const Transfer& t, const std::string& url, const char* errorBuffer,
                         std::size_t maxBody) {
  const CurlFailure failure = classifyCurl(code);
  if (t.tooLarge || failure == CurlFailure::kTooLarge) {
    return {HttpErrorKind::kTooLarge,
            "The answer from " + quoted(url) + " is larger than " + std::to_string(maxBody) + " bytes."};
  }
  if (t.outOfMemory) {
    return {HttpErrorKind::kTransfer,
            "The answer from " + quoted(url) + " could not be kept: out of memory."};
  }
  if (t.cancelled->load()) return cancelledError(url);
  if (t.idleTimedOut || failure == CurlFailure::kTimeout) {
    return {HttpErrorKind::kTimeout, "The server at " + quoted(url) + " did not answer in time."};
  }
  const std::string detail = curlDetail(code, errorBuffer);
  switch (failure) {
    case CurlFailure::kBadAddress:
      if (url.empty()) return {HttpErrorKind::kInvalidUrl, "The address is empty."};
      return {HttpErrorKind::kInvalidUrl, "The address " + quoted(url) + " is not valid (" + detail + ")."};
    case CurlFailure::kSchemeRefused:
      return {HttpErrorKind::kProtocolRefused, "The request for " + quoted(url) +
                                                   " was refused: only http and https addresses are "
                                                   "followed (" +
                                                   detail + ")."};
    case CurlFailure::kNoHost:
    case CurlFailure::kConnection:
      return {HttpErrorKind::kConnect, "Cannot get " + quoted(url) + ": " + detail + "."};
    case CurlFailure::kTooManyRedirects:
      return {HttpErrorKind::kTooManyRedirects, "The request for " + quoted(url) +
                                                    " was redirected more than " +
                                                    std::to_string(kMaxRedirects) + " times."};
    case CurlFailure::kTls:
      return {HttpErrorKind::kTls, "The secure connection for " + quoted(url) + " failed: " + detail + "."};
    default:
      return {HttpErrorKind::kTransfer, "The request for " + quoted(url) + " failed: " + detail + "."};
  }
}

// curl_easy_perform, except that setting `cancelled` and waking `multi` ends the wait at once.
CURLcode perform(CURL* easy, CURLM* multi, const std::atomic<bool>& cancelled) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  bool done = false;
  while (!done && !cancelled.load()) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        code = msg->data.result;
        done = true;
      }
    }
    // Short enough that the idle limit is checked about as often as a blocking perform does.
    if (!done) curl_multi_poll(multi, nullptr, 0, 250, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return code;
}

}  // namespace

// The easy handle keeps the cookies; the multi handle keeps live connections and lets cancel()
// wake a request's wait from another thread.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Handle() {
    initCurlOnce();
    curl = curl_easy_init();
    multi = curl_multi_init();
    headers = curl_slist_append(nullptr, kAccept);
    if (!curl || !multi || !headers) {
      release();
      throw std::runtime_error("The HTTP client cannot be created.");
    }
  }
  ~Handle() { release(); }
  void release() {
    if (curl) curl_easy_cleanup(curl);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
    curl = nullptr;
    multi = nullptr;
    headers = nullptr;
  }
};

// What the owner's thread and the thread of the requests ahead share, under `mutex`.
struct HttpClient::Ahead {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;  // asked for ahead, not begun yet
  // Every address asked for ahead and not taken yet; empty while its answer is on its way.
  std::map<std::string, std::optional<HttpResult<Response>>> answers;
  std::set<std::string> asked;  // never asked ahead twice, taken or not
  bool running = false;         // a request ahead holds the handle
  bool stop = false;
  std::thread thread;

  bool idle() const { return queue.empty() && !running; }
};

HttpClient::HttpClient()
    : handle_(std::make_unique<Handle>()), ahead_(std::make_unique<Ahead>()), userAgent_(kUserAgent) {
  configure();
}

HttpClient::~HttpClient() {
  if (!ahead_->thread.joinable()) return;
  cancel();
  {
    std::lock_guard lock(ahead_->mutex);
    ahead_->stop = true;
  }
  ahead_->changed.notify_all();
  ahead_->thread.join();
}

void HttpClient::fetchAhead(const std::vector<std::string>& urls) {
  Ahead& a = *ahead_;
  {
    std::lock_guard lock(a.mutex);
    try {
      for (const std::string& url : urls) {
        if (!a.asked.insert(url).second) continue;
        const auto entry = a.answers.try_emplace(url).first;
        try {
          a.queue.push_back(url);
        } catch (...) {
          a.answers.erase(entry);  // an entry nobody fetches would be waited for forever
          throw;
        }
      }
    } catch (const std::bad_alloc&) {
      // What was not queued is asked for when it is read.
    }
    if (!a.thread.joinable() && !a.queue.empty()) {
      try {
        a.thread = std::thread([this] { runAhead(); });
      } catch (const std::system_error&) {
        for (const std::string& url : a.queue) a.answers.erase(url);
        a.queue.clear();
      }
    }
  }
  a.changed.notify_all();
}

// The thread of the requests ahead: one at a time, in the order asked, until the client goes. After
// cancel() each one left ends at once as cancelled, without reaching the network.
void HttpClient::runAhead() {
  Ahead& a = *ahead_;
  std::unique_lock lock(a.mutex);
  for (;;) {
    a.changed.wait(lock, [&a] { return a.stop || !a.queue.empty(); });
    if (a.stop) return;
    const std::string url = std::move(a.queue.front());
    a.queue.pop_front();
    a.running = true;
    lock.unlock();
    std::optional<HttpResult<Response>> result;
    try {
      result.emplace(get(url));
    } catch (const std::bad_alloc&) {
      result.emplace(HttpError{HttpErrorKind::kTransfer, "The answer could not be kept: out of memory."});
    }
    lock.lock();
    a.running = false;
    // The entry was made when the address was asked for and is taken only once it holds an answer.
    a.answers.find(url)->second = std::move(result);
    a.changed.notify_all();
  }
}

// Before the handle is set up anew: not even cancel() lets this go on while a request ahead holds it.
void HttpClient::waitForAhead() {
  std::unique_lock lock(ahead_->mutex);
  ahead_->changed.wait(lock, [this] { return ahead_->idle(); });
}

void HttpClient::setConnectTimeout(std::chrono::milliseconds timeout) {
  waitForAhead();
  connectTimeout_ = timeout;
  configure();
}

void HttpClient::cancel() {
  cancelled_.store(true);
  curl_multi_wakeup(handle_->multi);
  // Through the mutex, so that an owner about to wait for an answer ahead cannot miss it.
  { std::lock_guard lock(ahead_->mutex); }
  ahead_->changed.notify_all();
}

void HttpClient::setIdleTimeout(std::chrono::milliseconds timeout) {
  waitForAhead();
  idleTimeout_ = timeout;
}

void HttpClient::setTotalTimeout(std::chrono::milliseconds timeout) {
  waitForAhead();
  totalTimeout_ = timeout;
  configure();
}

void HttpClient::setMaxBodySize(std::size_t bytes) {
  waitForAhead();
  maxBodySize_ = bytes;
  configure();
}

void HttpClient::setCaInfo(const std::filesystem::path& pemFile) {
  waitForAhead();
  caInfo_ = pemFile;
  configure();
}

void HttpClient::setUserAgent(std::string userAgent) {
  waitForAhead();
  userAgent_ = std::move(userAgent);
  configure();
}

void HttpClient::setFollowRedirects(bool follow) {
  waitForAhead();
  followRedirects_ = follow;
  configure();
}

// Every option lives here. The reset keeps the handle's cookies and live connections.
void HttpClient::configure() {
  CURL* c = handle_->curl;
  curl_easy_reset(c);
  setUpCurl(c, {.userAgent = userAgent_,
                .connectTimeout = connectTimeout_,
                .caFile = caInfo_.string(),
                .followRedirects = followRedirects_,
                .errorBuffer = handle_->errorBuffer});
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, handle_->headers);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout_.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodySize_));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
}

HttpResult<HttpClient::Response> HttpClient::get(const std::string& url) {
  if (cancelled_.load()) return cancelledError(url);
  CURL* c = handle_->curl;
  Transfer t;
  t.maxBody = maxBodySize_;
  t.idleTimeout = idleTimeout_;
  t.cancelled = &cancelled_;
  handle_->errorBuffer[0] = '\0';
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = perform(c, handle_->multi, cancelled_);
  if (code != CURLE_OK) return transportError(code, t, url, handle_->errorBuffer, maxBodySize_);

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    const std::string answer = t.statusLine.empty() ? "status " + std::to_string(status) : t.statusLine;
    const char* redirect = nullptr;
    if (!followRedirects_) curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
    const std::string target =
        redirect ? ", a redirect to " + quoted(redirect) + " that is not followed," : "";
    return HttpError{HttpErrorKind::kHttpStatus,
                     "The server answered \"" + answer + "\"" + target + " for " + quoted(url) + ".", status};
  }
  const char* contentType = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType);
  return Response{std::move(t.body), contentType ? contentType : ""};
}

HttpResult<HttpClient::Response> HttpClient::answer(const std::string& url) {
  {
    Ahead& a = *ahead_;
    std::unique_lock lock(a.mutex);
    if (const auto entry = a.answers.find(url); entry != a.answers.end()) {
      a.changed.wait(lock, [this, &entry] { return entry->second.has_value() || cancelled_.load(); });
      // Cancelled before it came: the entry stays for the thread ahead to fill.
      if (!entry->second) return cancelledError(url);
      HttpResult<Response> taken = std::move(*entry->second);
      a.answers.erase(entry);
      return taken;
    }
    // Once cancelled, get() ends before it touches the handle.
    a.changed.wait(lock, [this, &a] { return a.idle() || cancelled_.load(); });
  }
  return get(url);
}

HttpResult<std::string> HttpClient::getBytes(const std::string& url) {
  auto response = answer(url);
  if (!response) return response.error();
  return std::move(response).value().body;
}

HttpResult<std::string> HttpClient::getText(const std::string& url) {
  auto response = answer(url);
  if (!response) return response.error();
  const Response& r = response.value();
  const std::string charset = textCharsetFor(r.contentType);
  auto text = decodeToUtf8(r.body, charset);
  if (!text) {
    return HttpError{HttpErrorKind::kDecode, "The answer from " + quoted(url) +
                                                 " is in an unknown character set \"" + charset + "\"."};
  }
  return std::move(*text);
}

}  // namespace net
