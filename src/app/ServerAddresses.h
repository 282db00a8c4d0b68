#pragma once

#include <string>

namespace app {

// The three servers the program talks to: build settings, each overridden at run time by the
// environment variable of the same name.
struct ServerAddresses {
  std::string directoryHost;  // host[:port] of the directory and the pictures
  std::string streamingHost;  // host[:port] of the streaming server's status page (port 8000 when none)
  std::string updateHost;     // host[:port] of the update server

  static ServerAddresses fromBuildAndEnvironment();

  std::string statusPageUrl() const;
  std::string updateControlUrl() const { return "http://" + updateHost + "/radio/update/version_multi.inf"; }
};

}  // namespace app
