// The entry point of the decoder module, which the audio module loads beside itself
// (LoadedDecoders.cpp). The name carries the interface's revision, as the audio module's does.
#include <string>
#include <type_traits>
#include <utility>

#include "audio/DecoderSource.h"
#include "audio/FfmpegDecoder.h"
#include "platform/ModuleExport.h"

extern "C" RADIO_MODULE_EXPORT audio::Decoder::Engine* lumofm_decoder_1(
    audio::Decoder::Reader reader, std::string formatHint, std::uint32_t outputRate,
    audio::Decoder::Interrupted interrupted) {
  return audio::makeFfmpegDecoder(std::move(reader), std::move(formatHint), outputRate,
                                  std::move(interrupted));
}

// The entry point is what the audio module calls through MakeDecoder.
static_assert(std::is_same_v<decltype(&lumofm_decoder_1), audio::MakeDecoder>);
