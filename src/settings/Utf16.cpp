/*
 * Converts between UTF-8 text, code points and the little-endian UTF-16 bytes of registry strings.
 * Both directions pass through a u32string: toRegistryString calls decodeUtf8 and splits the code
 * points into units, while the two readers join units in decodeUnits and finish in encodeUtf8. The
 * readers differ in strictness: fromRegistryString salvages what it can, cleanRegistryString
 * refuses anything irregular.
 */
#include "settings/Utf16.h"

namespace settings {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void appendUnit(std::vector<std::uint8_t>& out, std::uint16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// `i` counts units, not bytes, and 2 * i + 1 must lie inside `data`; the callers bound it by half
// the byte count.
std::uint16_t unitAt(const std::vector<std::uint8_t>& data, std::size_t i) {
  return static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
}

// Decodes `units` UTF-16 units; `strict` refuses unpaired surrogates instead of replacing them.
std::optional<std::u32string> decodeUnits(const std::vector<std::uint8_t>& data, std::size_t units,
                                          bool strict) {
  std::u32string out;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t u = unitAt(data, i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint16_t low = unitAt(data, i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i then skips
        // the low half.
        out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a low surrogate on its own and by a high one with no low one after it, including
    // a high one in the last unit.
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) return std::nullopt;
      out.push_back(0xFFFD);
      continue;
    }
    out.push_back(u);
  }
  return out;
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    if ((c & 0xE0) == 0xC0) {
      length = 2, cp = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, cp = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, cp = c & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // Must come before the loop below, which reads length - 1 bytes ahead.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (!isContinuation(next)) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // The bit patterns alone let bad forms through: C0 AF would decode to 0x2F, below the two-byte
    // minimum of 0x80, and F4 90 80 80 to 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> toRegistryString(std::string_view utf8) {
  const auto points = decodeUtf8(utf8);
  if (!points) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(2 * (points->size() + 1));
  for (char32_t cp : *points) {
    if (cp >= 0x10000) {
      // The reverse of decodeUnits: U+1F600 gives v = 0xF600, so the units are D800 + 0x3D = D83D
      // and DC00 + 0x200 = DE00.
      const char32_t v = cp - 0x10000;
      appendUnit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      appendUnit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      appendUnit(out, static_cast<std::uint16_t>(cp));
    }
  }
  appendUnit(out, 0);
  return out;
}

std::string fromRegistryString(const std::vector<std::uint8_t>& data) {
  const std::size_t total = data.size() / 2;
  std::size_t units = 0;
  while (units < total && unitAt(data, units) != 0) ++units;
  // Without `strict`, decodeUnits has a result for any input, so the optional can be dereferenced
  // unchecked.
  return encodeUtf8(*decodeUnits(data, units, false));
}

std::optional<std::string> cleanRegistryString(const std::vector<std::uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  // The unit count without the closing NUL. The two bytes 00 00 give 0 units and so an empty text,
  // not a refusal.
  const std::size_t units = data.size() / 2 - 1;
  if (unitAt(data, units) != 0) return std::nullopt;
  for (std::size_t i = 0; i < units; ++i) {
    if (unitAt(data, i) == 0) return std::nullopt;
  }
  const auto points = decodeUnits(data, units, true);
  if (!points) return std::nullopt;
  return encodeUtf8(*points);
}

}  // namespace settings
