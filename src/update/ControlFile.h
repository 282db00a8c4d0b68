#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/Result.h"
#include "update/Version.h"

namespace update {

// Limits of the control file (docs/update-format.md). The file sizes bound what a run holds in
// memory and writes to the temporary folder.
inline constexpr std::size_t kMaxControlFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxControlFiles = 256;
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{128} << 20;
inline constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{256} << 20;
inline constexpr std::size_t kMaxAddressLength = 2000;

// One file of a release as the control file lists it.
struct ControlEntry {
  std::string name;  // plain name inside the installation folder (isPlainInstallName)
  bool executable = false;
  std::uint64_t size = 0;
  std::string sha256;   // 64 lower-case hex digits
  std::string address;  // absolute http(s) address, or a plain name beside the control file
};

struct ControlFile {
  Version version;
  std::string date;  // "dd/mm/yyyy hh:nn", as written
  // The file is not to be trusted from this moment on: "dd/mm/yyyy hh:nn" in UTC, as written, and as
  // seconds since 1970-01-01 UTC.
  std::string expires;
  std::int64_t expiresAt = 0;
  std::vector<ControlEntry> files;
  std::uint64_t totalBytes = 0;
};

// Reads a control file's exact bytes. Outside input: anything that does not follow the format
// to the letter is refused with the line and the reason.
Result<ControlFile> parseControlFile(std::string_view bytes);

// True for a name that can only mean a file directly inside the installation folder: 1 to 128 of
// A-Z a-z 0-9 . _ + -, not starting with "." (so no ".", "..", hidden or temporary names of ours).
bool isPlainInstallName(std::string_view name);

// The download address of an entry: absolute addresses as they are, plain names in the folder of
// the control file's address.
std::string resolveAddress(std::string_view controlUrl, std::string_view address);

}  // namespace update
