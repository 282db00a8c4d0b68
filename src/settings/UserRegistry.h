#pragma once

#include <memory>
#include <string>

#include "settings/Registry.h"

namespace settings {

// The current user's registry on this platform: the Win32 registry on Windows, elsewhere the file
// $XDG_CONFIG_HOME/lumofm/registry.ini (XDG_CONFIG_HOME defaults to ~/.config).
std::unique_ptr<Registry> makeUserRegistry();

// The key name for one level of the executable's folder. Key names ignore case; where folder names
// do not, the name marks the folder's capitals, so that folders differing only in case keep
// settings of their own.
std::string folderKeyName(const std::string& folder);

}  // namespace settings
