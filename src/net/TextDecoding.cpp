/*
 * Picks the charset of a text body from its Content-Type value and converts bytes to UTF-8.
 * textCharsetFor prefers the parameter found by charsetOf and otherwise decides by media type;
 * decodeToUtf8 leaves the conversion to the platform layer.
 */
#include "net/TextDecoding.h"

#include <cstddef>

#include "platform/Charset.h"

namespace net {

namespace {

// ASCII only, so the result does not change with the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The result points into the caller's characters, which must outlive it.
std::string_view trimmed(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string charsetOf(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = contentType.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trimmed(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lowered(trimmed(param.substr(0, eq))) == "charset") {
      std::string_view value = trimmed(param.substr(eq + 1));
      // The size check keeps a lone quote from counting as both ends, where size() - 2 would wrap
      // around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // The first charset parameter wins, even an empty one, which textCharsetFor treats as none.
      return lowered(trimmed(value));
    }
    // `next` counts from pos + 1: in "text/html; a=b; charset=x" pos 9 and next 4 give 14, the
    // second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

bool isJsonMediaType(std::string_view contentType) {
  const std::string type = lowered(trimmed(contentType.substr(0, contentType.find(';'))));
  // The length must exceed 5, so a bare "+json" does not match.
  return type == "application/json" || (type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0);
}

std::string textCharsetFor(std::string_view contentType) {
  std::string charset = charsetOf(contentType);
  if (!charset.empty()) return charset;
  return isJsonMediaType(contentType) ? "utf-8" : "iso-8859-1";
}

std::optional<std::string> decodeToUtf8(std::string_view bytes, const std::string& charset) {
  return platform::charsetToUtf8(bytes, charset);
}

}  // namespace net
