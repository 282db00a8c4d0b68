#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `bytes` in the charset named `charset` (an IANA name or alias, any case) converted to UTF-8. A byte
// sequence the charset does not allow becomes U+FFFD, so a damaged text still shows what can be shown;
// the result is always valid UTF-8. nullopt when the system does not know the charset: iconv's list
// on Linux, the code pages of the names below on Windows.
std::optional<std::string> charsetToUtf8(std::string_view bytes, const std::string& charset);

}  // namespace platform
