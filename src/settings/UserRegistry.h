#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "settings/Registry.h"

namespace settings {

// The current user's registry on this platform: the Win32 registry on Windows, elsewhere the file
// $XDG_CONFIG_HOME/lumofm/registry.ini (XDG_CONFIG_HOME defaults to ~/.config).
std::unique_ptr<Registry> makeUserRegistry();

// Where makeUserRegistry keeps this user's settings, for telling installations and users apart: the
// file where settings live in a file, empty where the system's registry holds them.
std::filesystem::path userRegistryLocation();

// The key name for one level of the executable's folder. Key names ignore case; where folder names
// do not, the name marks the folder's capitals, so that folders differing only in case keep
// settings of their own.
std::string folderKeyName(const std::string& folder);

}  // namespace settings
