#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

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

// An Xvfb server on a display it finds free itself (-displayfd), so that parallel tests never race for
// one nor talk to another's; stopped on destruction. Throws std::runtime_error when it does not start.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& screen = "1280x1024x24");
  const std::string& name() const { return name_; }  // ":N"

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
};

// The demo network's directory/picture server (scripts/demo/server.py) on a free loopback port,
// serving network keys from `directoryFolder` and pictures from `picturesFolder`. The server binds
// port 0 and reports the port it got, so no other program can take it in between.
class DirectoryServer {
 public:
  DirectoryServer(const std::string& directoryFolder, const std::string& picturesFolder);
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string pictureUrl(const std::string& name) const { return "http://" + host() + "/pictures/" + name; }

 private:
  TempDir folder_;  // the port file
  ChildProcess process_;
  int port_ = 0;
};

// The demo network's Icecast: host:port from RADIO_TEST_ICECAST; throws when that is not set.
std::string icecastHost();

// An ffmpeg MP3 tone source on a mount of the test's own, so that dropping it disturbs no other test.
// The source password comes from RADIO_TEST_ICECAST_SOURCE_PASSWORD.
class IcecastToneSource {
 public:
  IcecastToneSource(std::string mount, int frequency) : mount_(std::move(mount)), frequency_(frequency) {}
  void start();
  void stop() { process_.reset(); }
  bool running() const { return process_ != nullptr; }
  // The listeners' address of the mount; its stream name is "E2E <frequency>".
  std::string url() const { return "http://" + icecastHost() + "/" + mount_; }

 private:
  std::string mount_;
  int frequency_;
  std::unique_ptr<ChildProcess> process_;
};

// A listener of the demo Icecast's `mount` on a raw socket that keeps reading until destroyed, so
// the server counts it for as long as the object lives.
class IcecastListener {
 public:
  explicit IcecastListener(const std::string& mount);
  ~IcecastListener();
  IcecastListener(const IcecastListener&) = delete;
  IcecastListener& operator=(const IcecastListener&) = delete;
  bool receiving() const { return received_ > 0; }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::atomic<int> received_{0};
};

// The demo Icecast's own count of `mount`'s listeners, from its JSON statistics (not from the
// status page the program reads); nothing while the mount is not live or the server does not answer.
std::optional<int> icecastListenerCount(const std::string& mount);

}  // namespace testsupport
