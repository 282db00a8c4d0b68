#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/DeviceList.h"
#include "audio/HttpSource.h"
#include "audio/Mixer.h"
#include "audio/Output.h"
#include "audio/OutputWatcher.h"
#include "audio/TaskThread.h"
#include "playback/AudioLibrary.h"

namespace audio {

class Stream;

// Our audio library: SDL output, network streams decoded by FFmpeg, mixed with one volume.
//
// Threads: every call may come from any thread. mutex_ guards the output, the stream table and the
// settings; it is never held while a user callback runs or while a stream's threads are joined.
// User callbacks run on stream threads and on tasks_ (freeing played-out streams, late syncs); the
// output callback on the thread of watcher_ (OutputWatcher), which shares mutex_ and the output.
class Library final : public playback::AudioLibrary {
 public:
  // `version` is what GetVersion reports; `devices` is the sound system played on, SDL's when empty.
  explicit Library(std::uint32_t version, std::unique_ptr<DeviceList> devices = {});
  ~Library() override;

  std::uint32_t GetVersion() override;
  bool Init(int device, std::uint32_t frequency, std::uint32_t flags) override;
  bool Free() override;
  bool SetConfig(std::uint32_t option, std::uint32_t value) override;
  bool SetConfigPtr(std::uint32_t option, const void* value) override;
  int ErrorGetCode() override;
  bool GetDeviceInfo(std::uint32_t device, playback::DeviceInfo* info) override;
  bool SetVolume(float level) override;
  bool SetOutputCallback(playback::OutputCallback callback) override;

  playback::StreamHandle StreamCreateURL(const std::string& url, std::uint32_t offset, std::uint32_t flags,
                                         playback::DownloadCallback download) override;
  bool StreamAbortOpen() override;
  bool StreamFree(playback::StreamHandle stream) override;
  std::uint64_t StreamGetFilePosition(playback::StreamHandle stream, std::uint32_t mode) override;
  std::optional<std::string> ChannelGetTags(playback::StreamHandle stream, std::uint32_t tags) override;
  playback::SyncHandle ChannelSetSync(playback::StreamHandle stream, std::uint32_t type, std::uint64_t param,
                                      playback::SyncCallback callback) override;
  bool ChannelPlay(playback::StreamHandle stream, bool restart) override;

  // Streams created after this check servers' certificates against the authorities in the PEM file
  // `caFile` instead of the system's (HttpSource): how a test trusts a server of its own. Not part of
  // the interface the program holds the library by, and the checks themselves stay on.
  void trustAuthorities(std::string caFile);

 private:
  // Init's work, which may throw.
  bool openOutput(int device, std::uint32_t frequency, std::uint32_t flags);
  // kConfigNetConnectAhead.
  bool connectAhead(const char* url);
  std::shared_ptr<Stream> find(playback::StreamHandle handle);
  // Removes the stream from the table and the mixer, then shuts it down; false if unknown.
  bool release(playback::StreamHandle handle);
  // Shuts a stream down and joins its threads (on tasks_ when called from one of them).
  void retire(std::shared_ptr<Stream> stream);
  std::uint32_t nextHandle();  // mutex_ held

  const std::uint32_t version_;
  // Outlives every output opened on it.
  const std::unique_ptr<DeviceList> devices_;
  std::mutex mutex_;
  Mixer mixer_;
  // Open from Init to Free. output_ is the device played on; null while no device is left. While the
  // watcher runs, only the watcher replaces it (Init starts it after, Free stops it before).
  bool open_ = false;
  std::unique_ptr<Output> output_;
  std::uint32_t frequency_ = 44100;
  // The listed name of the device Init asked for; empty for the system default (or the silent output).
  std::string chosenName_;
  std::map<playback::StreamHandle, std::shared_ptr<Stream>> streams_;
  // Streams inside StreamCreateURL, with the code their open ends with when it was aborted (kOk: not).
  std::map<std::shared_ptr<Stream>, playback::ErrorCode> opening_;
  std::uint32_t lastHandle_ = 0;
  std::uint32_t prebufferPercent_ = 75;
  bool followPlaylists_ = false;
  HttpSource::TimeLimits timeLimits_;
  std::string caFile_;  // empty: the system's authorities
  // Declared after the state it shares, so that it stops before that goes.
  OutputWatcher watcher_{{mutex_, *devices_, mixer_, output_, open_, frequency_, chosenName_,
                          [this] { return !streams_.empty(); }}};
  // The connection begun ahead (kConfigNetConnectAhead) until a stream takes it over or it is dropped.
  // Only while the output is open: the program's start-up asks for nothing before that.
  std::shared_ptr<HttpSource> ahead_;
  static constexpr int kAheadHoldMs = 10000;
  TaskThread tasks_;
};

// The library the program uses. Built with RADIO_AUDIO_TEST_HOOKS, it reports the version in the
// environment variable RADIO_AUDIO_FAKE_VERSION (hex) when that is set, read once here.
std::unique_ptr<playback::AudioLibrary> createLibrary();

// GetVersion of this build: 2.4 and a build number.
inline constexpr std::uint32_t kLibraryVersion = 0x02040011;

}  // namespace audio
