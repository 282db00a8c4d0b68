// Running out of threads or of memory while a station connects: a thread start of the connection that
// fails, or an allocation that fails, ends the attempt with the library's memory error (the player
// says so like any failed open), never the program; with the limit lifted, the next attempt plays.
// Each case runs in a child process of its own: the thread limit is the kernel's, a pids cgroup of
// the test's own (it holds for root as well), the memory limit a lowered address space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "TestServer.h"
#include "TestSupport.h"
#include "audio/Library.h"
#include "playback/Player.h"

extern char** environ;

using namespace playback;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCaseVariable = "RADIO_THREAD_LIMIT_CASE";
constexpr const char* kUrlVariable = "RADIO_THREAD_LIMIT_URL";
constexpr const char* kGroupVariable = "RADIO_THREAD_LIMIT_GROUP";
constexpr const char* kFolderVariable = "RADIO_THREAD_LIMIT_FOLDER";
constexpr std::uint32_t kFlags = kStreamStatus | kStreamBlock | kStreamAutoFree;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void writeTo(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text << std::flush;
  if (!out) throw std::runtime_error("cannot write " + text + " to " + file.string());
}

// A pids cgroup of the test's own (cgroup v1 or v2); an empty path where none can be made (no root,
// no pids controller).
class PidsGroup {
 public:
  PidsGroup() {
    const std::string name =
        "radio-thread-limit-" + std::to_string(::getpid()) + "-" + std::to_string(serial_++);
    for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
      std::error_code ec;
      const fs::path dir = fs::path(root) / name;
      if (!fs::create_directory(dir, ec)) continue;
      if (fs::exists(dir / "pids.max", ec)) {
        path_ = dir;
        return;
      }
      ::rmdir(dir.c_str());
    }
  }
  ~PidsGroup() {
    // The group empties a moment after its last process has been reaped.
    for (int i = 0; !path_.empty() && i < 500 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  PidsGroup(const PidsGroup&) = delete;
  PidsGroup& operator=(const PidsGroup&) = delete;
  const fs::path& path() const { return path_; }

 private:
  static inline int serial_ = 0;
  fs::path path_;
};

// Records what the worker says; the window's part.
class RecordingChannel : public StatusChannel {
 public:
  void sendAndWait(const StatusMessage& message) override { add(message); }
  void post(const StatusMessage& message) override { add(message); }
  std::vector<StatusMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  void add(const StatusMessage& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  std::mutex mutex_;
  std::vector<StatusMessage> messages_;
};

// --- the child's side ------------------------------------------------------------------------------

class Child {
 public:
  Child() : url_(env(kUrlVariable)), group_(env(kGroupVariable)), folder_(env(kFolderVariable)) {
    library_->Init(0, 44100, 0);
    library_->SetConfig(kConfigNetPrebuf, 0);
    if (!group_.empty()) writeTo(group_ / "cgroup.procs", std::to_string(::getpid()));
  }
  ~Child() { library_->Free(); }

  // From now on at most `extra` more threads than the process has.
  void limitThreads(int extra) {
    std::ifstream in(group_ / "pids.current");
    long current = 0;
    in >> current;
    ASSERT_GT(current, 0) << "no count of the group's threads";
    writeTo(group_ / "pids.max", std::to_string(current + extra));
  }
  void liftThreadLimit() { writeTo(group_ / "pids.max", "max"); }

  std::shared_ptr<AudioLibrary> library() { return library_; }
  const std::string& url() const { return url_; }
  const fs::path& folder() const { return folder_; }

  // Opens the station as the program does; true once it has a handle, which is freed again.
  bool plays() {
    const StreamHandle h = library_->StreamCreateURL(url_, 0, kFlags, nullptr);
    if (h == 0) return false;
    library_->StreamFree(h);
    return true;
  }

  // Runs one worker to its end and returns what it said.
  std::vector<StatusMessage> runWorker(Player& player, RecordingChannel& channel) {
    const std::size_t before = channel.messages().size();
    player.startWorker(url_);
    testsupport::waitFor([&] { return !player.workerRunning(); }, 30s);
    EXPECT_FALSE(player.workerRunning()) << "the worker did not end";
    const auto all = channel.messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

 private:
  std::string url_;
  fs::path group_;
  fs::path folder_;
  std::shared_ptr<AudioLibrary> library_ = audio::createLibrary();
};

void expectMemoryError(AudioLibrary& library, StreamHandle handle) {
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(library.ErrorGetCode(), kErrorMemory);
}

std::vector<int> codesOf(const std::vector<StatusMessage>& messages) {
  std::vector<int> codes;
  for (const auto& m : messages) codes.push_back(m.code);
  return codes;
}

void downloadThread(Child& child) {
  child.limitThreads(0);
  expectMemoryError(*child.library(), child.library()->StreamCreateURL(child.url(), 0, kFlags, nullptr));
  child.liftThreadLimit();
  EXPECT_TRUE(child.plays()) << "error " << child.library()->ErrorGetCode();
}

void decoderThread(Child& child) {
  // The download's thread, and none for the decoder once the answer has come.
  child.limitThreads(1);
  expectMemoryError(*child.library(), child.library()->StreamCreateURL(child.url(), 0, kFlags, nullptr));
  child.liftThreadLimit();
  EXPECT_TRUE(child.plays()) << "error " << child.library()->ErrorGetCode();
}

void connectionAheadTakeOver(Child& child) {
  ASSERT_TRUE(child.library()->SetConfigPtr(kConfigNetConnectAhead, child.url().c_str()));
  // The server answers at once with a burst, which the connection keeps for the stream to come; the
  // take-over then needs only the decoder's thread.
  std::this_thread::sleep_for(1s);
  child.limitThreads(0);
  expectMemoryError(*child.library(), child.library()->StreamCreateURL(child.url(), 0, kFlags, nullptr));
  child.liftThreadLimit();
  EXPECT_TRUE(child.plays()) << "error " << child.library()->ErrorGetCode();
}

void playerWorker(Child& child) {
  auto channel = std::make_shared<RecordingChannel>();
  Player player(child.library(), channel);
  child.limitThreads(0);
  EXPECT_THROW(player.startWorker(child.url()), std::system_error)
      << "the window shows this in its error box";
  EXPECT_FALSE(player.workerRunning());
  child.liftThreadLimit();
  EXPECT_EQ(codesOf(child.runWorker(player, *channel)).back(), PLAYER_STARTED);
}

void playerWorkersOpen(Child& child) {
  auto channel = std::make_shared<RecordingChannel>();
  Player player(child.library(), channel);
  // The worker's own thread, and none for the download.
  child.limitThreads(1);
  const auto failed = child.runWorker(player, *channel);
  child.liftThreadLimit();
  ASSERT_EQ(codesOf(failed), (std::vector<int>{PLAYER_CONNECTING, PLAYER_CONNECT_FAILED}));
  EXPECT_EQ(failed.back().value, kErrorMemory);
  EXPECT_EQ(codesOf(child.runWorker(player, *channel)).back(), PLAYER_STARTED);
}

std::size_t addressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

void memoryForTheBuffer(Child& child) {
  // The server answers this address only once the address space has been limited, announcing a bit
  // rate whose download buffer (about 2 MB) no longer fits.
  const std::string big = child.url().substr(0, child.url().rfind('/')) + "/big";
  std::atomic<StreamHandle> handle{1};
  std::atomic<int> code{kOk};
  std::thread opener([&] {
    handle = child.library()->StreamCreateURL(big, 0, kFlags, nullptr);
    code = child.library()->ErrorGetCode();
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(child.folder() / "requested"); }, 20s));
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  const rlim_t unlimited = limit.rlim_cur;
  limit.rlim_cur = addressSpace() + 1024 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  writeTo(child.folder() / "limited", "yes");
  opener.join();
  limit.rlim_cur = unlimited;
  setrlimit(RLIMIT_AS, &limit);
  EXPECT_EQ(handle.load(), 0u);
  EXPECT_EQ(code.load(), kErrorMemory);
  EXPECT_TRUE(child.plays()) << "error " << child.library()->ErrorGetCode();
}

struct LimitCase {
  const char* name;
  bool threads;  // needs the pids group
  void (*run)(Child&);
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const LimitCase kCases[] = {
    {"download_thread", true, downloadThread},
    {"decoder_thread", true, decoderThread},
    {"connection_ahead_take_over", true, connectionAheadTakeOver},
    {"player_worker", true, playerWorker},
    {"player_workers_open", true, playerWorkersOpen},
    {"memory_for_the_buffer", false, memoryForTheBuffer},
};

// Run by ThreadLimit below in a child process; skipped when run on its own.
TEST(ThreadLimitChild, RunsOneCase) {
  const std::string name = env(kCaseVariable);
  if (name.empty()) GTEST_SKIP() << "a case of ThreadLimit, run in a child process of its own";
  for (const LimitCase& c : kCases) {
    if (name != c.name) continue;
    Child child;
    c.run(child);
    return;
  }
  FAIL() << "no case " << name;
}

// --- the parent's side -----------------------------------------------------------------------------

// Runs the case in a child process with its output in `log`; its wait status.
int runChild(const LimitCase& c, const std::string& url, const fs::path& group, const fs::path& folder,
             const fs::path& log) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(kCaseVariable) + "=" + c.name);
  environment.push_back(std::string(kUrlVariable) + "=" + url);
  environment.push_back(std::string(kGroupVariable) + "=" + group.string());
  environment.push_back(std::string(kFolderVariable) + "=" + folder.string());
  // One arena for every thread: an allocation past the address-space limit then fails instead of
  // being carved from a thread's arena reserved earlier.
  environment.push_back("MALLOC_ARENA_MAX=1");
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ThreadLimitChild.RunsOneCase";
  char* argv[] = {self.data(), filter.data(), nullptr};
  const std::string logName = log.string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return status;
}

class ThreadLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(ThreadLimit, TheAttemptFailsWithTheMemoryErrorAndTheNextOnePlays) {
  const LimitCase& c = GetParam();
  PidsGroup group;
  if (c.threads && group.path().empty()) {
    GTEST_SKIP() << "no pids cgroup can be made here (it needs root and the pids controller)";
  }
  testsupport::TempDir folder;
  audiotest::TestServer server;
  audiotest::StreamScript script;
  script.audio = audiotest::fixture("tone440.mp3");
  server.route("/stream",
               [&](audiotest::TestServer::Connection& conn) { audiotest::playScript(conn, script); });
  server.route("/big", [&](audiotest::TestServer::Connection& conn) {
    testsupport::writeFile(folder / "requested", "yes");
    if (!testsupport::waitFor([&] { return fs::exists(folder / "limited"); }, 30s)) return;
    audiotest::StreamScript big = script;
    big.extraHeaders = "icy-br:1536\r\n";
    audiotest::playScript(conn, big);
  });
  const fs::path log = folder / "child.log";
  const int status = runChild(c, server.url("/stream"), group.path(), folder.path(), log);
  const std::string output = testsupport::readFile(log);
  EXPECT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status)
                                         ? "killed by signal " + std::to_string(WTERMSIG(status))
                                         : "")
                                 << "\n"
                                 << output;
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Starts, ThreadLimit, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
