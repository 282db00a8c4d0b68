/*
 * Keeps a descriptor open and lets flock tie the lock to the open file behind it, so the class
 * releases a lock by closing, and duplicates share one lock. A negative handle_ means closed;
 * moving from an object leaves it that way, so no descriptor is closed twice.
 */
#include "platform/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// The duplicate lands above the standard descriptors and the one a started process receives it
// as, so that handing it on can never overwrite it first.
constexpr int kLowestDuplicate = 10;

}  // namespace

LockFile::LockFile(const std::filesystem::path& file, Open open, unsigned mode) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  if (open != Open::kExisting) flags |= O_CREAT;
  if (open == Open::kCreateNew) flags |= O_EXCL;
  handle_ = ::open(file.c_str(), flags, static_cast<mode_t>(mode));
  if (handle_ < 0) {
    // Tested before strerror, which may change errno. With O_CREAT, ENOENT can still come from a
    // missing parent folder.
    missing_ = errno == ENOENT;
    error_ = std::strerror(errno);
  }
}

LockFile::~LockFile() { close(); }

LockFile LockFile::adopt(NativeHandle handle) {
  LockFile f;
  f.handle_ = handle;
  return f;
}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), error_(std::move(other.error_)), missing_(other.missing_) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    error_ = std::move(other.error_);
    missing_ = other.missing_;
  }
  return *this;
}

bool LockFile::lock(int how) {
  if (handle_ < 0) return false;
  // flock converts a lock already held through this handle, so shared and exclusive can be
  // requested in turn.
  if (::flock(handle_, how) == 0) return true;
  error_ = std::strerror(errno);
  return false;
}

bool LockFile::lockShared(bool wait) { return lock(wait ? LOCK_SH : LOCK_SH | LOCK_NB); }

bool LockFile::lockExclusive(bool wait) { return lock(wait ? LOCK_EX : LOCK_EX | LOCK_NB); }

void LockFile::close() {
  if (handle_ >= 0) ::close(std::exchange(handle_, -1));
}

LockFile LockFile::duplicate() const {
  LockFile copy;
  // Yields the lowest free descriptor from 10 up. It refers to the same open file, so the lock
  // outlives closing just one of the two.
  if (handle_ >= 0) copy.handle_ = ::fcntl(handle_, F_DUPFD_CLOEXEC, kLowestDuplicate);
  if (handle_ >= 0 && copy.handle_ < 0) copy.error_ = std::strerror(errno);
  return copy;
}

}  // namespace platform
