/*
 * Turns a key into a request address and the answer into a StationDirectory; a failed request and
 * a refused answer both surface as DirectoryError.
 */
#include "directory/DirectoryClient.h"

#include "directory/DirectoryParser.h"

namespace directory {

std::string directoryBaseUrl(const std::string& host) { return "http://" + host + "/radio/?radio="; }

std::string percentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Worst case: each byte becomes three characters, so appending never reallocates.
  out.reserve(value.size() * 3);
  for (char ch : value) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex;
    // unsigned, it gives "%C3".
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

StationDirectory loadStationDirectory(net::HttpClient& http, const std::string& baseUrl,
                                      const std::string& key) {
  // Only the key is encoded: baseUrl's own "?" and "=" must stay literal.
  auto body = http.getText(baseUrl + percentEncode(key));
  if (!body) throw DirectoryError(body.error().message);
  return parseStationDirectory(body.value());
}

}  // namespace directory
