// Feeds arbitrary bytes to the station directory reader: it must answer with a directory or a
// DirectoryError, never crash, hang or grow without bound. What it answers must be sound: every text
// valid UTF-8 (the window shows them), and the directory written back out as JSON must read back the
// same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "directory/DirectoryParser.h"
#include "platform/Text8Bit.h"

namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string asJson(const directory::StationDirectory& d) {
  std::string out = "{\"name\": " + quoted(d.networkName) + ", \"stations\": [";
  for (std::size_t i = 0; i < d.stations.size(); ++i) {
    const auto& s = d.stations[i];
    if (i) out += ", ";
    out += "{\"url\": " + quoted(s.url) + ", \"city\": " + quoted(s.city) + ", \"freq\": " + quoted(s.freq) +
           ", \"ad_logo\": " + quoted(s.adLogo) + ", \"ad_phone\": " + quoted(s.adPhone) + "}";
  }
  return out + "]}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  directory::StationDirectory d;
  try {
    d = directory::parseStationDirectory(std::string_view(reinterpret_cast<const char*>(data), size));
    // A result holds at most one station per "{" of the input (the document's own takes one more).
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto objects = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'));
    if (!d.stations.empty() && d.stations.size() >= objects) __builtin_trap();
  } catch (const directory::DirectoryError&) {
    return 0;
  }
  if (!platform::isValidUtf8(d.networkName)) __builtin_trap();
  for (const auto& s : d.stations) {
    for (const std::string* text : {&s.url, &s.city, &s.freq, &s.adLogo, &s.adPhone}) {
      if (!platform::isValidUtf8(*text)) __builtin_trap();
    }
  }
  try {
    const auto again = directory::parseStationDirectory(asJson(d));
    if (again.networkName != d.networkName || again.stations != d.stations) __builtin_trap();
  } catch (const directory::DirectoryError&) {
    __builtin_trap();
  }
  return 0;
}
