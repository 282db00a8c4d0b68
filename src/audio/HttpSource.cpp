#include "audio/HttpSource.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "audio/CaughtError.h"
#include "audio/IcyDemux.h"
#include "audio/Playlist.h"
#include "net/CurlCore.h"

namespace audio {

using namespace playback;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex& multiMutex() {
  static std::mutex m;
  return m;
}

constexpr const char* kUserAgent = "lumofm-audio/2.4";

// The one place where a transfer's end becomes the library's error code.
ErrorCode fromCurl(CURLcode code) {
  switch (net::classifyCurl(code)) {
    case net::CurlFailure::kNone:
      return kOk;
    case net::CurlFailure::kBadAddress:
    case net::CurlFailure::kSchemeRefused:
      return kErrorUrl;
    case net::CurlFailure::kNoHost:
      return kErrorNoNet;
    case net::CurlFailure::kTimeout:
      return kErrorTimeout;
    case net::CurlFailure::kOutOfMemory:
      return kErrorMemory;
    case net::CurlFailure::kTls:
      return kErrorSsl;
    default:
      // Refused, dropped, bad status, redirect loop, garbage answer.
      return kErrorFileOpen;
  }
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const char* s) { list = curl_slist_append(list, s); }
};

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::string get(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
  }
};

// `entry` resolved against `base` when relative; empty when it cannot be.
std::string resolve(const std::string& base, const std::string& entry) {
  CurlUrl url;
  if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  if (curl_url_set(url.handle, CURLUPART_URL, entry.c_str(), 0) != CURLUE_OK) return {};
  return url.get(CURLUPART_URL);
}

}  // namespace

// One HTTP request and its answer; the callbacks run inside curl_multi_perform on the download
// thread.
struct HttpSource::Transfer final : IcyDemux::Sink {
  enum class Phase { Headers, Sniff, Playlist, Stream };

  HttpSource& owner;
  HeaderBlock headers;
  Phase phase = Phase::Headers;
  std::string body;  // sniffed or playlist bytes
  Playlist::Kind kind = Playlist::Kind::None;
  std::unique_ptr<IcyDemux> demux;
  ErrorCode abortCode = kOk;  // why we stopped the transfer ourselves
  bool listenerStopped = false;
  Clock::time_point begin = Clock::now();
  Clock::time_point lastByte = begin;

  explicit Transfer(HttpSource& o) : owner(o) {}

  bool audio(const std::uint8_t* data, std::size_t size) override {
    if (owner.emitAudio(data, size)) return true;
    listenerStopped = true;
    return false;
  }
  void metadata(const std::string& text) override { owner.emitMetadata(text); }

  bool startStream() {
    const auto metaint = headers.value("icy-metaint");
    demux = std::make_unique<IcyDemux>(metaint ? IcyDemux::parseMetaint(*metaint).value_or(0) : 0);
    phase = Phase::Stream;
    if (owner.emitStart(headers)) return true;
    listenerStopped = true;
    return false;
  }

  bool feedStream(const std::uint8_t* data, std::size_t size) {
    const bool ok = demux->feed(data, size, *this);
    lastByte = Clock::now();  // time spent waiting for room is not a stall
    return ok;
  }

  // Settles whether the answer is a playlist once enough of it is here (or all of it).
  bool decide() {
    kind = Playlist::detect(headers.value("content-type").value_or(""), body);
    if (kind != Playlist::Kind::None) {
      phase = Phase::Playlist;
      return true;
    }
    std::string head;
    head.swap(body);
    if (!startStream()) return false;
    return feedStream(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  }

  bool onBody(const char* data, std::size_t size) {
    lastByte = Clock::now();
    if (phase == Phase::Headers) {
      if (headers.statusCode() / 100 != 2) {
        abortCode = kErrorFileOpen;
        return false;
      }
      const bool audioType = Playlist::isAudioType(headers.value("content-type").value_or(""));
      if (owner.followPlaylists_ && !audioType) {
        phase = Phase::Sniff;
      } else if (!startStream()) {
        return false;
      }
    }
    switch (phase) {
      case Phase::Sniff:
        body.append(data, size);
        return body.size() < Playlist::kSniffBytes || decide();
      case Phase::Playlist:
        body.append(data, size);
        if (body.size() <= Playlist::kMaxBytes) return true;
        abortCode = kErrorFileForm;
        return false;
      case Phase::Stream:
        return feedStream(reinterpret_cast<const std::uint8_t*>(data), size);
      case Phase::Headers:
        break;
    }
    return false;
  }

  // curl's callbacks are C: nothing may unwind through them. What fails inside (an allocation, the
  // listener's thread start) stops the transfer with its code instead.
  template <typename Call, typename Result>
  static Result guarded(void* self, Call call, Result failed) noexcept {
    try {
      return call();
    } catch (...) {
      static_cast<Transfer*>(self)->abortCode = caughtError();
      return failed;
    }
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    return guarded(
        self, [&] { return static_cast<Transfer*>(self)->header(data, size * count); }, size_t{0});
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // Any value other than `count` makes curl stop with CURLE_WRITE_ERROR.
    return guarded(
        self, [&] { return t->onBody(data, size * count) ? count : size_t{0}; }, size_t{0});
  }

  std::size_t header(const char* data, std::size_t size) {
    lastByte = Clock::now();
    if (headers.addLine(std::string_view(data, size)) == HeaderBlock::Result::TooLarge) {
      abortCode = kErrorFileOpen;
      return 0;
    }
    return size;
  }
};

// The curl handles of one request, published for cancel() while they live. release() comes before a
// playlist's entry opens its own; the destructor is for an exception on the way.
struct HttpSource::Handles {
  HttpSource& owner;
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();

  explicit Handles(HttpSource& o) : owner(o) {}
  ~Handles() { release(); }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  void release() {
    {
      std::lock_guard lock(multiMutex());
      if (multi && owner.multi_.load() == multi) owner.multi_.store(nullptr);
    }
    if (easy && multi) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }
};

HttpSource::HttpSource(std::string url, bool followPlaylists, TimeLimits limits, std::string caFile)
    : url_(std::move(url)), followPlaylists_(followPlaylists), limits_(limits), caFile_(std::move(caFile)) {}

HttpSource::~HttpSource() {
  cancel();
  join();
}

void HttpSource::start(Listener& listener) {
  listener_ = &listener;
  direct_ = true;
  launch();
}

void HttpSource::startAhead(Clock::time_point attachBy) {
  attachBy_ = attachBy;
  launch();
}

void HttpSource::launch() {
  startedAt_ = Clock::now();
  thread_ = std::thread([this] {
    threadId_.store(std::this_thread::get_id());  // before any call to the listener
    run();
  });
}

bool HttpSource::attach(Listener& listener) {
  {
    std::lock_guard lock(mutex_);
    if (listener_ || dropped_ || cancelled_.load()) return false;
    listener_ = &listener;
  }
  // The download thread waits for room, for its end to be heard or in curl: what was kept goes now.
  changed_.notify_all();
  std::lock_guard lock(multiMutex());
  if (void* multi = multi_.load()) curl_multi_wakeup(static_cast<CURLM*>(multi));
  return true;
}

bool HttpSource::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_ || cancelled_.load() || (!listener_ && Clock::now() >= attachBy_);
}

bool HttpSource::callsFromThisThread() const { return std::this_thread::get_id() == threadId_.load(); }

void HttpSource::cancel() {
  cancelled_.store(true);
  {
    // Taken so that a wait that has just found nothing to do does not miss the wakeup.
    std::lock_guard lock(mutex_);
  }
  changed_.notify_all();
  std::lock_guard lock(multiMutex());
  if (void* multi = multi_.load()) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void HttpSource::join() {
  if (thread_.joinable()) thread_.join();
}

bool HttpSource::acceptableUrl(const std::string& url) {
  if (url.empty()) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  CurlUrl parsed;
  if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = parsed.get(CURLUPART_SCHEME);
  return (scheme == "http" || scheme == "https") && !parsed.get(CURLUPART_HOST).empty();
}

void HttpSource::run() {
  ErrorCode error = kOk;
  try {
    open(url_, 0, &error);
  } catch (...) {
    error = caughtError();
  }
  if (cancelled_.load()) error = kErrorInit;
  try {
    emitEnd(error);
  } catch (...) {
    // The listener settles its own state before anything in its end can fail; no thread may end in
    // an exception.
  }
}

bool HttpSource::waitForListener() {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, attachBy_, [this] { return listener_ || dropped_ || cancelled_.load(); });
  if (!listener_) dropped_ = true;
  return listener_ != nullptr;
}

bool HttpSource::giveUp() {
  std::lock_guard lock(mutex_);
  if (!listener_ && Clock::now() >= attachBy_) dropped_ = true;
  return dropped_;
}

HttpSource::Route HttpSource::route() {
  if (refused_) return Route::Stop;
  if (direct_) return Route::Listener;
  {
    std::lock_guard lock(mutex_);
    if (!listener_) return Route::Keep;
  }
  while (!kept_.empty()) {
    Event event = std::move(kept_.front());
    kept_.pop_front();
    keptBytes_ -= event.bytes.size();
    bool more = false;
    try {
      more = deliver(event);
    } catch (...) {
      // Whatever failed in the listener ends the download as a refusal would.
      refused_ = true;
      kept_.clear();
      throw;
    }
    if (!more) {
      refused_ = true;
      kept_.clear();
      return Route::Stop;
    }
  }
  direct_ = true;
  return Route::Listener;
}

bool HttpSource::deliver(const Event& event) {
  switch (event.kind) {
    case Event::Kind::Start:
      return listener_->onStreamStart(event.headers);
    case Event::Kind::Audio:
      return listener_->onAudio(reinterpret_cast<const std::uint8_t*>(event.bytes.data()),
                                event.bytes.size());
    case Event::Kind::Metadata:
      listener_->onMetadata(event.bytes);
      return true;
  }
  return true;
}

bool HttpSource::emitStart(const HeaderBlock& headers) {
  switch (route()) {
    case Route::Listener:
      return listener_->onStreamStart(headers);
    case Route::Keep:
      kept_.push_back({Event::Kind::Start, headers, {}});
      return true;
    case Route::Stop:
      break;
  }
  return false;
}

bool HttpSource::emitAudio(const std::uint8_t* data, std::size_t size) {
  // Kept up to the bound; then this thread, and with it the connection, waits for a listener.
  if (!direct_ && keptBytes_ + size > kMaxKeptBytes && keptBytes_ > 0 && !waitForListener()) return false;
  switch (route()) {
    case Route::Listener:
      return listener_->onAudio(data, size);
    case Route::Keep:
      if (kept_.empty() || kept_.back().kind != Event::Kind::Audio)
        kept_.push_back({Event::Kind::Audio, {}, {}});
      kept_.back().bytes.append(reinterpret_cast<const char*>(data), size);
      keptBytes_ += size;
      return true;
    case Route::Stop:
      break;
  }
  return false;
}

void HttpSource::emitMetadata(const std::string& text) {
  switch (route()) {
    case Route::Listener:
      listener_->onMetadata(text);
      return;
    case Route::Keep:
      kept_.push_back({Event::Kind::Metadata, {}, text});
      return;
    case Route::Stop:
      return;
  }
}

void HttpSource::emitEnd(ErrorCode code) {
  if (!direct_) {
    // An end that came before the listener waits for it, as the rest did.
    if (!waitForListener()) return;
    try {
      route();
    } catch (...) {
      code = caughtError();
    }
  }
  listener_->onEnd(code);
}

bool HttpSource::open(const std::string& url, int depth, ErrorCode* error) {
  Transfer t(*this);
  Handles handles(*this);
  CURL* easy = handles.easy;
  CURLM* multi = handles.multi;
  if (!easy || !multi) {
    *error = kErrorMemory;
    return false;
  }
  CurlSlist requestHeaders;
  requestHeaders.add("Icy-MetaData: 1");
  CurlSlist aliases;
  aliases.add("ICY 200 OK");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  net::setUpCurl(easy, {.userAgent = kUserAgent,
                        .connectTimeout = std::chrono::milliseconds(limits_.connectMs),
                        .caFile = caFile_});
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders.list);
  curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, aliases.list);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, easy);
  {
    std::lock_guard lock(multiMutex());
    multi_.store(multi);
  }

  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done && !cancelled_.load()) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || t.abortCode != kOk || t.listenerStopped) break;
    if (!direct_) {
      // Begun ahead: a listener that has come hears what was kept; one that did not come in time is
      // not waited for.
      const Route next = route();
      if (next == Route::Stop) {
        t.listenerStopped = true;
        break;
      }
      if (next == Route::Keep && giveUp()) {
        cancel();  // as if called off: not even a playlist's entries are opened
        break;
      }
    }
    const auto now = Clock::now();
    const bool streaming = t.phase == Transfer::Phase::Stream;
    // Before the stream starts, headers and first data have one deadline; after, silence ends it.
    auto deadline = t.lastByte + std::chrono::milliseconds(streaming ? limits_.stallMs : limits_.firstByteMs);
    if (t.phase == Transfer::Phase::Headers) {
      deadline = std::min(deadline, t.begin + std::chrono::milliseconds(limits_.firstByteMs));
    }
    if (now > deadline) {
      t.abortCode = kErrorTimeout;
      break;
    }
    // Woken by data, by curl's own timers and by cancel(); otherwise only when a limit runs out, so a
    // stream wakes this thread no more often than its data comes.
    const auto wakeAt = direct_ ? deadline : std::min(deadline, attachBy_);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 60000)), nullptr);
  }
  if (done && result == CURLE_OK && t.phase == Transfer::Phase::Sniff && !cancelled_.load()) {
    // A short answer: decide on all of it.
    if (!t.decide() && !t.listenerStopped) t.abortCode = kErrorFileOpen;
  }
  std::string effectiveUrl = url;
  if (char* eff = nullptr; curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
    effectiveUrl = eff;
  handles.release();

  const bool started = t.phase == Transfer::Phase::Stream;
  if (cancelled_.load()) {
    *error = kErrorInit;
    return started;
  }
  if (t.abortCode != kOk) {
    *error = t.abortCode;
  } else if (t.listenerStopped || (done && result == CURLE_WRITE_ERROR && started)) {
    *error = kOk;
  } else if (!done) {
    *error = kErrorFileOpen;
  } else if (result == CURLE_UNSUPPORTED_PROTOCOL && t.headers.statusCode() / 100 != 3) {
    // curl says this too for an answer that is not HTTP at all; only a redirect names a scheme.
    *error = kErrorFileOpen;
  } else {
    *error = fromCurl(result);
  }
  if (started) return true;
  if (*error == kOk && t.phase == Transfer::Phase::Headers) {
    // A complete answer without a body, or a 3xx without a place to go.
    *error = kErrorFileOpen;
    return false;
  }
  if (*error != kOk || t.phase != Transfer::Phase::Playlist) return false;

  const auto entries = Playlist::parse(t.kind, t.body);
  *error = kErrorFileForm;
  if (!entries || entries->empty() || depth >= kMaxPlaylistDepth) return false;
  std::size_t tried = 0;
  for (const auto& entry : *entries) {
    if (++tried > kMaxPlaylistEntries || cancelled_.load()) break;
    const std::string target = resolve(effectiveUrl, entry);
    if (!acceptableUrl(target)) {
      *error = kErrorUrl;
      continue;
    }
    if (open(target, depth + 1, error)) return true;
  }
  return false;
}

}  // namespace audio
