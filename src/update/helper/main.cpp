// lumofm-update-helper: completes an update outside the running program. Started by
// update::Updater::startHelper with
//   --wait-pid PID --install FOLDER --staging FOLDER --log FILE --restart PROGRAM --version X
//   --file NAME:exec|data:SHA256 ... [--staging-lock HANDLE]
// It waits for PID to end, replaces the files all or none, deletes the staging folder and starts
// PROGRAM again, also when the installation failed, so the user gets the program back either way.
// It replaces nothing while another copy of the program runs from the same folder. HANDLE, when named
// (descriptor 3 on Linux, the inherited handle's value on Windows: platform::handOverArgument), holds
// the staging folder's lock, which keeps the folder from being taken for a leftover. On Windows the
// program's files cannot be replaced while it runs: the wait on its process is what makes them free.
// Exit status: 0 installed, 1 not installed, 2 bad arguments.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/DetachedProcess.h"
#include "platform/LockFile.h"
#include "update/Installer.h"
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
  platform::LockFile stagingLock;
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

// `args`: UTF-8, argv[0] first.
bool parseArguments(const std::vector<std::string>& args, Arguments& a) {
  const std::size_t argc = args.size();
  for (std::size_t i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = args[i];
    const char* value = args[i + 1].c_str();
    if (flag == "--wait-pid") {
      char* end = nullptr;
      a.pid = std::strtol(value, &end, 10);
      if (*end != '\0' || a.pid <= 0) return false;
    } else if (flag == "--staging-lock") {
      if (a.stagingLock.isOpen()) return false;
      a.stagingLock = platform::receiveHandedOver(value);
      if (!a.stagingLock.isOpen()) return false;
    } else if (flag == "--install") {
      a.install = platform::pathFromUtf8(value);
    } else if (flag == "--staging") {
      a.staging = platform::pathFromUtf8(value);
    } else if (flag == "--log") {
      a.log = platform::pathFromUtf8(value);
    } else if (flag == "--restart") {
      a.restart = platform::pathFromUtf8(value);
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

// Holds an exclusive lock on `name` in the installation folder for the life of the object. The
// update lock keeps two helpers (two program instances updated at once) from replacing files at the
// same time; the running lock, which every running copy of the program holds shared, keeps the
// helper from replacing files under a copy that still runs.
class InstallLock {
 public:
  InstallLock(const fs::path& folder, const char* name, std::chrono::seconds wait)
      : lock_(folder / name, platform::LockFile::Open::kCreate, 0644) {
    if (!lock_.isOpen()) {
      error_ = lock_.error();
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock_.lockExclusive(false)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        lock_.close();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  bool held() const { return lock_.isOpen(); }
  // Why the lock file could not be opened; empty when it was opened (and then only taken elsewhere).
  const std::string& openError() const { return error_; }

 private:
  platform::LockFile lock_;
  std::string error_;
};

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  const bool parsed = parseArguments(platform::programArguments(argc, argv), a);
  // Descriptors the program leaked past exec (sockets, locks) must not outlive it in us, nor reach
  // the program we start again; only the staging lock handed over on purpose stays.
  platform::closeInheritedHandles(&a.stagingLock);
  if (!parsed) return 2;
  const update::UpdateLog log(a.log);
  log.write("Update helper: waiting for process " + std::to_string(a.pid) +
            " to end before installing version " + a.version + ".");

  bool installed = false;
  if (!platform::waitForExit(a.pid, kWaitForProgram)) {
    log.write("Process " + std::to_string(a.pid) + " is still running; nothing was installed.");
    // Windows removes no file that is held open, the lock file included.
    a.stagingLock.close();
    std::error_code ec;
    fs::remove_all(a.staging, ec);
    return 1;  // the program still runs: starting a second one would not help
  }
  {
    const InstallLock lock(a.install, kLockName, kWaitForLock);
    const InstallLock running(a.install, update::kRunningLockName, std::chrono::seconds(0));
    if (!lock.openError().empty()) {
      log.write("Cannot open " + (a.install / kLockName).string() + ": " + lock.openError() +
                "; nothing was installed.");
    } else if (!lock.held()) {
      log.write("The installation folder is locked by another update; nothing was installed.");
    } else if (!running.openError().empty()) {
      log.write("Cannot open " + (a.install / update::kRunningLockName).string() + ": " +
                running.openError() + "; nothing was installed.");
    } else if (!running.held()) {
      log.write("Another copy of the program runs from " + a.install.string() +
                "; nothing was installed. Later checks offer the update again.");
    } else {
      installed = update::installStagedFiles(a.install, a.staging, a.files, log);
      if (installed) log.write("Version " + a.version + " is installed.");
    }
  }
  a.stagingLock.close();
  std::error_code ec;
  fs::remove_all(a.staging, ec);

  const platform::StartedProcess started = platform::startDetached({platform::pathToUtf8(a.restart)});
  if (started.pid >= 0) {
    log.write("Started " + a.restart.string() + " again (process " + std::to_string(started.pid) + ").");
  } else {
    log.write(started.error);
  }
  return installed ? 0 : 1;
}
