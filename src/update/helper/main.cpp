// lumofm-update-helper: completes an update outside the running program. Started by
// update::Updater::startHelper with
//   --wait-pid PID --install FOLDER --staging FOLDER --log FILE --restart PROGRAM --version X
//   --file NAME:exec|data:SHA256 ...
// It waits for PID to end, replaces the files all or none, deletes the staging folder and starts
// PROGRAM again, also when the installation failed, so the user gets the program back either way.
// Exit status: 0 installed, 1 not installed, 2 bad arguments.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "update/Installer.h"
#include "update/Process.h"
#include "update/UpdateLog.h"

namespace {

namespace fs = std::filesystem;

// The program is closing when the helper starts; this long covers a slow shutdown.
constexpr std::chrono::seconds kWaitForProgram{120};
// Another helper of the same installation may be busy installing.
constexpr std::chrono::seconds kWaitForLock{60};
constexpr const char* kLockName = ".lumofm-update.lock";

struct Arguments {
  long pid = 0;
  fs::path install, staging, log, restart;
  std::string version;
  std::vector<update::StagedFile> files;
};

bool parseFile(std::string_view spec, update::StagedFile& out) {
  const auto first = spec.find(':');
  const auto second = first == spec.npos ? spec.npos : spec.find(':', first + 1);
  if (second == spec.npos) return false;
  out.name = spec.substr(0, first);
  const auto kind = spec.substr(first + 1, second - first - 1);
  if (kind != "exec" && kind != "data") return false;
  out.executable = kind == "exec";
  out.sha256 = spec.substr(second + 1);
  return out.sha256.size() == 64;
}

bool parseArguments(int argc, char** argv, Arguments& a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--wait-pid") {
      char* end = nullptr;
      a.pid = std::strtol(value, &end, 10);
      if (*end != '\0' || a.pid <= 0) return false;
    } else if (flag == "--install") {
      a.install = value;
    } else if (flag == "--staging") {
      a.staging = value;
    } else if (flag == "--log") {
      a.log = value;
    } else if (flag == "--restart") {
      a.restart = value;
    } else if (flag == "--version") {
      a.version = value;
    } else if (flag == "--file") {
      update::StagedFile f;
      if (!parseFile(value, f)) return false;
      a.files.push_back(std::move(f));
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && a.pid > 0 && a.install.is_absolute() && a.staging.is_absolute() &&
         a.log.is_absolute() && a.restart.is_absolute() && !a.files.empty();
}

// Holds an exclusive lock on the installation for the life of the object, so two helpers (two
// program instances updated at once) never replace files at the same time.
class InstallLock {
 public:
  explicit InstallLock(const fs::path& folder)
      : fd_(::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitForLock;
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  // Descriptors the program leaked past exec (sockets, locks) must not outlive it in us, nor reach
  // the program we start again.
  ::close_range(3, ~0U, 0);
  Arguments a;
  if (!parseArguments(argc, argv, a)) return 2;
  const update::UpdateLog log(a.log);
  log.write("Update helper: waiting for process " + std::to_string(a.pid) +
            " to end before installing version " + a.version + ".");

  bool installed = false;
  if (!update::waitForExit(a.pid, kWaitForProgram)) {
    log.write("Process " + std::to_string(a.pid) + " is still running; nothing was installed.");
    std::error_code ec;
    fs::remove_all(a.staging, ec);
    return 1;  // the program still runs: starting a second one would not help
  }
  {
    const InstallLock lock(a.install);
    if (!lock.held()) {
      log.write("The installation folder is locked by another update; nothing was installed.");
    } else {
      installed = update::installStagedFiles(a.install, a.staging, a.files, log);
      if (installed) log.write("Version " + a.version + " is installed.");
    }
  }
  std::error_code ec;
  fs::remove_all(a.staging, ec);

  auto started = update::spawnDetached({a.restart.string()});
  if (started) {
    log.write("Started " + a.restart.string() + " again (process " + std::to_string(started.value()) + ").");
  } else {
    log.write(started.error());
  }
  return installed ? 0 : 1;
}
