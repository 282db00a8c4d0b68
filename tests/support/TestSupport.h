#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace testsupport {

// Folders of the checkout and of the build, from the environment that ctest sets.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);
// What a name holds ("link to …", "fifo", "folder with N", "file: …", "nothing"), without following a
// link: for telling that something at a name was left alone.
std::string describePath(const std::filesystem::path& path);

// Bytes as lower-case hex digits, as keys and signatures are written in the update's files.
std::string hex(const unsigned char* bytes, std::size_t n);

// Asks `condition` every `every` until it holds or `timeout` has passed; its last answer. Threads
// that need no event loop wait here; a test thread with Qt objects uses QtWait.h.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
             std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(every);
  }
  return condition();
}

// True once something accepts TCP connections on 127.0.0.1:port.
bool waitForPort(int port, std::chrono::milliseconds timeout);

// Runs every seed of fuzz/corpus/<name> through a fuzz target's entry function, so that builds
// without clang exercise it; each seed must return 0. Returns the number of seeds (0: empty corpus).
int replayCorpus(const std::string& name, int (*entry)(const std::uint8_t*, std::size_t));

// A TCP port on loopback that nothing listens on right now.
int freePort();
// The port a server of ours wrote to `file` once it listened (it bound port 0, so nothing else can
// have the port); 0 when none came within `timeout`.
int readPortFile(const std::filesystem::path& file, std::chrono::milliseconds timeout);

}  // namespace testsupport
