#pragma once

#include <string>
#include <string_view>

#include "directory/StationDirectory.h"
#include "net/HttpClient.h"

namespace directory {

// "http://" + host + "/radio/?radio=", the address the key is appended to.
std::string directoryBaseUrl(const std::string& host);

// `value` percent-encoded for a query: every byte except A-Z a-z 0-9 - . _ ~ becomes %XX, so a key
// holding "&", "#" or spaces reaches the server as one parameter value.
std::string percentEncode(std::string_view value);

// GETs baseUrl + percentEncode(key) as text and reads the answer with parseStationDirectory.
// Blocks the calling thread (the client's owner, the UI thread) for the request. Throws
// DirectoryError with the request's or the reader's message on any failure.
StationDirectory loadStationDirectory(net::HttpClient& http, const std::string& baseUrl,
                                      const std::string& key);

}  // namespace directory
