/*
 * Wraps one POSIX descriptor per object, with helpers for folders, ownership and renames. The
 * static functions return an object that is either open or closed with error() set, so callers
 * check isOpen() before they read or write. To replace a file so that it survives a crash, the
 * content has to be flushed with sync() before renameOver(), and the folder with syncFolder()
 * after it.
 */
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

PrivateFile::~PrivateFile() {
  // A close error is lost here; a writer that needs to know calls close() itself first.
  if (handle_ >= 0) ::close(handle_);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

// Must directly follow the failed call, while errno is still its own. The fixed false lets callers
// write "ok || failed()".
bool PrivateFile::failed() {
  error_ = std::strerror(errno);
  return false;
}

PrivateFile PrivateFile::openForReading(const std::filesystem::path& file) {
  PrivateFile f;
  f.path_ = file;
  f.handle_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (f.handle_ < 0) f.failed();
  return f;
}

PrivateFile PrivateFile::createNew(const std::filesystem::path& file, unsigned mode) {
  PrivateFile f;
  f.path_ = file;
  f.handle_ =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (f.handle_ < 0) f.failed();
  return f;
}

PrivateFile PrivateFile::createUnique(const std::filesystem::path& folder, const std::string& prefix) {
  PrivateFile f;
  // mkostemp replaces the six X characters in place, so pattern holds the real name afterwards. On
  // failure path_ stays empty, unlike in the other two open functions.
  std::string pattern = (folder / (prefix + "XXXXXX")).string();
  f.handle_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (f.handle_ < 0) {
    f.failed();
  } else {
    f.path_ = pattern;
  }
  return f;
}

long long PrivateFile::read(char* buffer, std::size_t size) {
  const ssize_t n = ::read(handle_, buffer, size);
  if (n < 0) failed();
  return n;
}

bool PrivateFile::writeAll(std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // write may take only part of the bytes: of 100, a first call taking 60 leaves done at 60 and
    // the next asks for 40. Empty input writes nothing and succeeds.
    const ssize_t n = ::write(handle_, bytes.data() + done, bytes.size() - done);
    if (n < 0) return failed();
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PrivateFile::setPermissions(unsigned mode) {
  return ::fchmod(handle_, static_cast<mode_t>(mode)) == 0 || failed();
}

bool PrivateFile::sync() { return ::fsync(handle_) == 0 || failed(); }

bool PrivateFile::close() {
  if (handle_ < 0) return true;
  // handle_ is cleared even when close fails, so the destructor cannot close a number that may by
  // then belong to another file.
  return ::close(std::exchange(handle_, -1)) == 0 || failed();
}

EntryFacts lookAt(const std::filesystem::path& path) {
  struct stat st {};
  // Any lstat failure reads as "does not exist", a folder that may not be searched included.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode), st.st_uid == ::geteuid(), st.st_mtime};
}

std::filesystem::path makePrivateFolder(const std::filesystem::path& parent, const std::string& prefix,
                                        std::string& error) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {  // owner-only rights
    error = std::strerror(errno);
    return {};
  }
  return pattern;
}

bool mayWrite(const std::filesystem::path& file, std::string& why) {
  // access checks against the real user, whereas lookAt compares with the effective one.
  if (::access(file.c_str(), W_OK) == 0) return true;
  why = std::strerror(errno);
  return false;
}

bool renameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  // rename works only within one file system, so both names have to be on the same one.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

void syncFolder(const std::filesystem::path& folder) {
  // Best effort: a folder that cannot be opened or flushed is passed over without a report.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace platform
