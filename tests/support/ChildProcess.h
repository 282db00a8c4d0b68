#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A helper server run as a child process for the life of the object; killed and reaped on destruction.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  void stop();

 private:
  pid_t pid_ = -1;
};

// The demo network's directory/picture server (scripts/demo/server.py) on a free loopback port,
// serving network keys from `directoryFolder` and pictures from `picturesFolder`.
class DirectoryServer {
 public:
  DirectoryServer(const std::string& directoryFolder, const std::string& picturesFolder);
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string pictureUrl(const std::string& name) const { return "http://" + host() + "/pictures/" + name; }

 private:
  int port_;
  ChildProcess process_;
};

}  // namespace testsupport
