#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// A program version written as dotted decimal integers, "1.2.0": one to four parts of one to nine
// digits, no sign, no leading zeros. Versions compare part by part as numbers; missing trailing parts
// count as 0, so 1.2 and 1.2.0 are the same version and 1.10 is newer than 1.9.
class Version {
 public:
  static std::optional<Version> parse(std::string_view text);

  const std::string& text() const { return text_; }

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

 private:
  std::vector<std::uint32_t> parts_;
  std::string text_;
};

}  // namespace update
