#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

// The header lines of one HTTP or ICY response, collected line by line as the transport hands
// them over. A status line starts a new response, so after a redirect only the last one remains.
// Pure data, one thread at a time.
class HeaderBlock {
 public:
  // Cap on one response's header bytes; a bigger header is refused, never buffered.
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  enum class Result { More, Complete, TooLarge };
  // One raw line with or without its CR LF. The empty line completes the response.
  Result addLine(std::string_view raw);

  bool complete() const { return complete_; }
  bool empty() const { return lines_.empty(); }
  const std::string& statusLine() const;
  // The status code of the status line, 0 when it has none.
  int statusCode() const;
  // A SHOUTcast-style answer ("ICY 200 OK").
  bool isIcy() const;
  // The first value of `name` (case-insensitive), spaces around it removed.
  std::optional<std::string> value(std::string_view name) const;
  // "status\0name:value\0...\0\0": every line zero-terminated, then an empty line.
  std::string block() const;

 private:
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  bool complete_ = false;
};

}  // namespace audio
