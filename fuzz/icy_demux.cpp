// Feeds arbitrary bytes through the ICY demux in arbitrary pieces: it must split them without
// crashing, inventing bytes or passing the same metadata block on twice in a row.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/IcyDemux.h"

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

struct Count : audio::IcyDemux::Sink {
  std::size_t audioBytes = 0;
  std::size_t metaBytes = 0;
  std::string last;
  bool audio(const std::uint8_t*, std::size_t size) override {
    audioBytes += size;
    return true;
  }
  void metadata(const std::string& text) override {
    if (text.empty() || text.size() > 255 * 16 || text.find('\0') != std::string::npos) __builtin_trap();
    if (text == last) __builtin_trap();  // only a change is passed on
    last = text;
    metaBytes += text.size();
  }
};

}  // namespace

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: the interval (0 = none); second: the piece size the transport delivers.
  const std::uint32_t metaint = data[0] % 64;
  const std::size_t piece = data[1] % 32 + 1;
  data += 2;
  size -= 2;
  audio::IcyDemux demux(metaint);
  Count count;
  for (std::size_t i = 0; i < size; i += piece) {
    const std::size_t n = size - i < piece ? size - i : piece;
    if (!demux.feed(data + i, n, count)) __builtin_trap();
  }
  if (count.audioBytes + count.metaBytes > size) __builtin_trap();
  if (metaint == 0 && count.audioBytes != size) __builtin_trap();
  return 0;
}
