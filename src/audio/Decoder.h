#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/AudioLibrary.h"

namespace audio {

// Decodes a non-seekable byte stream into interleaved stereo float frames at the output's rate.
// Corrupt packets are skipped; the resampler is rebuilt whenever the input's rate, layout or sample
// format changes; mono goes to both sides at full level.
//
// The decoding itself (FFmpeg) lives in the decoder module (DecoderSource.h), which the library
// loads beside itself while the first stream waits for its answer; constructing a Decoder waits until
// it has loaded.
// Without it, open() fails with kErrorDriver.
//
// Threads: one thread (the stream's decoder thread) makes every call; the reader and the
// interrupt check are called on it.
class Decoder {
 public:
  // Fills up to `size` bytes; returns the count (> 0), 0 at the end of the stream, < 0 to stop.
  // May block until data is there.
  using Reader = std::function<long(std::uint8_t* out, std::size_t size)>;
  using Interrupted = std::function<bool()>;

  // What the decoder module makes for each stream; the calls below are handed to it.
  class Engine {
   public:
    virtual ~Engine() = default;
    virtual playback::ErrorCode open() = 0;
    virtual bool decode(std::vector<float>& pcm) = 0;
    virtual std::optional<std::string> takeTitle() = 0;
  };

  Decoder(Reader reader, std::string formatHint, std::uint32_t outputRate, Interrupted interrupted);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The FFmpeg demuxer name for a Content-Type ("audio/mpeg" gives "mp3"); empty to probe.
  static std::string formatFor(std::string_view contentType);

  // Reads until the format and codec are known. kOk or kErrorFileForm. When the stream is not in
  // the hinted format, the bytes read so far are probed again without the hint. kErrorDriver when
  // the decoder module could not be loaded.
  playback::ErrorCode open();

  // An open under the format hint that has read this much without finding its format gives up
  // (a correctly labelled MP3 or AAC stream needs about 4 KiB).
  static constexpr std::size_t kHintedOpenBytes = 32 * 1024;
  // Appends the next decoded frames to `pcm`; false at the end of the stream (or when stopped).
  bool decode(std::vector<float>& pcm);
  // "StreamTitle='ARTIST - TITLE';" when in-stream comments (Ogg) brought a new title since the
  // last call.
  std::optional<std::string> takeTitle();

 private:
  std::unique_ptr<Engine> engine_;
  // Why engine_ is null: no module (kErrorDriver) or no memory for the engine.
  playback::ErrorCode missing_ = playback::kOk;
};

}  // namespace audio
