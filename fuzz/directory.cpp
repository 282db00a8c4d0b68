// Feeds arbitrary bytes to the station directory reader: it must answer with a directory or a
// DirectoryError, never crash, hang or grow without bound.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "directory/DirectoryParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto d = directory::parseStationDirectory(text);
    // A result holds at most one station per "{" of the input (the document's own takes one more).
    const auto objects = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'));
    if (!d.stations.empty() && d.stations.size() >= objects) __builtin_trap();
  } catch (const directory::DirectoryError&) {
  }
  return 0;
}
