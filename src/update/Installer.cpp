/*
 * Replaces installed files in two phases so that a failure can be undone. First prepareCopy puts a
 * checked copy of each staged file into the installation folder, where a failure only means
 * deleting copies. Then each old file is renamed to a backup and its copy renamed into place, with
 * a Step recording how far that file got. rollBack reads those records to undo the work, and
 * backups are deleted only after the last rename has succeeded. RunningCopy and whyNotWritable
 * serve the running program: one marks the installation as in use, the other tests whether an
 * update could be written at all.
 */
#include "update/Installer.h"

#include <optional>
#include <system_error>

#include "platform/PrivateFile.h"
#include "update/ControlFile.h"
#include "update/Crypto.h"

namespace update {

namespace {

namespace fs = std::filesystem;

// A unique hidden name beside `target`, made as an empty file so nobody else takes it.
platform::PrivateFile reserveName(const fs::path& folder, const std::string& name, const char* tag) {
  // The leading dot keeps these names apart from release files, since isPlainInstallName refuses a
  // name that starts with one.
  return platform::PrivateFile::createUnique(folder, "." + name + tag);
}

// Used for cleaning up, where a file that is already gone or cannot be removed must not stop the
// remaining steps.
void removeFile(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Copies staging/NAME to a new hidden file in the installation folder, checking its hash on the way.
std::optional<fs::path> prepareCopy(const fs::path& installFolder, const fs::path& stagingFolder,
                                    const StagedFile& f, const UpdateLog& log) {
  platform::PrivateFile in = platform::PrivateFile::openForReading(stagingFolder / f.name);
  if (!in.isOpen()) {
    log.write("Cannot read the staged " + f.name + ": " + in.error() + ".");
    return std::nullopt;
  }
  platform::PrivateFile out = reserveName(installFolder, f.name, ".new-");
  if (!out.isOpen()) {
    log.write("Cannot create a file in " + installFolder.string() + ": " + out.error() + ".");
    return std::nullopt;
  }
  const fs::path copy = out.path();
  Sha256 hash;
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    const long long n = in.read(buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      log.write("Cannot read the staged " + f.name + ": " + in.error() + ".");
      ok = false;
      break;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    // The hash covers the same buffer that is written out, so a staged file that changed since its
    // download is caught without reading it twice.
    hash.add(bytes);
    if (!out.writeAll(bytes)) {
      log.write("Cannot write " + copy.string() + ": " + out.error() + ".");
      ok = false;
      break;
    }
  }
  if (ok && hash.hexDigest() != f.sha256) {
    log.write("The staged " + f.name + " does not match its SHA-256 any more.");
    ok = false;
  }
  // Permissions and sync come before the caller's rename, so the target name is not given to a
  // file that is still unfinished.
  if (ok && (!out.setPermissions(f.executable ? 0755 : 0644) || !out.sync())) {
    log.write("Cannot finish " + copy.string() + ": " + out.error() + ".");
    ok = false;
  }
  in.close();
  // close() stands first in the condition so that it runs even after an earlier failure; ok then
  // only prevents a second log message.
  if (!out.close() && ok) {
    log.write("Cannot finish " + copy.string() + ": " + out.error() + ".");
    ok = false;
  }
  if (!ok) {
    removeFile(copy);
    return std::nullopt;
  }
  return copy;
}

// How far one file has got. With neither backup nor replaced set, only the copy exists; with
// backup alone, the old file has been moved aside; with replaced, the target is the new file.
struct Step {
  fs::path target;
  fs::path copy;
  std::optional<fs::path> backup;  // where the old file went, when there was one
  bool replaced = false;
};

// Undoes the steps last to first, including those the rename loop never reached, for which just
// the copy is deleted. A failed restore is logged with the backup's path and the loop goes on, so
// the other files still get their old versions back.
void rollBack(std::vector<Step>& steps, const UpdateLog& log) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const std::string name = it->target.filename().string();
    std::string why;
    if (it->replaced) {
      if (it->backup) {
        if (platform::renameOver(*it->backup, it->target, why)) {
          log.write("Rolled back " + name + ": the old file is back.");
        } else {
          log.write("Cannot roll back " + name + ": " + why + "; the old file is kept as " +
                    it->backup->string() + ".");
        }
      } else {
        removeFile(it->target);
        log.write("Rolled back " + name + ": the new file is removed.");
      }
    } else {
      if (it->backup) platform::renameOver(*it->backup, it->target, why);
      removeFile(it->copy);
    }
  }
}

}  // namespace

bool installStagedFiles(const fs::path& installFolder, const fs::path& stagingFolder,
                        const std::vector<StagedFile>& files, const UpdateLog& log) {
  std::vector<Step> steps;
  for (const StagedFile& f : files) {
    std::optional<fs::path> copy;
    if (!isPlainInstallName(f.name)) {
      log.write("Refused to install \"" + f.name + "\": not a plain name inside the installation folder.");
    } else {
      copy = prepareCopy(installFolder, stagingFolder, f, log);
    }
    // No target has been touched at this point, so deleting the copies made so far is a complete
    // undo.
    if (!copy) {
      for (const Step& s : steps) removeFile(s.copy);
      log.write("Nothing was installed.");
      return false;
    }
    steps.push_back({installFolder / f.name, *copy, std::nullopt, false});
  }

  for (Step& s : steps) {
    const std::string name = s.target.filename().string();
    if (const platform::EntryFacts there = platform::lookAt(s.target); there.exists) {
      if (there.folder) {
        log.write("Cannot replace " + name + ": a folder of that name is in the way.");
        rollBack(steps, log);
        return false;
      }
      platform::PrivateFile reserved = reserveName(installFolder, name, ".old-");
      if (reserved.isOpen()) s.backup = reserved.path();
      reserved.close();
      // The reserved name is replaced: its empty file only kept the name from being taken.
      std::string why = reserved.error();
      if (!s.backup || !platform::renameOver(s.target, *s.backup, why)) {
        log.write("Cannot move the old " + name + " aside: " + why + ".");
        // The rename failed, so the old file is still at its target and the backup name holds just
        // the empty placeholder. Without the reset, rollBack would rename that empty file over the
        // good one.
        if (s.backup) removeFile(*s.backup);
        s.backup.reset();
        rollBack(steps, log);
        return false;
      }
    }
    if (std::string why; !platform::renameOver(s.copy, s.target, why)) {
      log.write("Cannot put the new " + name + " in place: " + why + ".");
      rollBack(steps, log);
      return false;
    }
    // Set only after the rename succeeded; rollBack relies on it to tell a new file at the target
    // from a copy still waiting.
    s.replaced = true;
  }
  platform::syncFolder(installFolder);
  for (const Step& s : steps) {
    if (s.backup) removeFile(*s.backup);
    log.write("Installed " + s.target.filename().string() + ".");
  }
  return true;
}

RunningCopy::RunningCopy(const fs::path& installFolder)
    : lock_(installFolder / kRunningLockName, platform::LockFile::Open::kCreate, 0644) {
  // Without the shared lock the file is closed again, which makes marked() return false.
  if (!lock_.lockShared(false)) lock_.close();
}

// An empty names list tests the folder alone. Names that do not exist yet are passed over, since a
// release may add files.
std::string whyNotWritable(const fs::path& installFolder, const std::vector<std::string>& names) {
  platform::PrivateFile probe = reserveName(installFolder, "lumofm", ".write-test-");
  if (!probe.isOpen()) return "cannot create a file in " + installFolder.string() + ": " + probe.error();
  probe.close();
  removeFile(probe.path());
  for (const std::string& name : names) {
    const fs::path file = installFolder / name;
    std::error_code ec;
    std::string why;
    if (fs::exists(file, ec) && !platform::mayWrite(file, why)) {
      return "cannot write " + file.string() + ": " + why;
    }
  }
  return {};
}

}  // namespace update
