#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/AudioLibrary.h"

namespace testsupport {

// A scriptable stand-in for the audio library: records every call in order and answers as set up.
// Thread-safe like the real one; the last error code is per thread.
class FakeAudioLibrary : public playback::AudioLibrary {
 public:
  struct Stream {
    std::uint64_t end = 100000;       // kFilePosEnd
    std::uint64_t buffered = 100000;  // kFilePosBuffer
    std::uint64_t connected = 1;      // kFilePosConnected
    std::map<std::uint32_t, std::string> tags;
    playback::DownloadCallback download;
    std::vector<std::pair<std::uint32_t, playback::SyncCallback>> syncs;
    bool playing = false;
    bool freed = false;
  };

  // Set up by the test.
  std::uint32_t version = 0x02040011;
  bool initSucceeds = true;
  int initError = playback::kErrorDevice;
  std::vector<std::string> devices = {"Speakers", "Headphones"};
  // Next StreamCreateURL: 0 fails with createError.
  bool createSucceeds = true;
  int createError = playback::kErrorFileOpen;
  Stream nextStream;
  // While set, StreamCreateURL waits, as over a slow network, until releaseOpens(), StreamAbortOpen
  // (kErrorAborted) or Free (kErrorInit).
  bool holdOpens = false;
  // Runs at the start of every recorded call, on the caller's thread, with the call as recorded.
  std::function<void(const std::string& call)> onCall;

  // Observed.
  std::vector<std::string> calls() const;
  std::vector<float> volumes() const;
  std::vector<int> initDevices() const;
  Stream* stream(playback::StreamHandle handle);
  playback::StreamHandle lastStream() const { return lastHandle_.load(); }
  void clearCalls();
  // StreamCreateURL calls waiting under holdOpens.
  int opensWaiting() const;
  // Lets the waiting opens go on and stops holding new ones.
  void releaseOpens();
  // Runs the stream's syncs of this type, as the library's thread would.
  void fireSync(playback::StreamHandle handle, std::uint32_t type);
  // Sets the stream's buffered bytes while a worker may be reading them.
  void setBuffered(playback::StreamHandle handle, std::uint64_t buffered);
  // Calls the output callback with this event, as the library's watcher would.
  void fireOutputEvent(std::uint32_t event);

  std::uint32_t GetVersion() override;
  bool Init(int device, std::uint32_t frequency, std::uint32_t flags) override;
  bool Free() override;
  bool SetConfig(std::uint32_t option, std::uint32_t value) override;
  bool SetConfigPtr(std::uint32_t option, const void* value) override;
  int ErrorGetCode() override;
  bool GetDeviceInfo(std::uint32_t device, playback::DeviceInfo* info) override;
  bool SetVolume(float level) override;
  // Not recorded among the calls: it is wiring, not something the program does to the output.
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

 private:
  playback::StreamHandle create(playback::DownloadCallback download);
  void record(std::string call);
  bool fail(int code);
  bool ok();

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<float> volumes_;
  std::vector<int> initDevices_;
  std::map<playback::StreamHandle, Stream> streams_;
  std::atomic<playback::StreamHandle> lastHandle_{0};
  playback::StreamHandle nextHandle_ = 0x10000;
  bool open_ = false;
  std::condition_variable openGate_;
  int opensWaiting_ = 0;
  std::uint64_t abortEpoch_ = 0;  // raised by StreamAbortOpen
  std::uint64_t freeEpoch_ = 0;   // raised by Free
  playback::OutputCallback outputCallback_;
};

}  // namespace testsupport
