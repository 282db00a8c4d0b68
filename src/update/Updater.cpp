#include "update/Updater.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>

#include "net/HttpClient.h"
#include "platform/DetachedProcess.h"
#include "platform/DetachedThread.h"
#include "platform/ExecutablePath.h"
#include "platform/LockFile.h"
#include "platform/PrivateFile.h"
#include "update/ControlFile.h"
#include "update/Crypto.h"
#include "update/UpdateLog.h"
#include "version.h"

namespace update {

namespace fs = std::filesystem;

// What the updater and its runs share; outlives the Updater while a run holds it.
struct Updater::Shared {
  std::mutex mutex;  // orders the destructor against a run's call of onReady
  bool closed = false;
  std::atomic<bool> busy{false};
  // The client of the run in the network, under `mutex`: the destructor cancels its request.
  net::HttpClient* client = nullptr;
  // Why the installation cannot be updated, as last logged; runs never overlap.
  std::string reportedUnwritable;
};

namespace {

// Makes a run's client reachable for the destructor while the run lasts; a run that begins after the
// destructor is cancelled before its first request.
class ClientRegistration {
 public:
  ClientRegistration(Updater::Shared& shared, net::HttpClient& http) : shared_(shared) {
    std::lock_guard lock(shared_.mutex);
    if (shared_.closed) {
      http.cancel();
    } else {
      shared_.client = &http;
    }
  }
  ~ClientRegistration() {
    std::lock_guard lock(shared_.mutex);
    shared_.client = nullptr;
  }
  ClientRegistration(const ClientRegistration&) = delete;
  ClientRegistration& operator=(const ClientRegistration&) = delete;

 private:
  Updater::Shared& shared_;
};

// Held by a run and then by its UpdateReady; the updater is free again when the last holder lets go.
struct BusyToken {
  BusyToken(std::atomic<bool>* flag, std::shared_ptr<void> owner) : busy(flag), keepAlive(std::move(owner)) {}
  ~BusyToken() { busy->store(false); }
  BusyToken(const BusyToken&) = delete;
  BusyToken& operator=(const BusyToken&) = delete;

  std::atomic<bool>* busy;
  std::shared_ptr<void> keepAlive;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

constexpr std::string_view kStagingPrefix = "lumofm-update-";
// Held (shared) in a staging folder by whoever uses it: the run, the program while it asks, the helper.
constexpr const char* kStagingLockName = ".lock";
// A staging folder without its lock file is younger than this while its run sets it up.
constexpr std::time_t kUnlockedStagingAge = 600;

// Staging folders of ours whose lock nobody holds belong to a run or helper that was killed.
void removeStaleStaging(const fs::path& tempRoot, const UpdateLog& log) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (auto it = fs::directory_iterator(tempRoot, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == kStagingPrefix.size() + 6 && name.starts_with(kStagingPrefix)) {
      candidates.push_back(it->path());
    }
  }
  for (const fs::path& folder : candidates) {
    const platform::EntryFacts facts = platform::lookAt(folder);
    if (!facts.exists || !facts.folder || !facts.ownedByUser) continue;
    platform::LockFile lock(folder / kStagingLockName, platform::LockFile::Open::kExisting);
    if (!lock.isOpen()) {
      if (!lock.missing() || std::time(nullptr) - facts.modified < kUnlockedStagingAge) continue;
    } else if (!lock.lockExclusive(false)) {
      continue;  // in use
    }
    // Only another run's removal can lock a folder left behind, and two removals do no harm; letting go
    // first matters on Windows, which removes no file held open, the lock file included.
    lock.close();
    std::error_code removeError;
    fs::remove_all(folder, removeError);
    log.write("Removed the staging folder " + folder.string() + " left behind by an update that did not end" +
              (removeError ? " (in part: " + removeError.message() + ")." : "."));
  }
}

bool writeNewFile(const fs::path& file, const std::string& bytes, std::string& error) {
  platform::PrivateFile f = platform::PrivateFile::createNew(file, 0600);
  if (!f.isOpen() || !f.writeAll(bytes)) {
    error = f.error();
    return false;
  }
  if (!f.close()) {
    error = f.error();
    return false;
  }
  return true;
}

}  // namespace

struct UpdateReady::State {
  std::string version;
  fs::path staging;
  std::vector<StagedFile> files;
  fs::path logFile;
  std::shared_ptr<BusyToken> busy;
  platform::LockFile lock;  // shared, on the staging folder's lock file
  bool staged = false;      // the run got to the end: a drop means the user said no
  bool handedOver = false;  // the helper owns the staging folder now

  ~State() {
    lock.close();
    if (handedOver) return;
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (staged) {
      UpdateLog(logFile).write("Version " + version + " was not installed; its staged files are deleted.");
    }
  }
};

const std::string& UpdateReady::version() const { return state_->version; }
const fs::path& UpdateReady::stagingFolder() const { return state_->staging; }
const std::vector<StagedFile>& UpdateReady::files() const { return state_->files; }

Config Config::forThisProgram(std::string controlUrl) {
  Config c;
  c.controlUrl = std::move(controlUrl);
  c.program = platform::executablePath();
  c.installFolder = c.program.parent_path();
  c.logFile = c.installFolder / "update.log";
  c.helper = c.installFolder / kHelperName;
  c.publicKey = builtInPublicKey();
  c.currentVersion = build::kVersion;
  c.markRunning = true;
  return c;
}

namespace {

// One run, on its own thread. Returns the staged update, or null when there is nothing to install;
// the reason is in the log either way.
// Logs why the installation cannot be updated, unless that was the last thing said about it.
void reportUnwritable(Updater::Shared& shared, const UpdateLog& log, const std::string& why) {
  std::lock_guard lock(shared.mutex);
  if (shared.reportedUnwritable == why) return;
  shared.reportedUnwritable = why;
  log.write("Updates cannot be installed here (" + why +
            "); nothing is offered or downloaded. This is logged once while the program runs.");
}

std::shared_ptr<UpdateReady::State> runOnce(const Config& c, const UpdateLog& log, Updater::Shared& shared,
                                            std::shared_ptr<BusyToken> busy) {
  const fs::path tempRoot = c.tempFolder.empty() ? fs::temp_directory_path() : c.tempFolder;
  removeStaleStaging(tempRoot, log);
  if (const std::string why = whyNotWritable(c.installFolder, {}); !why.empty()) {
    reportUnwritable(shared, log, why);
    return nullptr;
  }
  log.rotateIfLarge();
  log.write("Update check: " + c.controlUrl + ", installed version " + c.currentVersion + ".");
  const auto key = parsePublicKey(c.publicKey);
  if (!key) {
    log.write("The update key is not 64 hex digits; no update can be trusted.");
    return nullptr;
  }
  const auto current = Version::parse(c.currentVersion);
  if (!current) {
    log.write("The installed version " + quoted(c.currentVersion) + " is not a dotted version.");
    return nullptr;
  }

  net::HttpClient http;
  http.setUserAgent(kUserAgent);
  // Every answer comes from the address asked: a redirect, to another host or not, ends the run.
  http.setFollowRedirects(false);
  const ClientRegistration registration(shared, http);
  http.setConnectTimeout(c.timeouts.connect);
  http.setIdleTimeout(c.timeouts.idle);
  http.setTotalTimeout(c.timeouts.controlTotal);

  http.setMaxBodySize(kMaxControlFileBytes);
  auto control = http.getBytes(c.controlUrl);
  if (!control) {
    log.write("Cannot fetch the control file: " + control.error().message);
    return nullptr;
  }
  const std::string signatureUrl = c.controlUrl + ".sig";
  http.setMaxBodySize(1024);
  auto signature = http.getBytes(signatureUrl);
  if (!signature) {
    log.write("Cannot fetch the control file's signature: " + signature.error().message);
    return nullptr;
  }
  if (!verifySignature(control.value(), signature.value(), *key)) {
    log.write("The control file's signature is not valid for the update key; the control file is ignored.");
    return nullptr;
  }
  auto parsed = parseControlFile(control.value());
  if (!parsed) {
    log.write("The control file is malformed: " + parsed.error() + ".");
    return nullptr;
  }
  const ControlFile& offer = parsed.value();
  const std::time_t now = std::time(nullptr);
  if (now >= offer.expiresAt) {
    log.write("The control file of version " + offer.version.text() + " expired on " + offer.expires +
              " UTC; it is ignored: an old copy may be being replayed, or the release was not signed again.");
    return nullptr;
  }
  if (!(offer.version > *current)) {
    log.write("Version " + offer.version.text() + " of " + offer.date + " is offered; the installed " +
              c.currentVersion + " is as new or newer, nothing to do.");
    return nullptr;
  }
  std::vector<std::string> names;
  for (const ControlEntry& e : offer.files) names.push_back(e.name);
  if (const std::string why = whyNotWritable(c.installFolder, names); !why.empty()) {
    reportUnwritable(shared, log, why);
    return nullptr;
  }
  log.write("Version " + offer.version.text() + " of " + offer.date + " is offered: " +
            std::to_string(offer.files.size()) + " file(s), " + std::to_string(offer.totalBytes) + " bytes.");

  std::string folderError;
  const fs::path staging = platform::makePrivateFolder(tempRoot, std::string(kStagingPrefix), folderError);
  if (staging.empty()) {
    log.write("Cannot create a staging folder in " + tempRoot.string() + ": " + folderError + ".");
    return nullptr;
  }
  auto state = std::make_shared<UpdateReady::State>();
  state->version = offer.version.text();
  state->staging = staging;
  state->logFile = c.logFile;
  state->busy = std::move(busy);
  state->lock =
      platform::LockFile(state->staging / kStagingLockName, platform::LockFile::Open::kCreateNew, 0600);
  if (!state->lock.isOpen() || !state->lock.lockShared(true)) {
    log.write("Cannot lock the staging folder " + state->staging.string() + ": " + state->lock.error() + ".");
    return nullptr;
  }

  for (const ControlEntry& e : offer.files) {
    const std::string url = resolveAddress(c.controlUrl, e.address);
    log.write("Downloading " + e.name + " (" + std::to_string(e.size) + " bytes) from " + url + ".");
    http.setMaxBodySize(static_cast<std::size_t>(e.size));
    http.setTotalTimeout(
        c.timeouts.downloadBase +
        std::chrono::seconds(e.size / std::max<std::size_t>(1, c.timeouts.downloadBytesPerSecond)));
    auto body = http.getBytes(url);
    if (!body) {
      log.write("The download of " + e.name + " failed: " + body.error().message +
                " The update is abandoned.");
      return nullptr;
    }
    if (body.value().size() != e.size) {
      log.write("The download of " + e.name + " has " + std::to_string(body.value().size()) +
                " bytes, the control file says " + std::to_string(e.size) + ". The update is abandoned.");
      return nullptr;
    }
    if (sha256Hex(body.value()) != e.sha256) {
      log.write("The SHA-256 of " + e.name + " does not match the control file. The update is abandoned.");
      return nullptr;
    }
    std::string error;
    if (!writeNewFile(state->staging / e.name, body.value(), error)) {
      log.write("Cannot stage " + e.name + " in " + state->staging.string() + ": " + error +
                ". The update is abandoned.");
      return nullptr;
    }
    state->files.push_back({e.name, e.executable, e.sha256});
  }
  state->staged = true;
  log.write("Version " + state->version + " is downloaded and verified in " + state->staging.string() +
            "; asking whether the program may close for the update.");
  return state;
}

fs::path absoluteOrEmpty(const fs::path& p) {
  std::error_code ec;
  return p.empty() ? p : fs::absolute(p, ec);
}

}  // namespace

Updater::Updater(Config config) : config_(std::move(config)), shared_(std::make_shared<Shared>()) {
  for (fs::path* p :
       {&config_.installFolder, &config_.logFile, &config_.program, &config_.helper, &config_.tempFolder}) {
    *p = absoluteOrEmpty(*p);
  }
  if (config_.markRunning) running_ = std::make_unique<RunningCopy>(config_.installFolder);
}

Updater::~Updater() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  if (shared_->client) shared_->client->cancel();
}

bool Updater::busy() const { return shared_->busy.load(); }

bool Updater::start(std::function<void(UpdateReady)> onReady) {
  const UpdateLog log(config_.logFile);
  bool expected = false;
  if (!shared_->busy.compare_exchange_strong(expected, true)) {
    log.write("Update check skipped: the previous one is still busy or waiting for an answer.");
    return false;
  }
  auto token = std::make_shared<BusyToken>(&shared_->busy, shared_);
  try {
    // Counted, so that the program's end can wait for a run it has cancelled.
    platform::startDetachedThread([config = config_, shared = shared_, token = std::move(token),
                                   onReady = std::move(onReady)]() mutable {
      const UpdateLog log(config.logFile);
      std::shared_ptr<UpdateReady::State> state;
      try {
        state = runOnce(config, log, *shared, std::move(token));
      } catch (const std::exception& e) {
        log.write(std::string("The update check failed: ") + e.what());
      }
      if (!state) return;
      std::lock_guard lock(shared->mutex);
      if (shared->closed || !onReady) return;
      onReady(UpdateReady(std::move(state)));
    });
  } catch (const std::system_error& e) {
    log.write(std::string("Cannot start an update check: ") + e.what() + ".");
    return false;
  }
  return true;
}

bool Updater::startHelper(UpdateReady ready, const Restart& restart) {
  const UpdateLog log(config_.logFile);
  auto& s = *ready.state_;
  const long pid = restart.waitPid != 0 ? static_cast<long>(restart.waitPid) : platform::currentProcessId();
  const fs::path program = restart.program.empty() ? config_.program : absoluteOrEmpty(restart.program);
  std::vector<std::string> argv = {platform::pathToUtf8(config_.helper)};
  auto add = [&argv](const char* flag, std::string value) {
    argv.push_back(flag);
    argv.push_back(std::move(value));
  };
  add("--wait-pid", std::to_string(pid));
  add("--install", platform::pathToUtf8(config_.installFolder));
  add("--staging", platform::pathToUtf8(s.staging));
  add("--log", platform::pathToUtf8(config_.logFile));
  add("--restart", platform::pathToUtf8(program));
  add("--version", s.version);
  for (const StagedFile& f : s.files)
    add("--file", f.name + ":" + (f.executable ? "exec" : "data") + ":" + f.sha256);
  // The helper inherits the staging folder's lock, so that no run takes the folder for a leftover
  // between this program's end and the helper's.
  platform::LockFile passed = s.lock.duplicate();
  if (passed.isOpen()) add("--staging-lock", platform::handOverArgument(passed));
  const platform::StartedProcess child = platform::startDetached(argv, &passed);
  passed.close();
  if (child.pid < 0) {
    log.write("Cannot start the update helper: " + child.error);
    return false;
  }
  s.handedOver = true;
  log.write("The update helper runs (process " + std::to_string(child.pid) + "); it installs version " +
            s.version + " once process " + std::to_string(pid) + " has ended.");
  return true;
}

}  // namespace update
