// Feeds arbitrary bytes to the update control file reader: it must answer with a control file or a
// reason, never crash, hang or grow without bound, and what it accepts must be safe to act on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/ControlFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto r = update::parseControlFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  const auto& c = r.value();
  // Everything accepted carries its expiry.
  if (c.expires.size() != 16) __builtin_trap();
  if (c.files.empty() || c.files.size() > update::kMaxControlFiles || c.totalBytes > update::kMaxTotalBytes) {
    __builtin_trap();
  }
  for (const auto& f : c.files) {
    if (!update::isPlainInstallName(f.name) || f.size > update::kMaxFileBytes || f.sha256.size() != 64) {
      __builtin_trap();
    }
    const std::string url = update::resolveAddress("http://h/radio/update/version_multi.inf", f.address);
    if (!url.starts_with("http://") && !url.starts_with("https://")) __builtin_trap();
  }
  return 0;
}
