#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace settings {

namespace {

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

RegStatus systemError(const std::string& what, const std::filesystem::path& path, int error) {
  const RegCode code =
      (error == EACCES || error == EPERM || error == EROFS) ? RegCode::kAccessDenied : RegCode::kFailed;
  return RegStatus::failure(code, what + " " + path.string() + ": " + std::strerror(error));
}

RegStatus makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return systemError("cannot create folder", partial, errno);
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return systemError("cannot reach folder", folder, errno);
  if (!S_ISDIR(st.st_mode)) return systemError("cannot use folder", folder, ENOTDIR);
  return RegStatus::success();
}

RegStatus replaceFile(const std::filesystem::path& file, const std::string& bytes, unsigned mode,
                      AtLink atLink) {
  // A link (say into a dotfiles repository) stays a link: its target is what gets replaced, with the
  // temporary file beside the target, so the rename stays on one file system.
  std::filesystem::path target = file;
  for (int hops = 0; atLink == AtLink::kReplaceTarget; ++hops) {
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
    if (n < 0) break;  // not a link, or not there yet
    if (hops == 40) return systemError("cannot follow", file, ELOOP);
    const std::filesystem::path next(std::string(link, static_cast<std::size_t>(n)));
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  // A fresh name that nobody can have prepared: O_EXCL refuses anything already there, a link too.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = target;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(random());
    fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return systemError("cannot create", temp, errno);
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return systemError("cannot write", temp, error);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return systemError("cannot replace", target, error);
  }
  // The rename lives in the folder: without syncing it a crash may bring the old file back.
  const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return RegStatus::success();
}

}  // namespace settings
