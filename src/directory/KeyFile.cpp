#include "directory/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/Text8Bit.h"

namespace directory {

bool keyFileExists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

std::string readNetworkKey(const std::filesystem::path& file) {
  const std::string cannotRead = "Cannot read the key file \"" + file.string() + "\"";
  // Look before opening: a FIFO would block the open until some writer came, a device may never end.
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) throw KeyFileError(cannotRead + ": " + std::strerror(errno) + ".");
  if (S_ISDIR(st.st_mode)) throw KeyFileError(cannotRead + ": it is a folder.");
  if (!S_ISREG(st.st_mode)) throw KeyFileError(cannotRead + ": it is not a regular file.");
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw KeyFileError(cannotRead + ": " + std::strerror(errno) + ".");
  std::string line;
  bool complete = false;
  int error = 0;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = EINVAL;  // swapped for something else since the look
  }
  char buffer[4096];
  while (!error && !complete) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t end = chunk.find('\n');
    line.append(chunk.substr(0, end));
    complete = end != std::string_view::npos;
    if (line.size() > kMaxKeyLineBytes) {
      ::close(fd);
      throw KeyFileError(cannotRead + ": its first line is longer than " + std::to_string(kMaxKeyLineBytes) +
                         " bytes.");
    }
  }
  ::close(fd);
  if (error == EINVAL) throw KeyFileError(cannotRead + ": it is not a regular file.");
  if (error) throw KeyFileError(cannotRead + ": " + std::strerror(error) + ".");

  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  return platform::system8BitToUtf8(line);
}

}  // namespace directory
