#include "ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

PrivateDisplay::PrivateDisplay(const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                                                    "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  ::close(fds[1]);
  // Xvfb writes the display number and a line end once it accepts clients.
  std::string number;
  pollfd reader{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && ::poll(&reader, 1, 30000) > 0) {
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number.substr(0, number.find('\n'));
}

DirectoryServer::DirectoryServer(const std::string& directoryFolder, const std::string& picturesFolder)
    : process_({"/usr/bin/python3", (sourceDir() / "scripts/demo/server.py").string(), "--port", "0",
                "--port-file", (folder_ / "port").string(), "--directory", directoryFolder, "--pictures",
                picturesFolder, "--update", picturesFolder}) {
  port_ = readPortFile(folder_ / "port", std::chrono::seconds(10));
  if (port_ == 0) throw std::runtime_error("directory server did not start");
}

std::string icecastHost() {
  const char* value = std::getenv("RADIO_TEST_ICECAST");
  // Never a server that happens to run on the usual port: its mounts and listeners are not ours.
  if (!value || !*value) {
    throw std::runtime_error("RADIO_TEST_ICECAST is not set: the demo network must run (scripts/test.sh starts it)");
  }
  return value;
}

void IcecastToneSource::start() {
  const char* password = std::getenv("RADIO_TEST_ICECAST_SOURCE_PASSWORD");
  const std::string target =
      "icecast://source:" + std::string(password ? password : "") + "@" + icecastHost() + "/" + mount_;
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
      "sine=frequency=" + std::to_string(frequency_) + ":sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame",
      "-b:a", "128k", "-content_type", "audio/mpeg", "-ice_name", "E2E " + std::to_string(frequency_), "-f", "mp3",
      target});
}

}  // namespace testsupport
