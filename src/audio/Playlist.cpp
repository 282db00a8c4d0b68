/*
 * Tells from an answer's media type and leading bytes whether it is a PLS or M3U playlist, and
 * extracts the addresses it lists. The media type is asked first and the bytes count only when it
 * does not decide; the resulting kind selects how parse reads the lines.
 */
#include "audio/Playlist.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>

namespace audio {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view skipBomAndSpace(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return trim(s);
}

// `prefix` must be in lower case already, since only the text is lowered.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// CR LF ends a line twice, so `f` also gets an empty line in between and has to ignore it.
template <typename F>
void forEachLine(std::string_view body, F f) {
  while (!body.empty()) {
    const auto end = body.find_first_of("\r\n");
    f(trim(body.substr(0, end)));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
}

constexpr std::array kPlsTypes{"audio/x-scpls", "audio/scpls", "application/pls+xml", "application/pls"};
constexpr std::array kM3uTypes{
    "audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl", "application/vnd.apple.mpegurl",
    "audio/m3u",       "audio/x-m3u"};

}  // namespace

std::string Playlist::mediaType(std::string_view contentType) {
  return lower(trim(contentType.substr(0, contentType.find(';'))));
}

bool Playlist::isAudioType(std::string_view contentType) {
  const std::string type = mediaType(contentType);
  // Playlist types go first because several of them, such as audio/x-scpls, would pass the audio/
  // test below.
  if (std::find(kM3uTypes.begin(), kM3uTypes.end(), type) != kM3uTypes.end()) return false;
  if (std::find(kPlsTypes.begin(), kPlsTypes.end(), type) != kPlsTypes.end()) return false;
  return type.starts_with("audio/") || type == "application/ogg";
}

Playlist::Kind Playlist::detect(std::string_view contentType, std::string_view head) {
  const std::string type = mediaType(contentType);
  if (std::find(kPlsTypes.begin(), kPlsTypes.end(), type) != kPlsTypes.end()) return Kind::Pls;
  if (std::find(kM3uTypes.begin(), kM3uTypes.end(), type) != kM3uTypes.end()) return Kind::M3u;
  if (isAudioType(contentType)) return Kind::None;
  const std::string_view text = skipBomAndSpace(head);
  if (startsWithNoCase(text, "[playlist]")) return Kind::Pls;
  if (text.starts_with("#EXTM3U")) return Kind::M3u;
  // A bare list of addresses, as some servers send with text/plain or no type at all.
  if (startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://")) return Kind::M3u;
  return Kind::None;
}

std::optional<std::vector<std::string>> Playlist::parse(Kind kind, std::string_view body) {
  std::vector<std::string> entries;
  if (body.size() > kMaxBytes) body = body.substr(0, kMaxBytes);
  // A byte order mark left in place would hide the '#' of a first line "#EXTM3U", which would then
  // be listed as an entry.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (kind == Kind::Pls) {
    // FileN= entries ordered by N; the same N twice keeps the first.
    std::multimap<long long, std::string> byNumber;
    forEachLine(body, [&](std::string_view line) {
      const auto eq = line.find('=');
      if (eq == std::string_view::npos || !startsWithNoCase(line, "file")) return;
      const std::string_view number = trim(line.substr(4, eq - 4));
      long long n = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      // The whole field must be a number that fits: "File=", "File1a=" and an overflowing number
      // are skipped.
      if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return;
      const std::string_view url = trim(line.substr(eq + 1));
      if (!url.empty() && byNumber.find(n) == byNumber.end()) byNumber.emplace(n, std::string(url));
    });
    // The map sorts by value, so File10 comes after File2 whatever their order in the body.
    for (auto& [n, url] : byNumber) entries.push_back(std::move(url));
    return entries;
  }
  if (kind == Kind::M3u) {
    bool hls = false;
    forEachLine(body, [&](std::string_view line) {
      // Tested before the comment check, which would drop this line too. One such tag anywhere
      // discards all entries collected.
      if (line.starts_with("#EXT-X-")) hls = true;
      if (line.empty() || line.front() == '#') return;
      entries.emplace_back(line);
    });
    if (hls) return std::nullopt;
    return entries;
  }
  return entries;
}

}  // namespace audio
