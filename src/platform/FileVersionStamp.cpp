// Linked into the executable only, so that readFileVersion() on the program's own file finds the
// version the build was made with.
#include <array>
#include <string_view>

#include "platform/FileVersion.h"
#include "version.h"

namespace {

constexpr std::string_view kVersion{build::kVersion};
static_assert(!kVersion.empty() && kVersion.size() <= platform::kMaxFileVersionLength);

constexpr auto makeStamp() {
  std::array<char, platform::kFileVersionMarker.size() + kVersion.size() + 1> stamp{};
  std::size_t at = 0;
  for (char c : platform::kFileVersionMarker) stamp[at++] = c;
  for (char c : kVersion) stamp[at++] = c;
  stamp[at] = '\0';
  return stamp;
}

// Nothing refers to it; `used` keeps it in the file.
[[gnu::used]] constexpr auto kFileVersionStamp = makeStamp();

}  // namespace
