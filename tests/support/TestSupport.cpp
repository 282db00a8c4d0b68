/*
 * Gives the tests their folders, file helpers and the replay of fuzz seeds. The replay reads each
 * seed with readFile() from below sourceDir() and passes its bytes to the target's entry function.
 * Before each call it stores the seed's path in a static buffer, from which the signal handler
 * names the input if the process crashes. Buffer and handlers belong to the whole process, so only
 * one replay may run at a time.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {
std::filesystem::path fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to "" counts as unset.
  return value && *value ? std::filesystem::path(value) : std::filesystem::path(fallback);
}
}  // namespace

std::filesystem::path sourceDir() { return fromEnv("RADIO_SOURCE_DIR", "."); }
std::filesystem::path binaryDir() { return fromEnv("RADIO_BINARY_DIR", "."); }

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("radio-test-" + std::to_string(rd()));
    // False means that the name is already taken, so another number is tried; this way the
    // destructor deletes only a folder created here. Other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives "", the same as an empty one.
  s << in.rdbuf();
  return s.str();
}

std::string describePath(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  // Looks at the name itself, so a dangling link is still reported as a link.
  const auto status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
  if (fs::is_fifo(status)) return "fifo";
  if (fs::is_directory(status))
    return "folder with " + std::to_string(std::distance(fs::directory_iterator(path), {}));
  if (fs::is_regular_file(status)) return "file: " + readFile(path);
  return fs::exists(status) ? "other" : "nothing";
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  // Two digits and the terminating null: 0x0a becomes "0a".
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

namespace {
// The signals a crash raises; Windows knows neither SIGBUS nor SIGTRAP.
constexpr int kCrashSignals[] = {
    SIGSEGV, SIGABRT, SIGILL, SIGFPE,
#ifdef SIGBUS
    SIGBUS,
#endif
#ifdef SIGTRAP
    SIGTRAP,
#endif
};

// The input being replayed, for the crash handler: a crash names it before the process dies.
char replaying[1024];

// Keeps to calls that may be made in a signal handler, hence write() and not stdio. The default
// action is restored before raising again, so the process dies of the original signal and does not
// come back here.
void nameTheInputAndDie(int signal) {
  const char lead[] = "\n*** crashed while replaying the fuzz input ";
  (void)!::write(2, lead, sizeof lead - 1);
  (void)!::write(2, replaying, std::strlen(replaying));
  (void)!::write(2, "\n", 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
}  // namespace

int replayCorpus(const std::string& name, int (*entry)(const std::uint8_t*, std::size_t)) {
  int seeds = 0;
  std::vector<std::filesystem::path> files;
  for (const auto& file : std::filesystem::directory_iterator(sourceDir() / "fuzz/corpus" / name))
    files.push_back(file.path());
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  for (const int signal : kCrashSignals) std::signal(signal, nameTheInputAndDie);
  for (const auto& file : files) {
    const std::string bytes = readFile(file);
    std::snprintf(replaying, sizeof replaying, "%s", file.string().c_str());
    SCOPED_TRACE(file.filename().string());
    // A seed that fails is recorded and the replay goes on with the next one.
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++seeds;
  }
  for (const int signal : kCrashSignals) std::signal(signal, SIG_DFL);
  return seeds;
}

}  // namespace testsupport
