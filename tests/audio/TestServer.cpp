/*
 * Serves scripted HTTP streams on loopback. One thread accepts connections and gives each its own
 * thread, which reads the request, counts it by path and runs the handler registered there; a
 * handler can pass its connection to playScript, which sends audio with titles, stalls and pacing.
 * One mutex guards routes, hit counts and the connection and thread lists, while a stop flag
 * polled in send and pause ends handlers early. A route must be registered before its request
 * arrives, or the client gets a 404.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "TestSupport.h"

namespace audiotest {

// Takes the text between the first two spaces, so "GET /s HTTP/1.1" gives "/s"; a query string
// stays part of the path.
std::string TestServer::Connection::path() const {
  const auto first = request_.find(' ');
  const auto second = request_.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  return request_.substr(first + 1, second - first - 1);
}

bool TestServer::Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_->load()) return false;
    // Small pieces let the stop flag and the sent count keep up during a large send; MSG_NOSIGNAL
    // turns a client's hang-up into an error instead of a signal that would kill the test process.
    const ssize_t n = ::send(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), 4096), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent_ += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sleeps in slices of at most 10 ms so that stop() is noticed soon. A zero or negative time does
// not wait, which playScript relies on when it is behind schedule.
bool TestServer::Connection::pause(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_->load()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
  }
  return !stopping_->load();
}

TestServer::TestServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("test server cannot listen");
  // The address was bound with port 0, so the system picked a free port, which has to be asked
  // for.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  // The threads are joined without the lock because serve() takes it to find its route; holding it
  // here could deadlock. Descriptors are closed only after the joins, when no handler can still
  // use them.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) ::shutdown(c->fd_, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  for (auto& c : connections_) ::close(c->fd_);
}

void TestServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int TestServer::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  return hits_[path];
}

std::size_t TestServer::lastSent() {
  std::lock_guard lock(mutex_);
  // Counts response headers as well as body bytes, for the connection accepted last.
  return connections_.empty() ? 0 : connections_.back()->sent();
}

void TestServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    auto conn = std::make_shared<Connection>();
    conn->fd_ = fd;
    conn->stopping_ = &stopping_;
    std::lock_guard lock(mutex_);
    // This connection is not listed yet, so stop() would not close it.
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    connections_.push_back(conn);
    threads_.emplace_back([this, conn] { serve(conn); });
  }
}

void TestServer::serve(std::shared_ptr<Connection> conn) {
  char buf[4096];
  while (conn->request_.find("\r\n\r\n") == std::string::npos && conn->request_.size() < 65536) {
    const ssize_t n = ::recv(conn->fd_, buf, sizeof buf, 0);
    if (n <= 0) return;
    conn->request_.append(buf, static_cast<std::size_t>(n));
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const std::string path = conn->path();
    ++hits_[path];
    const auto it = routes_.find(path);
    // Copied so that it runs without the lock; a long stream would otherwise block other requests
    // and stop().
    if (it != routes_.end()) handler = it->second;
  }
  if (handler) {
    handler(*conn);
  } else {
    conn->send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }
  ::shutdown(conn->fd_, SHUT_RDWR);
}

std::string metadataBlock(const std::string& text) {
  // The leading byte counts 16-byte units, rounded up: 17 characters take 2 units, 33 bytes in all
  // with zero padding.
  const std::size_t blocks = (text.size() + 15) / 16;
  std::string out(1, static_cast<char>(blocks));
  out += text;
  out.resize(1 + blocks * 16, '\0');
  return out;
}

void playScript(TestServer::Connection& conn, const StreamScript& s) {
  std::string header = s.statusLine + "\r\nContent-Type: " + s.contentType + "\r\n" + s.extraHeaders;
  if (!s.metaintHeader.empty()) {
    header += "icy-metaint:" + s.metaintHeader + "\r\n";
  } else if (s.metaint > 0) {
    header += "icy-metaint:" + std::to_string(s.metaint) + "\r\n";
  }
  header += "\r\n";
  if (!conn.send(header)) return;
  // Build the body lazily, one metadata interval at a time.
  std::size_t audioPos = 0, block = 0, sentBody = 0, titleIndex = 0;
  auto start = std::chrono::steady_clock::now();
  bool paused = false;
  auto nextAudio = [&](std::size_t n) {
    std::string out;
    while (out.size() < n) {
      if (audioPos >= s.audio.size()) {
        if (!s.loop) break;
        audioPos = 0;
      }
      const std::size_t take = std::min(n - out.size(), s.audio.size() - audioPos);
      out.append(s.audio, audioPos, take);
      audioPos += take;
    }
    return out;
  };
  for (;;) {
    std::string chunk = nextAudio(s.metaint > 0 ? s.metaint : 4096);
    const bool lastAudio = chunk.empty() || (!s.loop && audioPos >= s.audio.size());
    // Only a full interval is followed by metadata; a shorter last chunk goes out without it.
    if (s.metaint > 0 && !chunk.empty() && chunk.size() == s.metaint) {
      std::string text;
      const bool due = block == 0 || (s.titleEveryBlocks > 0 && block % s.titleEveryBlocks == 0);
      if (due && titleIndex < s.titles.size()) text = s.titles[titleIndex++];
      chunk += text.empty() ? std::string(1, '\0') : metadataBlock(text);
      ++block;
    }
    if (s.totalBytes > 0 && sentBody + chunk.size() > s.totalBytes) chunk.resize(s.totalBytes - sentBody);
    if (!conn.send(chunk)) return;
    sentBody += chunk.size();
    if ((s.totalBytes > 0 && sentBody >= s.totalBytes) || lastAudio) return;
    // Checked between chunks, so with 4096-byte chunks a pause set at 24000 begins after 24576
    // bytes.
    if (s.pauseAfterBytes > 0 && !paused && sentBody >= s.pauseAfterBytes) {
      paused = true;
      const auto stalled = std::chrono::steady_clock::now();
      const auto until = stalled + std::chrono::milliseconds(s.pauseMs);
      if (s.resumeWhen) {
        while (std::chrono::steady_clock::now() < until && !s.resumeWhen()) {
          if (!conn.pause(std::chrono::milliseconds(50))) return;
        }
      } else if (!conn.pause(std::chrono::milliseconds(s.pauseMs))) {
        return;
      }
      // Moves the schedule by the length of the stall; otherwise the missed bytes would all be
      // overdue and go out in a burst.
      start += std::chrono::steady_clock::now() - stalled;
    }
    if (s.bytesPerSecond > 0 && sentBody > s.burstBytes) {
      // Deadlines count from the start, so sleep errors do not add up. At 16000 bytes a second
      // with a burst of 8000, byte 24000 is due after one second.
      const auto due =
          start + std::chrono::microseconds((sentBody - s.burstBytes) * 1000000 / s.bytesPerSecond);
      if (!conn.pause(
              std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now())))
        return;
    }
  }
}

std::string fixture(const std::string& name) {
  const auto path = testsupport::sourceDir() / "tests/audio/fixtures" / name;
  std::string bytes = testsupport::readFile(path);
  // An empty script would loop on nothing; say what is missing instead (RADIO_SOURCE_DIR unset?).
  if (bytes.empty()) throw std::runtime_error("no test fixture at " + path.string());
  return bytes;
}

}  // namespace audiotest
