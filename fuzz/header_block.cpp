// Feeds arbitrary header lines to the header-block builder: the block it builds must stay within
// its cap and be well formed (zero-terminated lines, then an empty one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/HeaderBlock.h"
#include "audio/IcyDemux.h"

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  audio::HeaderBlock headers;
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    if (headers.addLine(line) == audio::HeaderBlock::Result::TooLarge) break;
  }
  const std::string block = headers.block();
  if (block.size() > audio::HeaderBlock::kMaxBytes + 1) __builtin_trap();
  if (block.empty() || block.back() != '\0') __builtin_trap();
  if (block.size() >= 2 && block[block.size() - 2] != '\0') __builtin_trap();
  // An empty line inside would end the block early for a reader.
  if (block.size() > 1 && block.substr(0, block.size() - 1).find(std::string("\0\0", 2)) != std::string::npos)
    __builtin_trap();
  const int code = headers.statusCode();
  if (code < 0 || code > 999) __builtin_trap();
  if (const auto metaint = headers.value("icy-metaint")) {
    if (const auto n = audio::IcyDemux::parseMetaint(*metaint);
        n && (*n == 0 || *n > audio::IcyDemux::kMaxMetaint))
      __builtin_trap();
  }
  return 0;
}
