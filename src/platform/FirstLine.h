#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// What reading the first line of a small text file found.
struct FirstLine {
  enum class Status { kOk, kFolder, kNotRegularFile, kTooLong, kSystemError };
  Status status = Status::kOk;
  std::string line;         // up to the first LF, which is not included; CRs are left in
  std::string systemError;  // the system's words for kSystemError
};

// Reads the first line of `file` without ever blocking on what is not a regular file: a FIFO, a device
// or a folder is reported at once instead of being opened for reading. A line longer than `maxBytes`
// is kTooLong; reading stops at the first LF.
FirstLine readFirstLine(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace platform
