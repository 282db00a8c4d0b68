/*
 * Parses dotted version text into numeric parts, refusing malformed input with nullopt, and orders
 * two versions by those parts.
 */
#include "update/Version.h"

#include <algorithm>

namespace update {

namespace {
constexpr std::size_t kMaxParts = 4;
constexpr std::size_t kMaxDigits = 9;  // fits an uint32_t
}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // The length is checked before any digit is added, so `n` cannot wrap. "1." leaves an empty
    // last part and fails; "0" passes but "01" does not.
    if (part.empty() || part.size() > kMaxDigits || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v.parts_.size() == kMaxParts) return std::nullopt;
    v.parts_.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  v.text_.assign(text);
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.parts_.size(), b.parts_.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Comparing 1.2 with 1.2.0 reads 0 for the absent third part, so they are equal although
    // text() differs.
    const std::uint32_t x = i < a.parts_.size() ? a.parts_[i] : 0;
    const std::uint32_t y = i < b.parts_.size() ? b.parts_[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace update
