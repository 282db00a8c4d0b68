#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A file held open for an advisory lock on the whole of it (flock), which every process sees and which
// lasts until the last handle to it is closed: a process it is handed to (startDetached) holds it too.
// Windows: a byte-range lock on the whole file (LockFileEx), which belongs to the process that took it
// (see receiveHandedOver); the file is opened so that others may open, rename and delete it too, and
// as the range is locked nobody else may read or write it, which nobody does with a lock file.
// One thread at a time.
class LockFile {
 public:
  enum class Open {
    kExisting,   // the file must be there
    kCreate,     // made when missing
    kCreateNew,  // made here: fails when the name is taken
  };

  LockFile() = default;
  // Opens `file` for locking; a symbolic link at that name is refused. `mode`: the permission bits of a
  // file made here (Windows has none: the file takes its folder's inherited rights; any reparse point
  // at the name is refused).
  LockFile(const std::filesystem::path& file, Open open, unsigned mode = 0600);
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;

#ifdef _WIN32
  using NativeHandle = void*;  // a HANDLE, null when closed
  bool isOpen() const { return handle_ != nullptr; }
#else
  using NativeHandle = int;
  bool isOpen() const { return handle_ >= 0; }
#endif
  // Takes over a handle to a lock file this process received (receiveHandedOver).
  static LockFile adopt(NativeHandle handle);
  // Without `wait`, false at once while another holder's lock is in the way.
  bool lockShared(bool wait);
  bool lockExclusive(bool wait);
  void close();

  // A second handle to the same lock, for startDetached to hand on; closed when `isOpen()` is false.
  LockFile duplicate() const;
  NativeHandle nativeHandle() const { return handle_; }

  // The system's words for the last open or lock that failed (Windows: in English where the system has
  // them, else the error's number); missing() when the open failed because nothing had that name.
  const std::string& error() const { return error_; }
  bool missing() const { return missing_; }

 private:
#ifdef _WIN32
  bool lock(unsigned long flags);

  NativeHandle handle_ = nullptr;
  bool locked_ = false;  // a second LockFileEx would add a lock, where flock converts the one held
#else
  bool lock(int how);

  NativeHandle handle_ = -1;
#endif
  std::string error_;
  bool missing_ = false;
};

}  // namespace platform
