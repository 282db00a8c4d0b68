#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// The charset parameter of a Content-Type value, unquoted and in lower case; empty when none is named.
std::string charsetOf(std::string_view contentType);

// True for application/json and every "+json" media type, whatever the parameters.
bool isJsonMediaType(std::string_view contentType);

// The charset a text body of this Content-Type is read in: the named one, else UTF-8 for JSON
// (RFC 8259 knows no other), else ISO-8859-1.
std::string textCharsetFor(std::string_view contentType);

// `bytes` in `charset` converted to UTF-8. A byte sequence the charset does not allow becomes U+FFFD,
// one per byte, so a damaged body still shows what can be shown. nullopt when the system does not know
// the charset (platform/Charset.h).
std::optional<std::string> decodeToUtf8(std::string_view bytes, const std::string& charset);

}  // namespace net
