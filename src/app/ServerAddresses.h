#pragma once

#include <string>

namespace app {

// The three servers the program talks to: build settings, each overridden at run time by the
// environment variable of the same name.
struct ServerAddresses {
  std::string directoryHost;  // host[:port] of the directory and the pictures
  std::string streamingHost;  // host of the streaming server; its status page is on port 8000
  std::string updateHost;     // host[:port] of the update server

  static ServerAddresses fromBuildAndEnvironment();

  std::string statusPageUrl() const { return "http://" + streamingHost + ":8000/"; }
  std::string updateControlUrl() const { return "http://" + updateHost + "/radio/update/version_multi.inf"; }
};

}  // namespace app
