#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

RegStatus replaceFile(const std::filesystem::path& file, const std::string& bytes, unsigned mode) {
  std::filesystem::path temp = file;
  temp += ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return systemError("cannot create", temp, errno);
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return systemError("cannot write", temp, error);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return systemError("cannot replace", file, error);
  }
  // The rename lives in the folder: without syncing it a crash may bring the old file back.
  const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return RegStatus::success();
}

}  // namespace settings
