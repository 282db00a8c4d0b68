#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// A file this program writes itself (the updater's copies and downloads), open for reading or
// writing and closed with the object. Symbolic links are never followed (Windows: no reparse point at
// all). One thread at a time; what failed last is in error(), in the system's words (Windows: in
// English where the system has them, else the error's number).
class PrivateFile {
 public:
  PrivateFile() = default;
  ~PrivateFile();
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;

  static PrivateFile openForReading(const std::filesystem::path& file);
  // Makes `file` for writing with the permission bits `mode`; fails when the name is taken. Windows has
  // no permission bits: the file takes its folder's inherited rights.
  static PrivateFile createNew(const std::filesystem::path& file, unsigned mode);
  // Makes a new empty file of a name nobody else has, "<prefix>" and six characters, in `folder`.
  static PrivateFile createUnique(const std::filesystem::path& folder, const std::string& prefix);

#ifdef _WIN32
  bool isOpen() const { return handle_ != nullptr; }
#else
  bool isOpen() const { return handle_ >= 0; }
#endif
  const std::filesystem::path& path() const { return path_; }
  // Bytes read into `buffer`: 0 at the end, -1 on an error.
  long long read(char* buffer, std::size_t size);
  bool writeAll(std::string_view bytes);
  // Windows: does nothing and succeeds; nothing there marks a file executable, and the rights come
  // from the folder.
  bool setPermissions(unsigned mode);
  // Returns once what was written is on the disk.
  bool sync();
  // False when closing reported an error: what was written may not have reached the file.
  bool close();
  const std::string& error() const { return error_; }

 private:
  bool failed();

#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int handle_ = -1;
#endif
  std::filesystem::path path_;
  std::string error_;
};

// What is at a name, the name itself when it is a symbolic link.
struct EntryFacts {
  bool exists = false;
  bool folder = false;
  // Linux: owned by this process's effective user. Windows: owned by this process's user, or by the
  // owner its token gives new objects (the Administrators group for an elevated administrator).
  bool ownedByUser = false;
  std::time_t modified = 0;
};
EntryFacts lookAt(const std::filesystem::path& path);

// Makes a new folder that only this user may enter, named "<prefix>" and six characters, in `parent`;
// empty, with `error` set, when it could not. Windows: the folder takes the rights it inherits from
// `parent`; in the user's own temporary folder (under the profile, open to this user, the system and
// administrators only) that is private enough for a per-user installation.
std::filesystem::path makePrivateFolder(const std::filesystem::path& parent, const std::string& prefix,
                                        std::string& error);

// Whether this user may write `file` (the system's own check); when not, `why` says why. Windows:
// whether the file may be opened for deletion, which renaming it away to replace it takes; a read-only
// file may not, a running program's own files may (they may be renamed while they run).
bool mayWrite(const std::filesystem::path& file, std::string& why);

// Returns once the entries of `folder` (new names, renames) are on the disk. Windows: does nothing;
// there a folder cannot be flushed, and renameOver writes each rename through.
void syncFolder(const std::filesystem::path& folder);

// Renames `from` to `to`, replacing a file of that name in one step (rename(2); Windows: MoveFileExW,
// written through to the disk before it returns). When not, `error` says why.
bool renameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

}  // namespace platform
