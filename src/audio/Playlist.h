#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

// Recognises and reads the playlists a station address may name (PLS, M3U, non-HLS M3U8).
// Pure functions of the answer's Content-Type and bytes.
class Playlist {
 public:
  enum class Kind { None, Pls, M3u };

  // A playlist body bigger than this is refused rather than read.
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  // How many leading body bytes detect() wants to see when the Content-Type does not decide.
  static constexpr std::size_t kSniffBytes = 64;

  // True when the Content-Type alone settles that the answer is audio, so no sniffing is needed.
  static bool isAudioType(std::string_view contentType);
  // What the answer is, from its Content-Type and its first bytes (up to kSniffBytes).
  static Kind detect(std::string_view contentType, std::string_view head);
  // The entries in playlist order, unresolved; nullopt for an HLS playlist (a list of segments,
  // not of stations). Empty when nothing usable is listed.
  static std::optional<std::vector<std::string>> parse(Kind kind, std::string_view body);
  // The media type in lower case without parameters ("Audio/MPEG; x=y" gives "audio/mpeg").
  static std::string mediaType(std::string_view contentType);
};

}  // namespace audio
