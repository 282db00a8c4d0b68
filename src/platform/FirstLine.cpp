/*
 * Builds the line chunk by chunk in a FirstLine that starts as kOk and empty, so an empty file
 * gives kOk with an empty line, and a last line without an LF counts as complete. Both platform
 * versions look at the name, open it, check what the open handle refers to, then feed reads to
 * appendLine until an LF, the end of the file or the size limit. Failures go through the local
 * fail helper, which drops text already read.
 */
#include "platform/FirstLine.h"

#ifdef _WIN32
#include <windows.h>

#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <string_view>

namespace platform {

namespace {

using Status = FirstLine::Status;

// Appends up to the first LF of `chunk`; true once the line is complete.
bool appendLine(FirstLine& result, std::string_view chunk) {
  // Without an LF, end is npos and substr takes the whole chunk. For "1.2\nrest", end is 3, so
  // "1.2" is appended and the rest dropped.
  const std::size_t end = chunk.find('\n');
  result.line.append(chunk.substr(0, end));
  return end != std::string_view::npos;
}

}  // namespace

#ifdef _WIN32

FirstLine readFirstLine(const std::filesystem::path& file, std::size_t maxBytes) {
  FirstLine result;
  const auto fail = [&result](Status status) {
    result.status = status;
    // Takes the thread's last error, so fail must run before CloseHandle or another call can
    // replace it.
    if (status == Status::kSystemError) result.systemError = std::system_category().message(::GetLastError());
    result.line.clear();
    return result;
  };
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(Status::kSystemError);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(Status::kFolder);
  const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(Status::kSystemError);
  // Pipes and character devices are not files on a disk.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return fail(Status::kNotRegularFile);
  }
  char buffer[4096];
  bool complete = false;
  while (!complete) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      result = fail(Status::kSystemError);
      break;
    }
    if (n == 0) break;
    complete = appendLine(result, std::string_view(buffer, n));
    // Checked after the append, so the line may exceed maxBytes by up to one buffer before it is
    // dropped. With maxBytes 10, ten bytes pass and eleven are kTooLong.
    if (result.line.size() > maxBytes) {
      result = fail(Status::kTooLong);
      break;
    }
  }
  ::CloseHandle(h);
  return result;
}

#else

FirstLine readFirstLine(const std::filesystem::path& file, std::size_t maxBytes) {
  FirstLine result;
  const auto fail = [&result](Status status, int error = 0) {
    result.status = status;
    if (status == Status::kSystemError) result.systemError = std::strerror(error);
    result.line.clear();
    return result;
  };
  // Look before opening: a FIFO would block the open until some writer came, a device may never end.
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return fail(Status::kSystemError, errno);
  if (S_ISDIR(st.st_mode)) return fail(Status::kFolder);
  if (!S_ISREG(st.st_mode)) return fail(Status::kNotRegularFile);
  // Should a FIFO take the name after the stat, O_NONBLOCK makes the open return at once.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Status::kSystemError, errno);
  // Swapped for something else since the look.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Status::kNotRegularFile);
  }
  char buffer[4096];
  bool complete = false;
  while (!complete) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal arrived before any byte was read, so asking again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Runs before close, which could change errno.
      result = fail(Status::kSystemError, errno);
      break;
    }
    if (n == 0) break;
    complete = appendLine(result, std::string_view(buffer, static_cast<std::size_t>(n)));
    if (result.line.size() > maxBytes) {
      result = fail(Status::kTooLong);
      break;
    }
  }
  ::close(fd);
  return result;
}

#endif

}  // namespace platform
