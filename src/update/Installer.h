#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
// and every failure goes to `log`. Called by the helper after the program has ended; a crash or power
// loss in the middle of the rename phase can leave a mix, with the old files kept as ".NAME.old-*".
// Returns true when all files were installed.
bool installStagedFiles(const std::filesystem::path& installFolder,
                        const std::filesystem::path& stagingFolder, const std::vector<StagedFile>& files,
                        const UpdateLog& log);

}  // namespace update
