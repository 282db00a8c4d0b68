// Feeds arbitrary bytes to the station directory reader: it must answer with a directory or a
// DirectoryError, never crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "directory/DirectoryParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto d =
        directory::parseStationDirectory(std::string_view(reinterpret_cast<const char*>(data), size));
    // A result holds at most one station per "{" of the input.
    if (d.stations.size() > size) __builtin_trap();
  } catch (const directory::DirectoryError&) {
  }
  return 0;
}
