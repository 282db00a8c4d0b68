// Feeds arbitrary stored texts to the integer reading of the settings: its answer must agree with a
// plain reading of the same rules (leading spaces, a sign, "$" or "0x" for hexadecimal, digits only,
// 32-bit range), and every number it gives must read back from its decimal and hexadecimal forms.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "settings/IniFile.h"

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

std::optional<std::int32_t> reference(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (magnitude > (std::uint64_t{1} << 31) || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = settings::IniFile::parseInteger(text);
  if (value != reference(text)) __builtin_trap();
  if (value) {
    if (settings::IniFile::parseInteger(std::to_string(*value)) != value) __builtin_trap();
    char hex[16];
    const auto magnitude =
        static_cast<std::uint32_t>(*value < 0 ? -static_cast<std::int64_t>(*value) : *value);
    std::snprintf(hex, sizeof hex, "%s$%X", *value < 0 ? "-" : "", magnitude);
    if (settings::IniFile::parseInteger(hex) != value) __builtin_trap();
  }
  return 0;
}
