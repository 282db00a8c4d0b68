#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// How the build writes the version into the executable on systems without version resources: a NUL,
// this marker, the version text in printable ASCII, a NUL (FileVersionStamp.cpp).
inline constexpr std::string_view kFileVersionMarker{"\0LUMOFM-FILEVERSION=", 20};
inline constexpr std::size_t kMaxFileVersionLength = 128;
// Only this much of a file is searched, so a huge or endless file costs bounded time.
inline constexpr std::uintmax_t kFileVersionScanLimit = 64u << 20;

// The FileVersion text of the named file: on Windows from its version resource (first translation),
// elsewhere from the stamp above. Empty on any failure: missing, unreadable or not a regular file, no
// version. Blocks on file I/O; any thread.
std::string readFileVersion(const std::filesystem::path& file);

}  // namespace platform
