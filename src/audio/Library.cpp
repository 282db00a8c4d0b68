/*
 * Implements the library's calls on top of an output, a mixer and network streams. StreamCreateURL
 * builds a stream, opens it without holding mutex_, then enters it in streams_ and the mixer;
 * later calls find it by handle until release() or Free() takes it out. mutex_ guards the tables
 * and settings, while waits for a stream's thread are kept outside it. Work that must not run on
 * the calling thread, such as joining a stream from its own thread, goes to tasks_. Init has to
 * succeed before streams can be created.
 */
#include "audio/Library.h"

#include <chrono>

#include "audio/CaughtError.h"
#include "audio/DecoderSource.h"
#include "audio/HttpSource.h"
#include "audio/NullOutput.h"
#include "audio/SdlOutput.h"
#include "audio/Stream.h"
#include "net/CurlCore.h"
#include "platform/StartTrace.h"

namespace audio {

using namespace playback;

namespace {

// One per thread, so a failure has to be read with ErrorGetCode on the thread that made the call;
// calls on other threads do not overwrite it.
thread_local int lastError = kOk;

bool succeed() {
  lastError = kOk;
  return true;
}

bool fail(ErrorCode code) {
  lastError = code;
  return false;
}

}  // namespace

Library::Library(std::uint32_t version, std::unique_ptr<DeviceList> devices)
    : version_(version), devices_(devices ? std::move(devices) : std::make_unique<SdlDevices>()) {
  net::initCurlOnce();
}

// The drain follows Free(), because retiring streams there can post further jobs, and posted jobs
// use this object.
Library::~Library() {
  Free();
  tasks_.drain();
}

std::uint32_t Library::GetVersion() {
  succeed();
  return version_;
}

bool Library::Init(int device, std::uint32_t frequency, std::uint32_t flags) {
  // No exception leaves the library: an output without a thread to play or watch it is the memory
  // error, and it is closed again.
  try {
    return openOutput(device, frequency, flags);
  } catch (...) {
    const ErrorCode code = caughtError();
    std::lock_guard lock(mutex_);
    // open_ is set last in openOutput, so an exception from watcher_.opened() finds output_ filled
    // but open_ still false, and the output is closed here. An output already in use is left
    // alone.
    if (!open_) output_.reset();
    return fail(code);
  }
}

bool Library::openOutput(int device, std::uint32_t frequency, std::uint32_t /*flags*/) {
  if (frequency == 0) frequency = 44100;
  if (frequency < 8000 || frequency > 192000) return fail(kErrorIllegalParam);
  std::lock_guard lock(mutex_);
  if (open_) return fail(kErrorAlready);
  if (device < -1) return fail(kErrorDevice);
  if (device == 0) {
    output_ = std::make_unique<NullOutput>(frequency, mixer_);
    chosenName_.clear();
  } else {
    if (!devices_->ready()) return fail(kErrorDriver);
    std::string name;
    // Device numbers count from one: 2 takes listed[1], and 3 is refused when two are listed. -1
    // skips the lookup and chooses no name.
    if (device > 0) {
      auto listed = devices_->names();
      if (static_cast<std::size_t>(device) > listed.size()) return fail(kErrorDevice);
      name = std::move(listed[device - 1]);
    }
    ErrorCode error = kOk;
    auto output = devices_->open(name, frequency, mixer_, &error);
    if (!output) return fail(error);
    // Started while still held locally: if this throws, the output is destroyed on the way out and
    // output_ is untouched.
    output->start();
    output_ = std::move(output);
    chosenName_ = std::move(name);
  }
  watcher_.opened(device != 0);
  open_ = true;
  frequency_ = frequency;
  return succeed();
}

// Closes in stages. Clearing open_ first makes a second Free() fail and new streams be refused;
// the watcher is then stopped without the mutex. What is shared is moved out under a second lock,
// so that the slow stopping and joining below hold no lock.
bool Library::Free() {
  std::unique_ptr<Output> output;
  std::map<StreamHandle, std::shared_ptr<Stream>> streams;
  std::shared_ptr<HttpSource> ahead;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return fail(kErrorInit);
    open_ = false;
  }
  // First, so that no device is opened behind this. Not from inside the output callback.
  watcher_.stop();
  {
    std::lock_guard lock(mutex_);
    output = std::move(output_);
    streams.swap(streams_);
    ahead = std::move(ahead_);
    // Openers in StreamCreateURL see the abort and return kErrorInit.
    for (auto& [stream, why] : opening_) {
      // The entry stays in opening_: the StreamCreateURL call that owns it reads the reason and
      // erases it.
      why = kErrorInit;
      stream->abort();
    }
  }
  // Cancelled early and joined last, so its thread can wind down while the streams are being
  // stopped.
  if (ahead) ahead->cancel();
  output.reset();
  // Stop them all first, then wait: the waits overlap instead of adding up.
  for (auto& [handle, stream] : streams) {
    mixer_.detach(stream->channel().get());
    stream->shutdown();
  }
  for (auto& [handle, stream] : streams) retire(stream);
  if (ahead) ahead->join();
  return succeed();
}

bool Library::SetOutputCallback(OutputCallback callback) {
  watcher_.setCallback(std::move(callback));
  return succeed();
}

// The values are stored for later: StreamCreateURL and connectAhead read them when they build a
// download. They can be set before Init.
bool Library::SetConfig(std::uint32_t option, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  switch (option) {
    case kConfigNetPrebuf:
      if (value > 100) return fail(kErrorIllegalParam);
      prebufferPercent_ = value;
      return succeed();
    case kConfigNetPlaylist:
      followPlaylists_ = value != 0;
      return succeed();
    case kConfigNetTimeout:
    case kConfigNetReadTimeout:
    case kConfigNetOpenTimeout: {
      if (value == 0 || value > 600000) return fail(kErrorIllegalParam);
      const int ms = static_cast<int>(value);
      // One option sets two limits, both counted from the start of the download. With 3000, a
      // connection made after 2 seconds leaves 1 second for the first byte.
      if (option == kConfigNetTimeout) {
        timeLimits_.connectMs = ms;
        timeLimits_.firstByteMs = ms;
      } else if (option == kConfigNetReadTimeout) {
        timeLimits_.stallMs = ms;
      } else {
        timeLimits_.openMs = ms;
      }
      return succeed();
    }
    default:
      return fail(kErrorIllegalParam);
  }
}

bool Library::SetConfigPtr(std::uint32_t option, const void* value) {
  if (option == kConfigNetConnectAhead) return connectAhead(static_cast<const char*>(value));
  // Streams are always fetched directly; only "no proxy" can be set.
  if (option != kConfigNetProxy) return fail(kErrorIllegalParam);
  if (value != nullptr) return fail(kErrorNotAvailable);
  return succeed();
}

// Holds at most one download ahead. Asking again for the same address leaves it running, another
// address replaces it, and null just drops it. The old one is dropped even when the new address is
// then refused.
bool Library::connectAhead(const char* url) {
  std::shared_ptr<HttpSource> dropped;
  bool done = false;
  try {
    std::lock_guard lock(mutex_);
    if (url && ahead_ && ahead_->url() == url && !ahead_->dropped()) return succeed();  // on its way
    dropped = std::move(ahead_);
    if (!url) {
      done = succeed();
    } else if (!open_) {
      done = fail(kErrorInit);
    } else if (!HttpSource::acceptableUrl(url)) {
      done = fail(kErrorUrl);  // StreamCreateURL refuses it too: nothing to connect to
    } else {
      platform::tracePoint("connect");
      // Takes the settings as they are now; a later SetConfig does not reach this download.
      auto source = std::make_shared<HttpSource>(url, followPlaylists_, timeLimits_, caFile_);
      source->startAhead(std::chrono::steady_clock::now() + std::chrono::milliseconds(kAheadHoldMs));
      ahead_ = std::move(source);
      // The decoders load while the server answers.
      prepareDecoders();
      done = succeed();
    }
  } catch (...) {
    done = fail(caughtError());
  }
  if (dropped) {
    // Its connection closes now; the caller does not wait for its thread.
    dropped->cancel();
    try {
      // The job's copy of the pointer keeps the source alive until its thread has ended.
      tasks_.post([dropped] { dropped->join(); });
    } catch (...) {
      dropped->join();  // no memory for the job: the wait is short, the connection is closing
    }
  }
  return done;
}

void Library::trustAuthorities(std::string caFile) {
  std::lock_guard lock(mutex_);
  // Applies to downloads built from now on; one already connecting ahead keeps the file it was
  // given.
  caFile_ = std::move(caFile);
}

int Library::ErrorGetCode() { return lastError; }

// Works before Init too. `info` is written only on success.
bool Library::GetDeviceInfo(std::uint32_t device, DeviceInfo* info) {
  if (!info) return fail(kErrorIllegalParam);
  if (device == 0) {
    *info = DeviceInfo{"No sound", true, false};
    return succeed();
  }
  std::lock_guard lock(mutex_);
  if (!devices_->ready()) return fail(kErrorDriver);
  auto listed = devices_->names();
  if (device > listed.size()) return fail(kErrorDevice);
  DeviceInfo found;
  found.name = std::move(listed[device - 1]);
  const auto defaultName = devices_->defaultName();
  // When no default name is known, the first listed device counts as the default.
  found.isDefault = defaultName ? *defaultName == found.name : device == 1;
  *info = std::move(found);
  return succeed();
}

bool Library::SetVolume(float level) {
  // Written as a negation so that NaN, which fails both comparisons, is refused as well.
  if (!(level >= 0.0f && level <= 1.0f)) return fail(kErrorIllegalParam);
  std::lock_guard lock(mutex_);
  if (!open_) return fail(kErrorInit);
  mixer_.setVolume(level);
  return succeed();
}

// Call with mutex_ held. Streams and syncs draw from the same counter, so their numbers do not
// collide; zero is skipped on wrapping because callers get it as the sign of failure.
std::uint32_t Library::nextHandle() {
  // Monotonic, so a freed stream's handle is not handed out again for a very long time.
  if (++lastHandle_ == 0) ++lastHandle_;
  return lastHandle_;
}

// The returned pointer keeps the stream alive after the lock is gone, even if another thread frees
// the handle meanwhile.
std::shared_ptr<Stream> Library::find(StreamHandle handle) {
  std::lock_guard lock(mutex_);
  const auto it = streams_.find(handle);
  return it == streams_.end() ? nullptr : it->second;
}

StreamHandle Library::StreamCreateURL(const std::string& url, std::uint32_t /*offset*/, std::uint32_t flags,
                                      DownloadCallback download) {
  if (!HttpSource::acceptableUrl(url)) {
    fail(kErrorUrl);
    return 0;
  }
  std::shared_ptr<Stream> stream;
  try {
    std::lock_guard lock(mutex_);
    if (!open_) {
      fail(kErrorInit);
      return 0;
    }
    if (!output_) {
      fail(kErrorDevice);  // no device left to play on
      return 0;
    }
    Stream::Settings settings;
    settings.url = url;
    settings.followPlaylists = followPlaylists_;
    settings.prebufferPercent = prebufferPercent_;
    settings.limits = timeLimits_;
    settings.caFile = caFile_;
    settings.sampleRate = frequency_;
    settings.sendStatus = (flags & kStreamStatus) != 0;
    settings.download = std::move(download);
    // Handed over only when the address matches exactly; otherwise the download ahead stays where
    // it is.
    if (ahead_ && ahead_->url() == url) settings.taken = std::move(ahead_);
    // With kStreamAutoFree the stream frees itself once it has played out after its download ended.
    const bool autoFree = (flags & kStreamAutoFree) != 0;
    // The callback merely posts the release, so the shutdown and the join do not run inside the
    // stream's own call.
    stream = std::make_shared<Stream>(std::move(settings), [this, autoFree](StreamHandle handle) {
      if (autoFree) tasks_.post([this, handle] { release(handle); });
    });
    // Entered under the same lock as the open_ check, so Free() either finds this stream here or
    // has already made that check fail.
    opening_.emplace(stream, kOk);
  } catch (...) {
    fail(caughtError());
    return 0;
  }
  // Runs without mutex_, which StreamAbortOpen and Free() need in order to reach this stream and
  // abort it.
  ErrorCode code = stream->open();
  StreamHandle handle = 0;
  {
    std::lock_guard lock(mutex_);
    // An abort that came after the open succeeded still wins: its caller no longer wants the stream.
    const auto it = opening_.find(stream);
    if (it->second != kOk) code = it->second;
    opening_.erase(it);
    // Free() clears open_ before it marks the entries in opening_. An open that ends between the
    // two carries no reason yet, and this check keeps it out of streams_.
    if (code == kOk && !open_) code = kErrorInit;
    if (code == kOk && !output_) code = kErrorDevice;  // the last device went during the open
    // An output asleep is not looked after; with no device listed it would not open again.
    if (code == kOk && watcher_.asleep() && devices_->names().empty()) code = kErrorDevice;
    if (code == kOk) {
      try {
        handle = nextHandle();
        // The stream learns its handle before it is listed or mixed.
        stream->setHandle(handle);
        streams_.emplace(handle, stream);
        mixer_.attach(stream->channel());
      } catch (...) {
        // Undoes a half-made entry; erasing a handle that was not entered does nothing. The stream
        // itself is retired below, outside the lock.
        streams_.erase(handle);
        handle = 0;
        code = caughtError();
      }
    }
  }
  if (handle == 0) {
    retire(stream);
    fail(code);
    return 0;
  }
  succeed();
  return handle;
}

// Removal from the map decides who frees: if an automatic release and StreamFree meet, one finds
// the entry and the other gets false. lastError is left to the caller.
bool Library::release(StreamHandle handle) {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(handle);
    if (it == streams_.end()) return false;
    stream = std::move(it->second);
    streams_.erase(it);
  }
  mixer_.detach(stream->channel().get());
  retire(std::move(stream));
  return true;
}

// A thread cannot join itself, so when called on the stream's own thread the wait is posted, with
// a copy of the pointer keeping the stream alive. Free() has already shut its streams down, so
// shutdown() must bear a second call.
void Library::retire(std::shared_ptr<Stream> stream) {
  stream->shutdown();
  if (stream->runsOnStreamThread()) {
    tasks_.post([stream] { stream->join(); });
  } else {
    stream->join();
  }
}

bool Library::StreamAbortOpen() {
  std::lock_guard lock(mutex_);
  for (auto& [stream, why] : opening_) {
    // A reason already given stands, so kErrorInit from Free() is not turned into kErrorAborted.
    if (why != kOk) continue;
    why = kErrorAborted;
    stream->abort();
  }
  return succeed();
}

bool Library::StreamFree(StreamHandle stream) {
  // Zero, which a failed StreamCreateURL returns, can be freed without an error.
  if (stream == 0) return succeed();
  return release(stream) ? succeed() : fail(kErrorHandle);
}

std::uint64_t Library::StreamGetFilePosition(StreamHandle handle, std::uint32_t mode) {
  const auto stream = find(handle);
  if (!stream) {
    fail(kErrorHandle);
    return kFilePosError;
  }
  const std::uint64_t position = stream->filePosition(mode);
  // The same value reports an unknown handle and a position that is not available; the error code
  // tells them apart.
  if (position == kFilePosError) {
    fail(kErrorNotAvailable);
  } else {
    succeed();
  }
  return position;
}

std::optional<std::string> Library::ChannelGetTags(StreamHandle handle, std::uint32_t type) {
  const auto stream = find(handle);
  if (!stream) {
    fail(kErrorHandle);
    return std::nullopt;
  }
  auto tags = stream->tags(type);
  if (tags) {
    succeed();
  } else {
    fail(kErrorNotAvailable);
  }
  return tags;
}

SyncHandle Library::ChannelSetSync(StreamHandle handle, std::uint32_t type, std::uint64_t /*param*/,
                                   SyncCallback callback) {
  const auto stream = find(handle);
  if (!stream) {
    fail(kErrorHandle);
    return 0;
  }
  if (!callback) {
    fail(kErrorIllegalParam);
    return 0;
  }
  SyncHandle sync = 0;
  {
    std::lock_guard lock(mutex_);
    // The lock covers just the counter. A number drawn for a sync that is then refused is not
    // reused.
    sync = nextHandle();
  }
  if (!stream->addSync(sync, type, std::move(callback),
                       [this](std::function<void()> job) { tasks_.post(std::move(job)); })) {
    fail(kErrorIllegalParam);
    return 0;
  }
  succeed();
  return sync;
}

// The restart argument has no effect. mutex_ is not held during either call below.
bool Library::ChannelPlay(StreamHandle handle, bool /*restart*/) {
  const auto stream = find(handle);
  if (!stream) return fail(kErrorHandle);
  stream->play();
  watcher_.streamPlayed();
  return succeed();
}

}  // namespace audio
