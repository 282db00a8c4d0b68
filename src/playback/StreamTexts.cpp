/*
 * Picks the title out of stream metadata and turns header lines into status messages; neither
 * function keeps state, and the results own copies of the text.
 */
#include "playback/StreamTexts.h"

namespace playback {

std::optional<std::string> readStreamTitle(std::string_view metadata) {
  constexpr std::string_view kKey = "StreamTitle=";
  const size_t key = metadata.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::string_view rest = metadata.substr(key + kKey.size());
  // front() needs a character; a key that ends the text gives an empty title, not nullopt.
  if (rest.empty()) return std::string();
  if (rest.front() != '\'') {
    // Unquoted: up to the next field.
    return std::string(rest.substr(0, rest.find(';')));
  }
  rest.remove_prefix(1);
  // An apostrophe inside the title is passed over: in "Don't Stop';" the quote at 3 precedes "t",
  // the one at 10 precedes ";".
  for (size_t quote = rest.find('\''); quote != std::string_view::npos; quote = rest.find('\'', quote + 1)) {
    if (quote + 1 == rest.size() || rest[quote + 1] == ';') return std::string(rest.substr(0, quote));
  }
  // No closing quote: the server cut the block short; keep what there is.
  return std::string(rest);
}

std::vector<StatusMessage> headerMessages(std::string_view block) {
  constexpr std::string_view kName = "icy-name:";
  constexpr std::string_view kBitrate = "icy-br:";
  std::vector<StatusMessage> messages;
  while (!block.empty()) {
    const size_t end = block.find('\0');
    const std::string_view line = block.substr(0, end);
    if (line.empty()) break;
    if (line.substr(0, kName.size()) == kName) {
      messages.push_back({PLAYER_STATION_NAME, 0, std::string(line.substr(kName.size())), 0});
    } else if (line.substr(0, kBitrate.size()) == kBitrate) {
      messages.push_back({PLAYER_BITRATE, 0, std::string(line.substr(kBitrate.size())) + kBitrateSuffix, 0});
    }
    // An unterminated last line has been handled by now; npos + 1 would wrap to 0 and repeat it
    // forever.
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return messages;
}

}  // namespace playback
