#pragma once

#include <cstdint>
#include <string>

#include "audio/Decoder.h"

namespace audio {

// Where decoders come from. The program's audio module loads them from the decoder module beside
// itself (LoadedDecoders.cpp): FFmpeg's libraries cost most of the audio module's load time, and the
// output can open and the first stream connect meanwhile. Tests that link the library statically
// link FFmpeg's decoder in (LinkedDecoders.cpp). The build links exactly one of the two.

// Makes one stream's decoder; nullptr when out of memory. The decoder module's entry point.
using MakeDecoder = Decoder::Engine* (*)(Decoder::Reader reader, std::string formatHint,
                                         std::uint32_t outputRate, Decoder::Interrupted interrupted);

// Begins loading the decoders on a thread of their own and returns at once; later calls do nothing.
// A stream, or a connection begun ahead, calls it once its download has begun: while the system's loader maps
// a library, every other library load and thread start in the process waits (the output's, the download's),
// so the load runs while the stream waits for its server's answer.
void prepareDecoders();

// Waits until the decoders have loaded. nullptr when they cannot be: the reason was written to
// standard error, once for the process. Any thread.
MakeDecoder decoders();

}  // namespace audio
