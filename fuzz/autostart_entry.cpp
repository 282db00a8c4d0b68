// Feeds arbitrary desktop entries to the autostart reader: it must give a text or nothing, never
// crash; and an entry written for a path (the input, when it is one) must read back as that path in
// quotes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Text8Bit.h"
#include "settings/XdgAutostart.h"

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = settings::XdgAutostart::entryText(input);
  if (text.size() > input.size()) __builtin_trap();  // undoing escapes never lengthens

  if (input.find('\0') == std::string_view::npos && platform::isValidUtf8(input)) {
    const std::string entry = settings::XdgAutostart::entryFor(input);
    if (settings::XdgAutostart::entryText(entry) != "\"" + std::string(input) + "\"") __builtin_trap();
  }
  return 0;
}
