#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// A file this program writes itself (the updater's copies and downloads), open for reading or
// writing and closed with the object. Symbolic links are never followed. One thread at a time; what
// failed last is in error(), in the system's words.
class PrivateFile {
 public:
  PrivateFile() = default;
  ~PrivateFile();
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;

  static PrivateFile openForReading(const std::filesystem::path& file);
  // Makes `file` for writing with the permission bits `mode`; fails when the name is taken.
  static PrivateFile createNew(const std::filesystem::path& file, unsigned mode);
  // Makes a new empty file of a name nobody else has, "<prefix>" and six characters, in `folder`.
  static PrivateFile createUnique(const std::filesystem::path& folder, const std::string& prefix);

  bool isOpen() const { return handle_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // Bytes read into `buffer`: 0 at the end, -1 on an error.
  long long read(char* buffer, std::size_t size);
  bool writeAll(std::string_view bytes);
  bool setPermissions(unsigned mode);
  // Returns once what was written is on the disk.
  bool sync();
  // False when closing reported an error: what was written may not have reached the file.
  bool close();
  const std::string& error() const { return error_; }

 private:
  bool failed();

  int handle_ = -1;
  std::filesystem::path path_;
  std::string error_;
};

// What is at a name, the name itself when it is a symbolic link.
struct EntryFacts {
  bool exists = false;
  bool folder = false;
  bool ownedByUser = false;  // by this process's effective user
  std::time_t modified = 0;
};
EntryFacts lookAt(const std::filesystem::path& path);

// Makes a new folder that only this user may enter, named "<prefix>" and six characters, in `parent`;
// empty, with `error` set, when it could not.
std::filesystem::path makePrivateFolder(const std::filesystem::path& parent, const std::string& prefix,
                                        std::string& error);

// Whether this user may write `file` (the system's own check); when not, `why` says why.
bool mayWrite(const std::filesystem::path& file, std::string& why);

// Returns once the entries of `folder` (new names, renames) are on the disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace platform
