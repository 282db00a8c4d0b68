/*
 * Gathers the header lines of a response and answers lookups on them. addLine() strips and stores
 * each line until the empty one marks the block complete; the lookups read that same list, taking
 * its first entry as the status line and the rest as fields. They also work before completion, on
 * the lines stored so far.
 */
#include "audio/HeaderBlock.h"

#include <algorithm>
#include <cctype>

namespace audio {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool isStatusLine(std::string_view line) { return line.starts_with("HTTP/") || line.starts_with("ICY "); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

HeaderBlock::Result HeaderBlock::addLine(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  // The block is made of zero-terminated lines: a NUL inside a line ends it.
  if (const auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
  // Only at the start or after a completed block: in mid-header such a line is stored like any
  // other.
  if (isStatusLine(raw) && (lines_.empty() || complete_)) {
    lines_.clear();
    bytes_ = 0;
    complete_ = false;
  }
  if (complete_) return Result::Complete;  // trailers or junk after the header: ignored
  if (raw.empty()) {
    if (lines_.empty()) return Result::More;  // stray blank line before a status line
    complete_ = true;
    return Result::Complete;
  }
  // The extra byte is the terminator block() adds. A refused line still counts, so further
  // non-empty lines of this response are refused too.
  bytes_ += raw.size() + 1;
  if (bytes_ > kMaxBytes) return Result::TooLarge;
  lines_.emplace_back(raw);
  return Result::More;
}

const std::string& HeaderBlock::statusLine() const {
  // Static, so the returned reference stays valid when there are no lines.
  static const std::string kNone;
  return lines_.empty() ? kNone : lines_.front();
}

int HeaderBlock::statusCode() const {
  const std::string& line = statusLine();
  const auto space = line.find(' ');
  if (space == std::string::npos) return 0;
  int code = 0;
  std::size_t digits = 0;
  for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    // Exactly three digits count: "HTTP/1.1 200 OK" gives 200, while "ICY 20" and "ICY 2000" give
    // 0.
    if (++digits > 3) return 0;
    code = code * 10 + (line[i] - '0');
  }
  return digits == 3 ? code : 0;
}

bool HeaderBlock::isIcy() const { return statusLine().starts_with("ICY"); }

std::optional<std::string> HeaderBlock::value(std::string_view name) const {
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    std::string_view line = lines_[i];
    // The size check keeps the index in range; the colon right after the name stops a longer field
    // name from matching.
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name))
      return std::string(trim(line.substr(name.size() + 1)));
  }
  return std::nullopt;
}

std::string HeaderBlock::block() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += '\0';
  }
  out += '\0';
  return out;
}

}  // namespace audio
