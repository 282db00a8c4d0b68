#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/AudioLibrary.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct AVDictionary;
struct AVInputFormat;

namespace audio {

// Decodes a non-seekable byte stream with FFmpeg into interleaved stereo float frames at the
// output's rate. Corrupt packets are skipped; the resampler is rebuilt whenever the input's rate,
// layout or sample format changes; mono goes to both sides at full level.
//
// Threads: one thread (the stream's decoder thread) makes every call; the reader and the
// interrupt check are called on it.
class Decoder {
 public:
  // Fills up to `size` bytes; returns the count (> 0), 0 at the end of the stream, < 0 to stop.
  // May block until data is there.
  using Reader = std::function<long(std::uint8_t* out, std::size_t size)>;
  using Interrupted = std::function<bool()>;

  Decoder(Reader reader, std::string formatHint, std::uint32_t outputRate, Interrupted interrupted);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The FFmpeg demuxer name for a Content-Type ("audio/mpeg" gives "mp3"); empty to probe.
  static std::string formatFor(std::string_view contentType);

  // Reads until the format and codec are known. kOk or kErrorFileForm. When the stream is not in
  // the hinted format, the bytes read so far are probed again without the hint.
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
  static int readPacket(void* opaque, std::uint8_t* buffer, int size);
  static int interruptCheck(void* opaque);
  // Opens the demuxer (nullptr: probe) and the decoder of its best audio stream.
  playback::ErrorCode openAs(const AVInputFormat* input);
  void closeInput();
  bool convert(const AVFrame* frame, std::vector<float>& pcm);
  void noteComments(const AVDictionary* comments);

  Reader reader_;
  std::string formatHint_;
  std::uint32_t outputRate_;
  Interrupted interrupted_;

  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* resampler_ = nullptr;
  int streamIndex_ = -1;
  int inRate_ = 0;
  int inFormat_ = -1;
  int inChannels_ = 0;
  std::uint64_t inMask_ = 0;
  bool draining_ = false;
  std::string replay_;        // bytes read under the format hint, while they may be needed again
  std::size_t replayed_ = 0;  // of replay_, already handed out again
  bool recording_ = false;
  bool readerStopped_ = false;
  std::optional<std::string> pendingTitle_;
  std::string lastTitle_;
};

}  // namespace audio
