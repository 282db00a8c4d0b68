// The other process of platform_update_support_test: does one thing the test asks, through the
// platform layer, and reports in files (it has no standard output when started detached).
//   args OUT ARG...            writes each ARG, NUL-terminated, to OUT, and to OUT.crt as the C runtime
//                              split them (on Windows in the ANSI code page)
//   wait QUIT                  runs until QUIT exists
//   hold LOCK READY QUIT       takes the handed-over lock LOCK, writes "PID 1" (0: not received) to READY
//   lock FILE MODE READY QUIT  locks FILE (shared or exclusive) without waiting, writes 1 or 0 to READY
//   handover FILE READY QUIT   locks FILE shared, starts "hold" with it handed over, ends once READY exists;
//                              on Windows it holds "unshared" beside FILE open meanwhile, inheritable
//                              and shared with nobody
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DetachedProcess.h"
#include "platform/ExecutablePath.h"
#include "platform/LockFile.h"

namespace {

namespace fs = std::filesystem;

// Written aside and renamed, so that the test never reads half of it.
void report(const std::string& file, const std::string& text) {
  const fs::path target = platform::pathFromUtf8(file);
  fs::path part = target;
  part += ".part";
  std::ofstream(part, std::ios::binary) << text;
  fs::rename(part, target);
}

bool waitForFile(const std::string& file) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(platform::pathFromUtf8(file))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a = platform::programArguments(argc, argv);
  const std::string mode = a.size() > 1 ? a[1] : "";
  if (mode == "args" && a.size() >= 3) {
    std::string out, crt;
    for (std::size_t i = 3; i < a.size(); ++i) out += a[i] + '\0';
    for (int i = 3; i < argc; ++i) crt += std::string(argv[i]) + '\0';
    report(a[2] + ".crt", crt);
    report(a[2], out);
    return 0;
  }
  if (mode == "wait" && a.size() == 3) return waitForFile(a[2]) ? 0 : 1;
  if (mode == "hold" && a.size() == 5) {
    platform::LockFile lock = platform::receiveHandedOver(a[2]);
    platform::closeInheritedHandles(&lock);
    report(a[3], std::to_string(platform::currentProcessId()) + (lock.isOpen() ? " 1" : " 0"));
    return waitForFile(a[4]) ? 0 : 1;
  }
  if (mode == "lock" && a.size() == 6) {
    platform::LockFile lock(platform::pathFromUtf8(a[2]), platform::LockFile::Open::kCreate);
    const bool held = a[3] == "exclusive" ? lock.lockExclusive(false) : lock.lockShared(false);
    report(a[4], held ? "1" : "0");
    return waitForFile(a[5]) ? 0 : 1;
  }
  if (mode == "handover" && a.size() == 5) {
    platform::LockFile lock(platform::pathFromUtf8(a[2]), platform::LockFile::Open::kCreate);
    if (!lock.lockShared(true)) return 1;
#ifdef _WIN32
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE unshared = ::CreateFileW((platform::pathFromUtf8(a[2]).parent_path() / "unshared").c_str(),
                                          GENERIC_READ, 0, &inheritable, CREATE_ALWAYS, 0, nullptr);
    if (unshared == INVALID_HANDLE_VALUE) return 1;
#endif
    platform::LockFile passed = lock.duplicate();
    const auto started = platform::startDetached({platform::pathToUtf8(platform::executablePath()), "hold",
                                                  platform::handOverArgument(passed), a[3], a[4]},
                                                 &passed);
    passed.close();
    lock.close();
    return started.pid >= 0 && waitForFile(a[3]) ? 0 : 1;
  }
  return 2;
}
