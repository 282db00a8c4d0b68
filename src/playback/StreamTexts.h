#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/PlayerStatus.h"

namespace playback {

// The song title in a metadata text such as "StreamTitle='Artist - Song';StreamUrl='';": the text after
// the key's opening quote up to the closing quote that is followed by ";" or ends the text. A ";"
// inside the title or another field before the key does not cut it. nullopt when there is no key.
std::optional<std::string> readStreamTitle(std::string_view metadata);

// The messages of a header block (zero-terminated lines ending with an empty one): one
// PLAYER_STATION_NAME per "icy-name:" line and one PLAYER_BITRATE per "icy-br:" line, in order.
// The prefixes are compared exactly; the rest of the line is kept as it is.
std::vector<StatusMessage> headerMessages(std::string_view block);

// Appended to the bit rate.
inline constexpr const char* kBitrateSuffix = " КБит/с";

}  // namespace playback
