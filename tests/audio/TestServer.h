#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace audiotest {

// A scriptable HTTP/ICY server on 127.0.0.1 for protocol tests: each path has a handler that
// writes whatever bytes the case needs (good answers, garbage, drops, trickles), one thread per
// connection. Stopping it closes every connection.
class TestServer {
 public:
  class Connection {
   public:
    const std::string& request() const { return request_; }
    std::string path() const;
    // False once the client is gone or the server stops.
    bool send(std::string_view bytes);
    // Sleeps, waking early when the server stops; false then.
    bool pause(std::chrono::milliseconds time);
    // Bytes accepted by the socket so far on this connection.
    std::size_t sent() const { return sent_.load(); }

   private:
    friend class TestServer;
    int fd_ = -1;
    std::string request_;
    std::atomic<std::size_t> sent_{0};
    const std::atomic<bool>* stopping_ = nullptr;
  };
  using Handler = std::function<void(Connection&)>;

  TestServer();
  ~TestServer();

  void route(const std::string& path, Handler handler);
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // Number of requests seen for a path.
  int hits(const std::string& path);
  // Bytes sent on the latest connection of any path.
  std::size_t lastSent();
  void stop();

 private:
  void acceptLoop();
  void serve(std::shared_ptr<Connection> conn);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

// An ICY or HTTP stream answer: headers, then `audio` looped, with metadata blocks every
// `metaint` bytes carrying titles[i] for the i-th block that changes (the rest empty).
struct StreamScript {
  std::string statusLine = "ICY 200 OK";
  std::string contentType = "audio/mpeg";
  std::string extraHeaders = "icy-name:Test Radio\r\nicy-br:128\r\n";
  std::string metaintHeader;   // default: the metaint below; set to send a bogus value
  std::size_t metaint = 8192;  // 0 sends no metadata
  std::vector<std::string> titles = {"StreamTitle='Artist - Song';StreamUrl='';"};
  std::size_t titleEveryBlocks = 0;  // 0: only the first block carries a title
  std::string audio;
  std::size_t burstBytes = 64 * 1024;  // sent at once, then real time
  std::size_t bytesPerSecond = 16000;  // 0: as fast as the socket takes
  std::size_t totalBytes = 0;          // 0: until the client leaves; else close after this
  bool loop = true;
  std::size_t pauseAfterBytes = 0;  // a stall: nothing sent for pauseMs once this much is out
  int pauseMs = 0;
  // When set, the stall ends as soon as this returns true (asked every 50 ms), at the latest after
  // pauseMs: a test can hold the stall until the player has run dry, however late a loaded machine
  // started playing.
  std::function<bool()> resumeWhen;
};

// Writes the script's answer; returns when done, the client left or the server stopped.
void playScript(TestServer::Connection& conn, const StreamScript& script);

// A metadata block: length byte, text, NUL padding.
std::string metadataBlock(const std::string& text);

// Fixture files of tests/audio/fixtures.
std::string fixture(const std::string& name);

}  // namespace audiotest
