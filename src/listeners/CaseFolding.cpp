/*
 * Upper-cases UTF-8 text one code point at a time and builds a case-blind substring search on top
 * of that. The loop decodes a sequence, maps it through fixed offsets and then two tables, and
 * encodes the result; a byte that starts no valid sequence is copied as it stands. The locale
 * plays no part, so equal input gives equal output.
 */
#include "listeners/CaseFolding.h"

#include <cstdint>
#include <optional>

namespace listeners {
namespace {

// Alternating capital/small pairs: capital at even code points when `upperEven`, else at odd ones.
struct PairRange {
  char32_t first;
  char32_t last;
  bool upperEven;
};

// Code points that break the alternation, such as U+0138 and U+0149, lie in no range and stay
// unchanged unless kSingles or an offset rule covers them.
constexpr PairRange kPairRanges[] = {
    {0x0100, 0x012F, true},  {0x0132, 0x0137, true}, {0x0139, 0x0148, false}, {0x014A, 0x0177, true},
    {0x0179, 0x017E, false}, {0x0370, 0x0373, true}, {0x0376, 0x0377, true},  {0x03D8, 0x03EF, true},
    {0x0460, 0x0481, true},  {0x048A, 0x04BF, true}, {0x04C1, 0x04CE, false}, {0x04D0, 0x052F, true},
    {0x1E00, 0x1E95, true},  {0x1EA0, 0x1EFF, true},
};

// Small letters whose capital is not found by an offset rule.
struct Single {
  char32_t small;
  char32_t capital;
};

constexpr Single kSingles[] = {
    {0x00B5, 0x039C}, {0x00FF, 0x0178}, {0x0131, 0x0049}, {0x017F, 0x0053}, {0x037B, 0x03FD},
    {0x037C, 0x03FE}, {0x037D, 0x03FF}, {0x03AC, 0x0386}, {0x03AD, 0x0388}, {0x03AE, 0x0389},
    {0x03AF, 0x038A}, {0x03C2, 0x03A3}, {0x03CC, 0x038C}, {0x03CD, 0x038E}, {0x03CE, 0x038F},
    {0x03D0, 0x0392}, {0x03D1, 0x0398}, {0x03D5, 0x03A6}, {0x03D6, 0x03A0}, {0x03D7, 0x03CF},
    {0x03F0, 0x039A}, {0x03F1, 0x03A1}, {0x03F2, 0x03F9}, {0x03F3, 0x037F}, {0x03F5, 0x0395},
    {0x03F8, 0x03F7}, {0x03FB, 0x03FA}, {0x04CF, 0x04C0}, {0x1E9B, 0x1E60},
};

char32_t upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // U+00F7 is the division sign, and minus 32 would make it the multiplication sign U+00D7. Final
  // sigma U+03C2 would land on the unassigned U+03A2, so kSingles maps it to U+03A3 instead.
  if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) || (c >= 0x03B1 && c <= 0x03CB && c != 0x03C2) ||
      (c >= 0x0430 && c <= 0x044F) || (c >= 0xFF41 && c <= 0xFF5A)) {
    return c - 32;
  }
  if (c >= 0x0450 && c <= 0x045F) return c - 80;
  if (c >= 0x0561 && c <= 0x0586) return c - 48;
  for (const auto& s : kSingles) {
    if (s.small == c) return s.capital;
  }
  for (const auto& r : kPairRanges) {
    if (c < r.first || c > r.last) continue;
    const bool even = (c % 2) == 0;
    // U+0101 is odd in a range with even capitals, so it becomes U+0100; U+013A is even in a range
    // with odd capitals, so it becomes U+0139.
    return even == r.upperEven ? c : c - 1;
  }
  return c;
}

// Decodes one well-formed UTF-8 sequence at `pos` (shortest form, no surrogates, at most U+10FFFF).
std::optional<char32_t> decode(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  char32_t c;
  char32_t min;
  if (b0 < 0x80) {
    length = 1;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below the minimum
  // of 0x800, and is refused.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string toUpperUtf8(std::string_view text) {
  std::string out;
  // No mapping here needs more bytes than its small letter, so the output fits this reservation;
  // U+0131 even shrinks from two bytes to one.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    if (const auto c = decode(text, pos, length)) {
      encode(upper(*c), out);
    } else {
      out += text[pos];
      // decode may have set a longer length before it failed; stepping a single byte keeps a valid
      // character right behind the bad one from being skipped.
      length = 1;
    }
    pos += length;
  }
  return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  // find reports position 0 for an empty part, which would count as a match in every text.
  if (text.empty() || part.empty()) return false;
  // Simple mappings keep every sequence well formed, so a byte match is a match of whole characters
  // wherever both sides are valid UTF-8.
  return toUpperUtf8(text).find(toUpperUtf8(part)) != std::string::npos;
}

}  // namespace listeners
