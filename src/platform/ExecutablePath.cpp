/*
 * Finds the running executable's path by asking the system with ever larger buffers until the
 * answer fits.
 */
#include "platform/ExecutablePath.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <vector>
#endif

namespace platform {

std::filesystem::path executablePath() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated path returns the full buffer size, so only a smaller n is complete.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts silently, so 4096 bytes in a 4096-byte buffer may be partial and are read
    // again with 8192.
    if (static_cast<size_t>(n) < buffer.size()) return std::filesystem::path(std::string(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
#endif
}

std::filesystem::path executableFolder() { return executablePath().parent_path(); }

}  // namespace platform
