#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Appends `bytes` to `file` in one write, creating it with the permissions `mode` (POSIX bits; ignored
// where there are none) when it is not there; false when nothing was written. A symbolic link at that
// name is not followed, and what is not a regular file is refused at once: opening a FIFO for writing
// would wait for a reader.
bool appendToFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

}  // namespace platform
