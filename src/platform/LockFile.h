#pragma once

#include <filesystem>
#include <string>

namespace platform {

// A file held open for an advisory lock on the whole of it (flock), which every process sees and which
// lasts until the last handle to it is closed: a process it is handed to (startDetached) holds it too.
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
  // file made here.
  LockFile(const std::filesystem::path& file, Open open, unsigned mode = 0600);
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;

  bool isOpen() const { return handle_ >= 0; }
  // Without `wait`, false at once while another holder's lock is in the way.
  bool lockShared(bool wait);
  bool lockExclusive(bool wait);
  void close();

  // A second handle to the same lock, for startDetached to hand on; closed when `isOpen()` is false.
  LockFile duplicate() const;
  int nativeHandle() const { return handle_; }

  // The system's words for the last open or lock that failed; missing() when the open failed because
  // nothing had that name.
  const std::string& error() const { return error_; }
  bool missing() const { return missing_; }

 private:
  bool lock(int how);

  int handle_ = -1;
  std::string error_;
  bool missing_ = false;
};

}  // namespace platform
