#pragma once

#include <filesystem>

namespace platform {

// Full path of the running executable as the system reports it for this process.
std::filesystem::path executablePath();

// The executable's folder; the key file, the update log and the settings store's name hang off it.
std::filesystem::path executableFolder();

}  // namespace platform
