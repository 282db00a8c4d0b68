#include "audio/FfmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace audio {

namespace {
constexpr int kIoBufferSize = 4096;
// The only containers a station is played from. A probe of the stream's bytes may choose any
// demuxer FFmpeg has, and some of those open further addresses or local files named inside the
// stream (DASH manifests, HLS playlists, concat lists): a stream must never make us fetch anything.
constexpr const char* kPlayedFormats = "mp3,aac,ogg,flac";

// Every open of a further resource by a demuxer lands here, and is refused.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
// Consecutive unreadable packets after which the stream is taken as undecodable.
constexpr int kMaxConsecutiveErrors = 200;
}  // namespace

FfmpegDecoder::FfmpegDecoder(Decoder::Reader reader, std::string formatHint, std::uint32_t outputRate,
                             Decoder::Interrupted interrupted)
    : reader_(std::move(reader)),
      formatHint_(std::move(formatHint)),
      outputRate_(outputRate),
      interrupted_(std::move(interrupted)) {
  // The library reports through error codes; FFmpeg's own chatter about skipped junk in a live
  // stream would only flood the program's stderr.
  av_log_set_level(AV_LOG_FATAL);
}

FfmpegDecoder::~FfmpegDecoder() {
  swr_free(&resampler_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  closeInput();
}

void FfmpegDecoder::closeInput() {
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  if (io_) {
    // FFmpeg may have replaced the buffer we gave it.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  streamIndex_ = -1;
}

int FfmpegDecoder::readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<FfmpegDecoder*>(opaque);
  std::string& replay = self->replay_;
  if (!self->recording_ && self->replayed_ < replay.size()) {
    // The bytes the attempt under the format hint used up, once more.
    const std::size_t n = std::min(replay.size() - self->replayed_, static_cast<std::size_t>(size));
    std::memcpy(buffer, replay.data() + self->replayed_, n);
    self->replayed_ += n;
    if (self->replayed_ == replay.size()) std::string().swap(replay);
    return static_cast<int>(n);
  }
  if (self->recording_ && replay.size() >= Decoder::kHintedOpenBytes) {
    // Far more than a correctly labelled stream needs: the label is wrong.
    return AVERROR_INVALIDDATA;
  }
  const long n = self->reader_(buffer, static_cast<std::size_t>(size));
  if (n > 0 && self->recording_)
    replay.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  if (n < 0) self->readerStopped_ = true;
  // 0 would make some demuxers (ADTS) spin: the end must be AVERROR_EOF.
  if (n > 0) return static_cast<int>(n);
  return n == 0 ? AVERROR_EOF : AVERROR_EXIT;
}

int FfmpegDecoder::interruptCheck(void* opaque) {
  return static_cast<FfmpegDecoder*>(opaque)->interrupted_() ? 1 : 0;
}

playback::ErrorCode FfmpegDecoder::open() {
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !packet_) return playback::kErrorMemory;
  const AVInputFormat* hinted = formatHint_.empty() ? nullptr : av_find_input_format(formatHint_.c_str());
  if (!hinted) return openAs(nullptr);
  // The Content-Type saves the slow probing, but servers mislabel streams (AAC as audio/mpeg):
  // keep what this attempt reads, so that a wrong label costs a second look at the same bytes.
  recording_ = true;
  const playback::ErrorCode code = openAs(hinted);
  recording_ = false;
  if (code == playback::kOk) {
    std::string().swap(replay_);
    return code;
  }
  if (code == playback::kErrorMemory || readerStopped_ || interrupted_()) return code;
  closeInput();
  return openAs(nullptr);
}

playback::ErrorCode FfmpegDecoder::openAs(const AVInputFormat* input) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &FfmpegDecoder::readPacket, nullptr, nullptr);
  format_ = avformat_alloc_context();
  if (!buffer || !io_ || !format_) {
    if (!io_) av_free(buffer);
    return playback::kErrorMemory;
  }
  io_->seekable = 0;
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Both lists are copied to any context a demuxer opens inside this one; no protocol at all.
  format_->format_whitelist = av_strdup(kPlayedFormats);
  format_->protocol_whitelist = av_strdup("");
  format_->io_open = &refuseOpen;
  if (!format_->format_whitelist || !format_->protocol_whitelist) return playback::kErrorMemory;
  format_->interrupt_callback = {&FfmpegDecoder::interruptCheck, this};
  // A live stream joined mid-way: with the default 5 s analysis, opening would wait that long.
  format_->max_analyze_duration = 100000;
  if (!input) format_->format_probesize = 16 * 1024;
  if (avformat_open_input(&format_, nullptr, input, nullptr) < 0) {
    // avformat_open_input frees the context on failure, but not our I/O context.
    format_ = nullptr;
    return playback::kErrorFileForm;
  }
  if (avformat_find_stream_info(format_, nullptr) < 0) return playback::kErrorFileForm;
  const AVCodec* codec = nullptr;
  streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (streamIndex_ < 0 || !codec) return playback::kErrorFileForm;
  codec_ = avcodec_alloc_context3(codec);
  if (!codec_) return playback::kErrorMemory;
  if (avcodec_parameters_to_context(codec_, format_->streams[streamIndex_]->codecpar) < 0 ||
      avcodec_open2(codec_, codec, nullptr) < 0)
    return playback::kErrorFileForm;
  noteComments(format_->streams[streamIndex_]->metadata);
  format_->streams[streamIndex_]->event_flags = 0;
  return playback::kOk;
}

void FfmpegDecoder::noteComments(const AVDictionary* comments) {
  const AVDictionaryEntry* title = av_dict_get(comments, "title", nullptr, 0);
  if (!title || !title->value || !*title->value) return;
  const AVDictionaryEntry* artist = av_dict_get(comments, "artist", nullptr, 0);
  std::string text = "StreamTitle='";
  if (artist && artist->value && *artist->value) {
    text += artist->value;
    text += " - ";
  }
  text += title->value;
  text += "';";
  if (text == lastTitle_) return;
  lastTitle_ = text;
  pendingTitle_ = text;
}

std::optional<std::string> FfmpegDecoder::takeTitle() {
  auto title = std::move(pendingTitle_);
  pendingTitle_.reset();
  return title;
}

bool FfmpegDecoder::decode(std::vector<float>& pcm) {
  if (!codec_) return false;
  int errors = 0;
  for (;;) {
    const int received = avcodec_receive_frame(codec_, frame_);
    if (received == 0) {
      const bool ok = convert(frame_, pcm);
      av_frame_unref(frame_);
      if (ok) return true;
      if (++errors > kMaxConsecutiveErrors) return false;
      continue;
    }
    if (received == AVERROR_EOF) return false;
    if (draining_) return false;
    if (interrupted_()) return false;

    const int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF || read == AVERROR_EXIT ||
        (read < 0 && (format_->pb->eof_reached || interrupted_()))) {
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (read < 0) {
      if (++errors > kMaxConsecutiveErrors) return false;
      continue;
    }
    AVStream* stream = format_->streams[packet_->stream_index];
    if (packet_->stream_index == streamIndex_) {
      // New comments of a chained Ogg stream come as side data, older paths through the flags.
      std::size_t size = 0;
      if (const std::uint8_t* data = av_packet_get_side_data(packet_, AV_PKT_DATA_METADATA_UPDATE, &size)) {
        AVDictionary* dict = nullptr;
        if (av_packet_unpack_dictionary(data, size, &dict) == 0) noteComments(dict);
        av_dict_free(&dict);
      }
      if (stream->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) {
        stream->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        noteComments(stream->metadata);
      }
      // A corrupt packet is dropped; the decoder resynchronises on the next one.
      if (avcodec_send_packet(codec_, packet_) < 0) ++errors;
    }
    av_packet_unref(packet_);
    if (errors > kMaxConsecutiveErrors) return false;
  }
}

bool FfmpegDecoder::convert(const AVFrame* frame, std::vector<float>& pcm) {
  if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return false;
  AVChannelLayout inLayout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
    av_channel_layout_copy(&inLayout, &frame->ch_layout);
  } else {
    av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
  }
  const std::uint64_t mask = inLayout.order == AV_CHANNEL_ORDER_NATIVE ? inLayout.u.mask : 0;
  if (!resampler_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
      inLayout.nb_channels != inChannels_ || mask != inMask_) {
    swr_free(&resampler_);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(outputRate_), &inLayout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0) {
      av_channel_layout_uninit(&inLayout);
      return false;
    }
    if (inLayout.nb_channels == 1) {
      // Both sides at the mono level (the default mix puts it 3 dB down).
      const double matrix[2] = {1.0, 1.0};
      swr_set_matrix(resampler_, matrix, 1);
    }
    if (swr_init(resampler_) < 0) {
      swr_free(&resampler_);
      av_channel_layout_uninit(&inLayout);
      return false;
    }
    inRate_ = frame->sample_rate;
    inFormat_ = frame->format;
    inChannels_ = inLayout.nb_channels;
    inMask_ = mask;
  }
  av_channel_layout_uninit(&inLayout);
  const int capacity = swr_get_out_samples(resampler_, frame->nb_samples);
  if (capacity <= 0) return false;
  const std::size_t old = pcm.size();
  pcm.resize(old + static_cast<std::size_t>(capacity) * 2);
  auto* out = reinterpret_cast<std::uint8_t*>(pcm.data() + old);
  const int got = swr_convert(resampler_, &out, capacity,
                              const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  pcm.resize(old + static_cast<std::size_t>(std::max(got, 0)) * 2);
  return got > 0;
}

Decoder::Engine* makeFfmpegDecoder(Decoder::Reader reader, std::string formatHint, std::uint32_t outputRate,
                                   Decoder::Interrupted interrupted) {
  return new (std::nothrow)
      FfmpegDecoder(std::move(reader), std::move(formatHint), outputRate, std::move(interrupted));
}

}  // namespace audio
