#pragma once

#include <filesystem>

namespace platform {

// What the system adds to a program's name to make its file name.
#ifdef _WIN32
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

// Full path of the running executable as the system reports it for this process.
std::filesystem::path executablePath();

// The executable's folder; the key file, the update log and the settings store's name hang off it.
std::filesystem::path executableFolder();

}  // namespace platform
