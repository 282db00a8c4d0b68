#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/HeaderBlock.h"
#include "playback/AudioLibrary.h"

namespace audio {

// A stream's download as its stream sees it: it runs on threads of its own and reports what arrives
// to a Listener.
class Download {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // The server's address is known and a connection to it is being made (again after a redirect or
    // for a playlist's entry).
    virtual void onConnecting() {}
    // The answer that carries the stream has arrived (status 2xx, not a playlist). False stops.
    virtual bool onStreamStart(const HeaderBlock& headers) = 0;
    // Audio bytes in order, metadata removed. May block; false stops the download.
    virtual bool onAudio(const std::uint8_t* data, std::size_t size) = 0;
    // A new non-empty ICY metadata block.
    virtual void onMetadata(const std::string& text) = 0;
    // The last call: kOk when the server ended the stream, else why it failed or stopped.
    virtual void onEnd(playback::ErrorCode code) = 0;
  };

  virtual ~Download() = default;
  // Once: from now on `listener` hears of the download, one call at a time, on the download's threads.
  virtual void start(Listener& listener) = 0;
  // Any thread: the download ends soon, even while the network blocks. The listener's own blocking
  // (onAudio) must be woken by its owner.
  virtual void cancel() = 0;
  virtual void join() = 0;
  // True on a thread that calls the listener.
  virtual bool callsFromThisThread() const = 0;
};

}  // namespace audio
