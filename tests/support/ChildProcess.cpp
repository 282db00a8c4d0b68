/*
 * Starts helper programs as child processes for the tests and talks to a running Icecast over raw
 * sockets. Each helper is forked by ChildProcess, whose destructor ends and reaps it. The display
 * and the directory server block in their constructors until the child has reported what it got, a
 * display number through a pipe or a port through a file, so a finished object can be used at
 * once. The listener and the listener count both send their request through askIcecast.
 */
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

// The argument pointers borrow the strings of argv, which outlive the fork. execv does not search
// PATH, so the first argument must be a full path. A program that cannot be run shows only as exit
// status 127 of the child; the constructor still succeeds.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // _exit keeps the child's copy of the test process from running exit handlers or flushing output
  // buffers it inherited.
  if (pid_ == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { stop(); }

// Waits without a time limit for the child to react to SIGTERM. Later calls do nothing.
void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Without this the destructor would signal the number again after stop(), when the system may
  // have given it to another process.
  pid_ = -1;
}

PrivateDisplay::PrivateDisplay(const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The child inherits the pipe through the fork and learns the write end by its number. The
  // parent then closes its own copy, so that read reports the end of the pipe if Xvfb exits early
  // instead of waiting out the poll.
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd",
                                                                    std::to_string(fds[1]), "-screen", "0",
                                                                    screen, "-nolisten", "tcp", "-noreset"});
  ::close(fds[1]);
  // Xvfb writes the display number and a line end once it accepts clients.
  std::string number;
  pollfd reader{fds[0], POLLIN, 0};
  // The number may arrive in pieces, so reading goes on until the line end. The 30 seconds apply
  // to each wait, not to the whole loop.
  while (number.find('\n') == std::string::npos && ::poll(&reader, 1, 30000) > 0) {
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Throwing here still destroys server_, which stops the child.
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  // "99" and a line end become ":99".
  name_ = ":" + number.substr(0, number.find('\n'));
}

// The port file's path is built from folder_, which is declared before process_ and so exists
// first; on destruction the server stops before its folder goes.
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
    throw std::runtime_error(
        "RADIO_TEST_ICECAST is not set: the demo network must run (scripts/test.sh starts it)");
  }
  return value;
}

void IcecastToneSource::start() {
  const char* password = std::getenv("RADIO_TEST_ICECAST_SOURCE_PASSWORD");
  // An unset password becomes an empty one, not an error.
  const std::string target =
      "icecast://source:" + std::string(password ? password : "") + "@" + icecastHost() + "/" + mount_;
  // "-re" paces the tone in real time, like a live station. start() returns after the fork, so the
  // mount may not be live yet.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/ffmpeg",
                               "-hide_banner",
                               "-nostdin",
                               "-loglevel",
                               "error",
                               "-re",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=" + std::to_string(frequency_) + ":sample_rate=44100",
                               "-ac",
                               "2",
                               "-c:a",
                               "libmp3lame",
                               "-b:a",
                               "128k",
                               "-content_type",
                               "audio/mpeg",
                               "-ice_name",
                               "E2E " + std::to_string(frequency_),
                               "-f",
                               "mp3",
                               target});
}

namespace {

// A socket connected to the demo Icecast, with `request` sent; -1 when either fails.
int askIcecast(const std::string& request) {
  const std::string host = icecastHost();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the port is taken from the host text: "localhost:8000" gives 8000, and the connection
  // goes to 127.0.0.1.
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // A partly sent request counts as a failure. MSG_NOSIGNAL turns a closed connection into an
  // error instead of a SIGPIPE that would end the test program.
  const bool sent =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  if (!sent) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<int> mountListeners(const rapidjson::Value& source, const std::string& mount) {
  if (!source.IsObject() || !source.HasMember("listenurl") || !source["listenurl"].IsString())
    return std::nullopt;
  const std::string url = source["listenurl"].GetString();
  // The slash makes the whole mount name match: for "one" the tail "/one" does not fit a URL
  // ending in "/tone".
  const std::string tail = "/" + mount;
  if (url.size() < tail.size() || url.compare(url.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  if (!source.HasMember("listeners") || !source["listeners"].IsInt()) return std::nullopt;
  return source["listeners"].GetInt();
}

}  // namespace

IcecastListener::IcecastListener(const std::string& mount) {
  fd_ = askIcecast("GET /" + mount + " HTTP/1.0\r\nHost: " + icecastHost() + "\r\n\r\n");
  if (fd_ < 0) {
    ADD_FAILURE() << "cannot connect a listener to " << icecastHost() << "/" << mount;
    return;
  }
  // Counts successful reads, so receiving() turns true with the first bytes of the answer, its
  // header included.
  reader_ = std::thread([this] {
    char buffer[16384];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) received_ += 1;
  });
}

// The order matters: shutdown wakes the reader, join waits for it, and only then is the descriptor
// closed, so the reader cannot use a number that has been given out again.
IcecastListener::~IcecastListener() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);  // ends the reader's recv
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

std::optional<int> icecastListenerCount(const std::string& mount) {
  const int fd = askIcecast("GET /status-json.xsl HTTP/1.0\r\nHost: " + icecastHost() + "\r\n\r\n");
  if (fd < 0) return std::nullopt;
  // The five seconds limit each recv. On a timeout the loop ends and whatever has arrived is
  // parsed.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buffer[16384];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // The JSON starts after the blank line that ends the header, four characters on.
  const size_t body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse(answer.c_str() + body + 4);
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("icestats")) return std::nullopt;
  const auto& stats = doc["icestats"];
  if (!stats.IsObject() || !stats.HasMember("source")) return std::nullopt;
  // One live mount is an object, several an array.
  const auto& sources = stats["source"];
  if (sources.IsObject()) return mountListeners(sources, mount);
  if (!sources.IsArray()) return std::nullopt;
  for (const auto& source : sources.GetArray()) {
    if (auto count = mountListeners(source, mount)) return count;
  }
  return std::nullopt;
}

}  // namespace testsupport
