#include "update/Installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "update/ControlFile.h"
#include "update/Crypto.h"

namespace update {

namespace {

namespace fs = std::filesystem;

std::string lastError() { return std::strerror(errno); }

// A unique hidden name beside `target`, created empty by mkstemp so nobody else takes it.
std::optional<fs::path> reserveName(const fs::path& folder, const std::string& name, const char* tag,
                                    int* fdOut) {
  std::string pattern = (folder / ("." + name + tag + "XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (fdOut) {
    *fdOut = fd;
  } else {
    ::close(fd);
  }
  return fs::path(pattern);
}

// Copies staging/NAME to a new hidden file in the installation folder, checking its hash on the way.
std::optional<fs::path> prepareCopy(const fs::path& installFolder, const fs::path& stagingFolder,
                                    const StagedFile& f, const UpdateLog& log) {
  const fs::path source = stagingFolder / f.name;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    log.write("Cannot read the staged " + f.name + ": " + lastError() + ".");
    return std::nullopt;
  }
  int out = -1;
  auto copy = reserveName(installFolder, f.name, ".new-", &out);
  if (!copy) {
    log.write("Cannot create a file in " + installFolder.string() + ": " + lastError() + ".");
    ::close(in);
    return std::nullopt;
  }
  Sha256 hash;
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      log.write("Cannot read the staged " + f.name + ": " + lastError() + ".");
      ok = false;
      break;
    }
    hash.add(std::string_view(buffer, static_cast<std::size_t>(n)));
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        log.write("Cannot write " + copy->string() + ": " + lastError() + ".");
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok && hash.hexDigest() != f.sha256) {
    log.write("The staged " + f.name + " does not match its SHA-256 any more.");
    ok = false;
  }
  if (ok && (::fchmod(out, f.executable ? 0755 : 0644) != 0 || ::fsync(out) != 0)) {
    log.write("Cannot finish " + copy->string() + ": " + lastError() + ".");
    ok = false;
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    log.write("Cannot finish " + copy->string() + ": " + lastError() + ".");
    ok = false;
  }
  if (!ok) {
    ::unlink(copy->c_str());
    return std::nullopt;
  }
  return copy;
}

struct Step {
  fs::path target;
  fs::path copy;
  std::optional<fs::path> backup;  // where the old file went, when there was one
  bool replaced = false;
};

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void rollBack(std::vector<Step>& steps, const UpdateLog& log) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const std::string name = it->target.filename().string();
    if (it->replaced) {
      if (it->backup) {
        if (::rename(it->backup->c_str(), it->target.c_str()) == 0) {
          log.write("Rolled back " + name + ": the old file is back.");
        } else {
          log.write("Cannot roll back " + name + ": " + lastError() + "; the old file is kept as " +
                    it->backup->string() + ".");
        }
      } else {
        ::unlink(it->target.c_str());
        log.write("Rolled back " + name + ": the new file is removed.");
      }
    } else {
      if (it->backup) ::rename(it->backup->c_str(), it->target.c_str());
      ::unlink(it->copy.c_str());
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
    if (!copy) {
      for (const Step& s : steps) ::unlink(s.copy.c_str());
      log.write("Nothing was installed.");
      return false;
    }
    steps.push_back({installFolder / f.name, *copy, std::nullopt, false});
  }

  for (Step& s : steps) {
    const std::string name = s.target.filename().string();
    struct stat st {};
    if (::lstat(s.target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        log.write("Cannot replace " + name + ": a folder of that name is in the way.");
        rollBack(steps, log);
        return false;
      }
      s.backup = reserveName(installFolder, name, ".old-", nullptr);
      if (!s.backup || ::rename(s.target.c_str(), s.backup->c_str()) != 0) {
        log.write("Cannot move the old " + name + " aside: " + lastError() + ".");
        if (s.backup) ::unlink(s.backup->c_str());
        s.backup.reset();
        rollBack(steps, log);
        return false;
      }
    }
    if (::rename(s.copy.c_str(), s.target.c_str()) != 0) {
      log.write("Cannot put the new " + name + " in place: " + lastError() + ".");
      rollBack(steps, log);
      return false;
    }
    s.replaced = true;
  }
  syncFolder(installFolder);
  for (const Step& s : steps) {
    if (s.backup) ::unlink(s.backup->c_str());
    log.write("Installed " + s.target.filename().string() + ".");
  }
  return true;
}

RunningCopy::RunningCopy(const fs::path& installFolder) {
  fd_ = ::open((installFolder / kRunningLockName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ >= 0 && ::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RunningCopy::~RunningCopy() {
  if (fd_ >= 0) ::close(fd_);
}

std::string whyNotWritable(const fs::path& installFolder, const std::vector<std::string>& names) {
  int fd = -1;
  const auto probe = reserveName(installFolder, "lumofm", ".write-test-", &fd);
  if (!probe) return "cannot create a file in " + installFolder.string() + ": " + lastError();
  ::close(fd);
  ::unlink(probe->c_str());
  for (const std::string& name : names) {
    const fs::path file = installFolder / name;
    if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0) {
      return "cannot write " + file.string() + ": " + lastError();
    }
  }
  return {};
}

}  // namespace update
