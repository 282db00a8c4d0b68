/*
 * Forwards a stream's decoding to an engine from the loaded module. The constructor obtains the
 * engine or records in missing_ why there is none; open() then returns that reason, while decode()
 * gives false and takeTitle() nothing.
 */
#include "audio/Decoder.h"

#include <utility>

#include "audio/DecoderSource.h"
#include "audio/Playlist.h"

namespace audio {

Decoder::Decoder(Reader reader, std::string formatHint, std::uint32_t outputRate, Interrupted interrupted) {
  const MakeDecoder make = decoders();
  if (!make) {
    missing_ = playback::kErrorDriver;
    return;
  }
  engine_.reset(make(std::move(reader), std::move(formatHint), outputRate, std::move(interrupted)));
  if (!engine_) missing_ = playback::kErrorMemory;
}

Decoder::~Decoder() = default;

std::string Decoder::formatFor(std::string_view contentType) {
  const std::string type = Playlist::mediaType(contentType);
  if (type == "audio/mpeg" || type == "audio/mp3" || type == "audio/mpeg3" || type == "audio/x-mpeg")
    return "mp3";
  if (type == "audio/aac" || type == "audio/aacp" || type == "audio/x-aac" || type == "audio/x-aacp")
    return "aac";
  // The hint names the container, not the codec: "audio/vorbis" and "audio/opus" both give "ogg".
  if (type == "audio/ogg" || type == "application/ogg" || type == "audio/vorbis" || type == "audio/opus" ||
      type == "audio/x-ogg")
    return "ogg";
  if (type == "audio/flac" || type == "audio/x-flac") return "flac";
  // An unlisted type is no error: the empty hint leaves the format to probing.
  return {};
}

playback::ErrorCode Decoder::open() { return engine_ ? engine_->open() : missing_; }

bool Decoder::decode(std::vector<float>& pcm) { return engine_ && engine_->decode(pcm); }

std::optional<std::string> Decoder::takeTitle() { return engine_ ? engine_->takeTitle() : std::nullopt; }

}  // namespace audio
