#include <windows.h>

#include <utility>

#include "platform/LockFile.h"
#include "platform/Win32Text.h"

namespace platform {

LockFile::LockFile(const std::filesystem::path& file, Open open, unsigned) {
  const DWORD disposition = open == Open::kExisting ? OPEN_EXISTING
                            : open == Open::kCreate ? OPEN_ALWAYS
                                                    : CREATE_NEW;
  // Others may open, rename and delete it as they may on Linux (a leftover staging folder is removed
  // while its lock is held). A reparse point is opened as itself, to be refused below.
  const HANDLE h =
      ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    missing_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    error_ = win32::errorText(code);
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    error_ = win32::lastErrorText();
    ::CloseHandle(h);
    return;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    error_ = "not a plain file (a link or other reparse point)";
    ::CloseHandle(h);
    return;
  }
  handle_ = h;
}

LockFile::~LockFile() { close(); }

LockFile LockFile::adopt(NativeHandle handle) {
  LockFile f;
  f.handle_ = handle;
  return f;
}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      locked_(std::exchange(other.locked_, false)),
      error_(std::move(other.error_)),
      missing_(other.missing_) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    locked_ = std::exchange(other.locked_, false);
    error_ = std::move(other.error_);
    missing_ = other.missing_;
  }
  return *this;
}

bool LockFile::lock(unsigned long flags) {
  if (!handle_) return false;
  // The whole of the file and beyond, as flock takes it.
  OVERLAPPED whole{};
  if (locked_) {
    ::UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
    locked_ = false;
  }
  whole = OVERLAPPED{};
  if (::LockFileEx(handle_, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    locked_ = true;
    return true;
  }
  error_ = win32::lastErrorText();
  return false;
}

bool LockFile::lockShared(bool wait) { return lock(wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY); }

bool LockFile::lockExclusive(bool wait) {
  return lock(wait ? LOCKFILE_EXCLUSIVE_LOCK : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

void LockFile::close() {
  // What this process locked through it ends with the last handle to the open file, or with the process.
  if (handle_) ::CloseHandle(std::exchange(handle_, nullptr));
  locked_ = false;
}

LockFile LockFile::duplicate() const {
  LockFile copy;
  if (!handle_) return copy;
  HANDLE h = nullptr;
  // Not inheritable: startDetached marks it so for the one process it starts.
  if (::DuplicateHandle(::GetCurrentProcess(), handle_, ::GetCurrentProcess(), &h, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
    copy.handle_ = h;
  } else {
    copy.error_ = win32::lastErrorText();
  }
  return copy;
}

}  // namespace platform
