/*
 * Plays the audio library for tests: it logs calls as text, keeps streams in memory and succeeds
 * or fails as the test has set it up. Opening a stream can be held at a gate until the test
 * releases it, the open is aborted or the output is freed. mutex_ guards the log, the streams and
 * the open state, while the last error belongs to the calling thread. Sync and output callbacks
 * are copied under the lock and run after it is released, so they can call back into this object.
 * Freed streams stay in the map, only marked.
 */
#include "FakeAudioLibrary.h"

namespace testsupport {

namespace {
// Kept per thread, so a call on one thread does not replace the code another is about to read with
// ErrorGetCode.
thread_local int lastError = 0;
}

// The hook runs before the lock is taken and before the entry is added, so it can read calls() but
// does not find this call there yet. Callers take mutex_ only after recording.
void FakeAudioLibrary::record(std::string call) {
  if (onCall) onCall(call);
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

int FakeAudioLibrary::opensWaiting() const {
  std::lock_guard lock(mutex_);
  return opensWaiting_;
}

void FakeAudioLibrary::releaseOpens() {
  {
    // Changed under the mutex, so an open that has just tested the flag cannot miss the
    // notification and sleep on.
    std::lock_guard lock(mutex_);
    holdOpens = false;
  }
  openGate_.notify_all();
}

bool FakeAudioLibrary::StreamAbortOpen() {
  record("StreamAbortOpen");
  {
    std::lock_guard lock(mutex_);
    // A count rather than a flag: opens waiting now see it differ from the value they noted, while
    // a later open notes the new value and is not aborted by this call.
    ++abortEpoch_;
  }
  openGate_.notify_all();
  return ok();
}

bool FakeAudioLibrary::fail(int code) {
  lastError = code;
  return false;
}

bool FakeAudioLibrary::ok() {
  lastError = 0;
  return true;
}

std::vector<std::string> FakeAudioLibrary::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<float> FakeAudioLibrary::volumes() const {
  std::lock_guard lock(mutex_);
  return volumes_;
}

std::vector<int> FakeAudioLibrary::initDevices() const {
  std::lock_guard lock(mutex_);
  return initDevices_;
}

// The list of initialised devices is kept.
void FakeAudioLibrary::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  volumes_.clear();
}

// Finds freed streams too, so a test can look at their state; null only for a handle that was
// never given out.
FakeAudioLibrary::Stream* FakeAudioLibrary::stream(playback::StreamHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(handle);
  return it == streams_.end() ? nullptr : &it->second;
}

// Runs the callbacks registered for this type on the calling thread, in the order they were set. A
// freed or unknown stream fires nothing. The sync handle passed is 1 for each of them, whatever
// ChannelSetSync returned.
void FakeAudioLibrary::fireSync(playback::StreamHandle handle, std::uint32_t type) {
  std::vector<playback::SyncCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(handle);
    if (it == streams_.end() || it->second.freed) return;
    for (auto& [syncType, callback] : it->second.syncs) {
      if (syncType == type) callbacks.push_back(callback);
    }
  }
  for (auto& callback : callbacks) callback(1, handle, 0);
}

std::uint32_t FakeAudioLibrary::GetVersion() {
  record("GetVersion");
  ok();
  return version;
}

// The device is noted even when the call fails. A failure set by the test comes before the check
// for an output that is already open.
bool FakeAudioLibrary::Init(int device, std::uint32_t frequency, std::uint32_t flags) {
  record("Init " + std::to_string(device) + " " + std::to_string(frequency) + " " + std::to_string(flags));
  {
    std::lock_guard lock(mutex_);
    initDevices_.push_back(device);
  }
  if (!initSucceeds) return fail(initError);
  std::lock_guard lock(mutex_);
  // Like the real library: one output at a time.
  if (open_) return fail(playback::kErrorAlready);
  open_ = true;
  return ok();
}

// Succeeds even with no output open. Raising the epoch wakes held opens, which then fail with
// kErrorInit.
bool FakeAudioLibrary::Free() {
  record("Free");
  {
    std::lock_guard lock(mutex_);
    for (auto& [handle, s] : streams_) s.freed = true;
    open_ = false;
    ++freeEpoch_;
  }
  openGate_.notify_all();
  lastError = 0;
  return true;
}

bool FakeAudioLibrary::SetConfig(std::uint32_t option, std::uint32_t value) {
  record("SetConfig " + std::to_string(option) + " " + std::to_string(value));
  return ok();
}

// For the connect-ahead option the value must be a zero-terminated string, as it is copied into
// the log; other options log only "set" or "null".
bool FakeAudioLibrary::SetConfigPtr(std::uint32_t option, const void* value) {
  // The address asked for ahead is what a test looks for.
  const std::string shown = !value                                       ? "null"
                            : option == playback::kConfigNetConnectAhead ? static_cast<const char*>(value)
                                                                         : "set";
  record("SetConfigPtr " + std::to_string(option) + " " + shown);
  return ok();
}

int FakeAudioLibrary::ErrorGetCode() { return lastError; }

bool FakeAudioLibrary::GetDeviceInfo(std::uint32_t device, playback::DeviceInfo* info) {
  // Devices count from 1: device 2 is devices[1]. Device 0 and numbers past the list fail, which
  // is how a caller finds the end.
  if (device == 0 || device > devices.size()) return fail(playback::kErrorDevice);
  info->name = devices[device - 1];
  return ok();
}

bool FakeAudioLibrary::SetOutputCallback(playback::OutputCallback callback) {
  std::lock_guard lock(mutex_);
  outputCallback_ = std::move(callback);
  return ok();
}

void FakeAudioLibrary::setBuffered(playback::StreamHandle handle, std::uint64_t buffered) {
  std::lock_guard lock(mutex_);
  // at() throws for a handle that was never created.
  streams_.at(handle).buffered = buffered;
}

void FakeAudioLibrary::fireOutputEvent(std::uint32_t event) {
  playback::OutputCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = outputCallback_;
  }
  if (callback) callback(event);
}

// The call is logged in any case, but the level is added to volumes() only while the output is
// open.
bool FakeAudioLibrary::SetVolume(float level) {
  record("SetVolume");
  std::lock_guard lock(mutex_);
  // The real library refuses volume and streams while its output is closed.
  if (!open_) return fail(playback::kErrorInit);
  volumes_.push_back(level);
  lastError = 0;
  return true;
}

playback::StreamHandle FakeAudioLibrary::StreamCreateURL(const std::string& url, std::uint32_t,
                                                         std::uint32_t flags,
                                                         playback::DownloadCallback download) {
  // Logged before the gate, so a test sees the call while the open is still held. The offset is
  // ignored.
  record("StreamCreateURL " + url + " " + std::to_string(flags));
  return create(std::move(download));
}

playback::StreamHandle FakeAudioLibrary::create(playback::DownloadCallback download) {
  // Tested before the gate, so an open set to fail does not wait.
  if (!createSucceeds) {
    fail(createError);
    return 0;
  }
  std::unique_lock lock(mutex_);
  if (holdOpens && open_) {
    // The epochs are noted under the lock. If abortEpoch_ is 3 here, StreamAbortOpen makes it 4
    // and the wait ends.
    const std::uint64_t aborts = abortEpoch_, frees = freeEpoch_;
    ++opensWaiting_;
    // The wait gives up the mutex, so other calls go on meanwhile. opensWaiting_ changes under the
    // same lock, so a test that reads 1 knows the open has reached the gate.
    openGate_.wait(lock, [&] { return !holdOpens || abortEpoch_ != aborts || freeEpoch_ != frees; });
    --opensWaiting_;
    // Free is checked first: after both a Free and an abort the open reports kErrorInit. Either
    // one also wins over a release.
    if (freeEpoch_ != frees) {
      fail(playback::kErrorInit);
      return 0;
    }
    if (abortEpoch_ != aborts) {
      fail(playback::kErrorAborted);
      return 0;
    }
  }
  if (!open_) {
    fail(playback::kErrorInit);
    return 0;
  }
  // Handles count up and are not reused, so a freed handle does not come to mean a newer stream.
  const playback::StreamHandle handle = ++nextHandle_;
  // A copy, so the test's template also serves later opens until it is changed.
  Stream s = nextStream;
  s.download = std::move(download);
  streams_[handle] = std::move(s);
  lastHandle_ = handle;
  lastError = 0;
  return handle;
}

bool FakeAudioLibrary::StreamFree(playback::StreamHandle handle) {
  record("StreamFree " + std::to_string(handle));
  std::lock_guard lock(mutex_);
  auto it = streams_.find(handle);
  // Freeing twice fails like an unknown handle.
  if (it == streams_.end() || it->second.freed) {
    lastError = playback::kErrorHandle;
    return false;
  }
  it->second.freed = true;
  lastError = 0;
  return true;
}

std::uint64_t FakeAudioLibrary::StreamGetFilePosition(playback::StreamHandle handle, std::uint32_t mode) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(handle);
  if (it == streams_.end() || it->second.freed) {
    lastError = playback::kErrorHandle;
    return playback::kFilePosError;
  }
  lastError = 0;
  switch (mode) {
    case playback::kFilePosEnd:
      return it->second.end;
    case playback::kFilePosBuffer:
      return it->second.buffered;
    case playback::kFilePosConnected:
      return it->second.connected;
    default:
      lastError = playback::kErrorNotAvailable;
      return playback::kFilePosError;
  }
}

// The error code tells the two empty results apart: kErrorHandle for a missing or freed stream,
// kErrorNotAvailable for a stream without these tags.
std::optional<std::string> FakeAudioLibrary::ChannelGetTags(playback::StreamHandle handle,
                                                            std::uint32_t tags) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(handle);
  if (it == streams_.end() || it->second.freed) {
    lastError = playback::kErrorHandle;
    return std::nullopt;
  }
  auto tag = it->second.tags.find(tags);
  if (tag == it->second.tags.end()) {
    lastError = playback::kErrorNotAvailable;
    return std::nullopt;
  }
  lastError = 0;
  return tag->second;
}

playback::SyncHandle FakeAudioLibrary::ChannelSetSync(playback::StreamHandle handle, std::uint32_t type,
                                                      std::uint64_t, playback::SyncCallback callback) {
  record("ChannelSetSync " + std::to_string(type));
  std::lock_guard lock(mutex_);
  auto it = streams_.find(handle);
  if (it == streams_.end() || it->second.freed) {
    lastError = playback::kErrorHandle;
    return 0;
  }
  it->second.syncs.emplace_back(type, std::move(callback));
  lastError = 0;
  // The handle is the sync's place in its stream's list, starting at 1, so 0 is left to mean
  // failure. Two streams can return the same number.
  return static_cast<playback::SyncHandle>(it->second.syncs.size());
}

// restart appears only in the log; the stream is marked as playing either way.
bool FakeAudioLibrary::ChannelPlay(playback::StreamHandle handle, bool restart) {
  record(std::string("ChannelPlay ") + (restart ? "restart" : "no-restart"));
  std::lock_guard lock(mutex_);
  auto it = streams_.find(handle);
  if (it == streams_.end() || it->second.freed) {
    lastError = playback::kErrorHandle;
    return false;
  }
  it->second.playing = true;
  lastError = 0;
  return true;
}

}  // namespace testsupport
