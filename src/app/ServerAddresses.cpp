/*
 * Settles the server addresses, the environment before the build's defaults, and forms the status
 * page's URL from the streaming one.
 */
#include "app/ServerAddresses.h"

#include <cstdlib>

#include "version.h"

namespace app {

namespace {
// A variable set to an empty string counts as unset.
std::string setting(const char* name, const char* buildDefault) {
  const char* value = std::getenv(name);
  return value && *value ? value : buildDefault;
}
}  // namespace

ServerAddresses ServerAddresses::fromBuildAndEnvironment() {
  return {setting("RADIO_DIRECTORY_HOST", build::kDirectoryHost),
          setting("RADIO_STREAMING_HOST", build::kStreamingHost),
          setting("RADIO_UPDATE_HOST", build::kUpdateHost)};
}

std::string ServerAddresses::statusPageUrl() const {
  // A port is present when the last colon follows the host: "[::1]" alone has none.
  const auto colon = streamingHost.rfind(':');
  const auto bracket = streamingHost.rfind(']');
  // "host:9000" and "[::1]:9000" have a port; "host" and "[::1]" get ":8000". An empty host has no
  // colon, so front() is not reached.
  const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
                       (streamingHost.front() == '[' || streamingHost.find(':') == colon);
  return "http://" + streamingHost + (hasPort ? "" : ":8000") + "/";
}

}  // namespace app
