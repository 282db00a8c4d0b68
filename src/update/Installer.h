#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/LockFile.h"
#include "update/UpdateLog.h"

namespace update {

// One verified file waiting in the staging folder under its installation name.
struct StagedFile {
  std::string name;  // plain name (isPlainInstallName)
  bool executable = false;
  std::string sha256;  // lower-case hex of the bytes that must land
};

// Replaces the listed files of `installFolder` with their staged copies, all or none.
//
// Each staged file is first copied beside its target under a hidden temporary name (same file system,
// so the final rename is atomic) and its SHA-256 checked again; only when every copy is in place are
// the targets renamed aside and the copies renamed in. If any step fails, every target already
// replaced gets its old file back and new names are removed, so the folder is as before. Every step
// and every failure goes to `log`. Called by the helper after the program has ended (on Windows its
// files are locked while it runs); a crash or power loss in the middle of the rename phase can leave a
// mix, with the old files kept as ".NAME.old-*".
// Returns true when all files were installed.
bool installStagedFiles(const std::filesystem::path& installFolder,
                        const std::filesystem::path& stagingFolder, const std::vector<StagedFile>& files,
                        const UpdateLog& log);

// Name of the file in the installation folder that every running copy of the program holds a shared
// lock on, and the helper an exclusive one while it replaces files.
inline constexpr const char* kRunningLockName = ".lumofm-running.lock";

// Marks the installation in `installFolder` as in use by this process for the life of the object
// (a shared lock on kRunningLockName). Quietly marks nothing where the lock file cannot be had: an
// installation the user cannot write to is never updated anyway.
class RunningCopy {
 public:
  explicit RunningCopy(const std::filesystem::path& installFolder);
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  bool marked() const { return lock_.isOpen(); }

 private:
  platform::LockFile lock_;
};

// Why the installation cannot be updated by this user, or empty when it can: the folder must take a
// new file (a real attempt, so read-only mounts and root-owned folders are told apart from writable
// ones whoever runs) and each of `names` that exists must be writable (platform::mayWrite).
std::string whyNotWritable(const std::filesystem::path& installFolder, const std::vector<std::string>& names);

}  // namespace update
