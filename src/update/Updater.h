#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "update/UpdateReady.h"

namespace update {

// The User-Agent of every request of a run.
inline constexpr const char* kUserAgent = "TWebUpdate";
// File name of the helper executable, installed beside the program.
inline constexpr const char* kHelperName = "lumofm-update-helper";

// The release signer's Ed25519 public key built into the program (CMake RADIO_UPDATE_PUBLIC_KEY), hex.
const char* builtInPublicKey();

struct Timeouts {
  std::chrono::milliseconds connect{5000};
  // No byte for this long ends a request.
  std::chrono::milliseconds idle{10000};
  // The control file and its signature, each.
  std::chrono::milliseconds controlTotal{20000};
  // A download may take this long plus one second for every `downloadBytesPerSecond` it declares.
  std::chrono::milliseconds downloadBase{60000};
  std::size_t downloadBytesPerSecond = 16 * 1024;
};

struct Config {
  std::string controlUrl;               // "http://" + update host + "/radio/update/version_multi.inf"
  std::filesystem::path installFolder;  // where the program's files are replaced
  std::filesystem::path logFile;        // update.log in the executable folder
  std::string publicKey;                // 64 hex digits
  std::string currentVersion;           // the running program's version, dotted
  std::filesystem::path program;        // started again by the helper
  std::filesystem::path helper;         // the helper executable
  std::filesystem::path tempFolder;     // staging goes below it; empty: the system's temporary folder
  // Mark the installation as in use while the updater lives, so that no helper replaces its files
  // under this copy of the program (set for the running program by forThisProgram).
  bool markRunning = false;
  Timeouts timeouts;

  // Everything for the running program: its folder, its log, its executable, the helper beside it,
  // the built-in key and version, the system's temporary folder.
  static Config forThisProgram(std::string controlUrl);
};

// Whom the helper waits for and whom it starts again. Zero and empty mean this process and
// Config::program.
struct Restart {
  std::int64_t waitPid = 0;
  std::filesystem::path program;
};

// The self-updater. One run fetches the control file and its signature, checks the signature with
// the public key, refuses an expired control file, and when a strictly newer version is offered and
// the installation folder and every file it would replace can be written, downloads every file into a
// private temporary folder and checks its size and SHA-256. Every step and every failure goes to the
// log (an installation that cannot be written is logged once per updater); nothing is shown. Staging
// folders that a killed run or helper left behind are removed at the start of a run. A run that ends with a
// verified update hands it to `onReady`; the files are replaced only by the helper, after the program has
// ended.
//
// Threads: constructed, started and destroyed on one thread (the UI thread). Each run executes on a
// thread of platform::startDetachedThread, which the destructor does not wait for: it cancels the
// run's request, which ends at once, and the run returns soon after (or ends with the
// process). A run never calls `onReady` after the destructor.
class Updater {
 public:
  // Relative paths in `config` are made absolute against the current folder now.
  explicit Updater(Config config);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts a run and returns at once. Returns false, and logs it, when an earlier run is still busy
  // or its UpdateReady is still alive: at most one run at a time. `onReady` is called on the run's
  // thread, only when a verified update is staged; it must return quickly (post to the UI thread)
  // and must not call back into this object.
  bool start(std::function<void(UpdateReady)> onReady);

  // True while a run is busy or an UpdateReady of this updater is alive.
  bool busy() const;

  // Starts the helper, which waits for `restart.waitPid` to end, installs `ready`'s files, deletes the
  // staging folder and starts the program again. The caller then quits at once. Returns false, and
  // logs why, when the helper cannot be started; the staged files are then dropped with `ready`.
  bool startHelper(UpdateReady ready, const Restart& restart = {});

  const Config& config() const { return config_; }

  // What the updater and its runs share; defined with the runs.
  struct Shared;

 private:
  Config config_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<RunningCopy> running_;
};

}  // namespace update
