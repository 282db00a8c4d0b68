// Feeds arbitrary bytes to the 8-bit text conversion: the result is valid UTF-8, valid UTF-8 passes
// unchanged, and anything else gives exactly one character per byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Text8Bit.h"

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = platform::system8BitToUtf8(bytes);
  if (!platform::isValidUtf8(text)) __builtin_trap();
  if (platform::isValidUtf8(bytes)) {
    if (text != bytes) __builtin_trap();
    return 0;
  }
  std::size_t characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters != size) __builtin_trap();
  return 0;
}
