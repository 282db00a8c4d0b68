#include "app/ServerAddresses.h"

#include <cstdlib>

#include "version.h"

namespace app {

namespace {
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

}  // namespace app
