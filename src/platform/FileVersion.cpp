#include "platform/FileVersion.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <string_view>
#include <vector>

#include "platform/Win32Text.h"
#else
#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>
#endif

namespace platform {

#ifdef _WIN32

std::string readFileVersion(const std::filesystem::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return {};

  struct Translation {
    WORD language;
    WORD codePage;
  };
  void* found = nullptr;
  UINT foundSize = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &found, &foundSize) ||
      foundSize < sizeof(Translation))
    return {};
  const auto* first = static_cast<const Translation*>(found);

  wchar_t query[64];
  std::swprintf(query, 64, L"\\StringFileInfo\\%04X%04X\\FileVersion", first->language, first->codePage);
  if (!VerQueryValueW(info.data(), query, &found, &foundSize) || foundSize == 0) return {};
  const auto* text = static_cast<const wchar_t*>(found);
  return win32::narrow(std::wstring_view(text, wcsnlen(text, foundSize)));
}

#else

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool isVersionByte(char c) { return c >= 0x20 && c <= 0x7e; }

enum class Candidate { kValid, kInvalid, kIncomplete };

// The stamp whose marker starts at `at`. Incomplete when the data ends before the value could end and
// more data may follow.
Candidate examine(std::string_view data, std::size_t at, bool atEnd, std::string& version) {
  const std::string_view rest = data.substr(at + kFileVersionMarker.size());
  const std::string_view window = rest.substr(0, kMaxFileVersionLength + 1);
  const std::size_t nul = window.find('\0');
  if (nul == std::string_view::npos) {
    return !atEnd && window.size() <= kMaxFileVersionLength ? Candidate::kIncomplete : Candidate::kInvalid;
  }
  const std::string_view value = window.substr(0, nul);
  if (value.empty() || !std::all_of(value.begin(), value.end(), isVersionByte)) return Candidate::kInvalid;
  version.assign(value);
  return Candidate::kValid;
}

}  // namespace

// Searched in chunks; a stamp cut by a chunk's end is carried into the next round. The marker may
// also stand in this reader's own constants, with no value after it: such hits are skipped.
std::string readFileVersion(const std::filesystem::path& file) {
  std::error_code error;
  // Not only a matter of content: opening a FIFO would block until a writer appears.
  if (!std::filesystem::is_regular_file(file, error)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};

  std::string data;
  std::uintmax_t consumed = 0;
  for (;;) {
    const std::size_t carried = data.size();
    const auto want =
        static_cast<std::size_t>(std::min<std::uintmax_t>(kChunk, kFileVersionScanLimit - consumed));
    data.resize(carried + want);
    in.read(data.data() + carried, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return {};
    data.resize(carried + got);
    consumed += got;
    const bool atEnd = got < want || consumed >= kFileVersionScanLimit;

    std::optional<std::size_t> incompleteAt;
    for (std::size_t at = data.find(kFileVersionMarker); at != std::string::npos;
         at = data.find(kFileVersionMarker, at + 1)) {
      std::string version;
      const Candidate candidate = examine(data, at, atEnd, version);
      if (candidate == Candidate::kValid) return version;
      if (candidate == Candidate::kIncomplete) {
        incompleteAt = at;
        break;
      }
    }
    if (atEnd) return {};
    // Keep what could still begin a stamp: an unfinished one, or a marker's possible first bytes.
    const std::size_t tail = kFileVersionMarker.size() - 1;
    const std::size_t keepFrom = incompleteAt ? *incompleteAt : (data.size() > tail ? data.size() - tail : 0);
    data.erase(0, keepFrom);
  }
}

#endif

}  // namespace platform
