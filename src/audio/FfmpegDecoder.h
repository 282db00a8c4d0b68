#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/Decoder.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct AVDictionary;
struct AVInputFormat;

namespace audio {

// Decoder's work with FFmpeg, in the decoder module (or linked into a test). See Decoder.h for the
// contract and the threads.
class FfmpegDecoder final : public Decoder::Engine {
 public:
  FfmpegDecoder(Decoder::Reader reader, std::string formatHint, std::uint32_t outputRate,
                Decoder::Interrupted interrupted);
  ~FfmpegDecoder() override;
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  playback::ErrorCode open() override;
  bool decode(std::vector<float>& pcm) override;
  std::optional<std::string> takeTitle() override;

 private:
  static int readPacket(void* opaque, std::uint8_t* buffer, int size);
  static int interruptCheck(void* opaque);
  // Opens the demuxer (nullptr: probe) and the decoder of its best audio stream.
  playback::ErrorCode openAs(const AVInputFormat* input);
  void closeInput();
  bool convert(const AVFrame* frame, std::vector<float>& pcm);
  void noteComments(const AVDictionary* comments);

  Decoder::Reader reader_;
  std::string formatHint_;
  std::uint32_t outputRate_;
  Decoder::Interrupted interrupted_;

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

// A MakeDecoder (DecoderSource.h) for FfmpegDecoder: nullptr when out of memory.
Decoder::Engine* makeFfmpegDecoder(Decoder::Reader reader, std::string formatHint, std::uint32_t outputRate,
                                   Decoder::Interrupted interrupted);

}  // namespace audio
