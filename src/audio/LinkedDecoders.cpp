// Decoders linked into the library itself: for the tests that link it statically (DecoderSource.h).
#include "audio/DecoderSource.h"
#include "audio/FfmpegDecoder.h"

namespace audio {

void prepareDecoders() {}

MakeDecoder decoders() { return &makeFfmpegDecoder; }

}  // namespace audio
