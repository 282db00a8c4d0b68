#include "directory/KeyFile.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/Text8Bit.h"

namespace directory {

bool keyFileExists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

std::string readNetworkKey(const std::filesystem::path& file) {
  const std::string cannotRead = "Cannot read the key file \"" + file.string() + "\"";
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) throw KeyFileError(cannotRead + ": it is a folder.");

  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) throw KeyFileError(cannotRead + ".");
  std::string line;
  std::getline(in, line, '\n');
  if (in.bad()) throw KeyFileError(cannotRead + ".");
  in.close();

  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  return platform::system8BitToUtf8(line);
}

}  // namespace directory
