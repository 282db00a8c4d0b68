#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace directory {

// The key file exists but cannot be opened or read (an input/output error).
class KeyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `file` is a regular file (or a link to one); a folder of that name does not count.
bool keyFileExists(const std::filesystem::path& file);

// The longest first line read from the key file; far beyond any key.
inline constexpr std::size_t kMaxKeyLineBytes = 1 << 20;

// The network key: the first line of `file` as UTF-8. The line ends at the first LF; every CR before
// it is dropped, nothing else is touched (spaces and a byte-order mark stay). The bytes are 8-bit
// system text (see system8BitToUtf8). The file is opened read-only and closed before returning.
// Throws KeyFileError, at once, when the file cannot be opened or read, is not a regular file (a
// folder, a FIFO, a device), or its first line is longer than kMaxKeyLineBytes.
std::string readNetworkKey(const std::filesystem::path& file);

}  // namespace directory
