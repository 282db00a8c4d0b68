/*
 * Gets a key from the first line of a file: the platform layer reads the line, and each failure
 * status it reports becomes a KeyFileError that names the file.
 */
#include "directory/KeyFile.h"

#include <algorithm>
#include <system_error>

#include "platform/FirstLine.h"
#include "platform/Text8Bit.h"

namespace directory {

bool keyFileExists(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined counts as absent.
  return std::filesystem::is_regular_file(file, ec);
}

std::string readNetworkKey(const std::filesystem::path& file) {
  const std::string cannotRead = "Cannot read the key file \"" + file.string() + "\"";
  platform::FirstLine first = platform::readFirstLine(file, kMaxKeyLineBytes);
  using Status = platform::FirstLine::Status;
  switch (first.status) {
    case Status::kOk:
      break;
    case Status::kFolder:
      throw KeyFileError(cannotRead + ": it is a folder.");
    case Status::kNotRegularFile:
      throw KeyFileError(cannotRead + ": it is not a regular file.");
    case Status::kTooLong:
      throw KeyFileError(cannotRead + ": its first line is longer than " + std::to_string(kMaxKeyLineBytes) +
                         " bytes.");
    case Status::kSystemError:
      throw KeyFileError(cannotRead + ": " + first.systemError + ".");
  }
  std::string& line = first.line;
  // std::remove only moves the kept characters forward, so erase must cut off the tail: "A\rB\r"
  // becomes "AB".
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  return platform::system8BitToUtf8(line);
}

}  // namespace directory
