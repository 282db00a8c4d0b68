#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Code points of UTF-8 text; nullopt when the bytes are not strict UTF-8 (overlong forms and
// surrogates are refused).
std::optional<std::u32string> decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

// UTF-8 text as registry string data: UTF-16LE followed by one NUL unit. nullopt for text that is
// not UTF-8.
std::optional<std::vector<std::uint8_t>> toRegistryString(std::string_view utf8);

// The text of registry string data: UTF-16LE up to the first NUL unit (or the end; an odd last byte
// is ignored). Unpaired surrogates become U+FFFD.
std::string fromRegistryString(const std::vector<std::uint8_t>& data);

// Like fromRegistryString, but nullopt unless the data is exactly valid UTF-16LE, one NUL unit at
// the end and none before it: the form that survives a round trip through text.
std::optional<std::string> cleanRegistryString(const std::vector<std::uint8_t>& data);

}  // namespace settings
