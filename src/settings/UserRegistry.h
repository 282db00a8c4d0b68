#pragma once

#include <memory>

#include "settings/Registry.h"

namespace settings {

// The current user's registry on this platform: the Win32 registry on Windows, elsewhere the file
// $XDG_CONFIG_HOME/lumofm/registry.ini (XDG_CONFIG_HOME defaults to ~/.config).
std::unique_ptr<Registry> makeUserRegistry();

}  // namespace settings
